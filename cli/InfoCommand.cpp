// brixel-cli info FILE...: what the image set makes of each file.
#include "cli/CliCommand.h"
#include "cli/CliCommon.h"

#include "core/FileNames.h"
#include "imagestore/ImageOutput.h"

#include <wx/filename.h>

#include <cstdio>

namespace {
const char kUsage[] = "info [options] FILE...";

void PrintItem(const CImageItem& it)
{
    std::printf("%s\n", NativePath(it.path).c_str()); // the name as the system has it
    const wxULongLong bytes = wxFileName::GetSize(it.path);
    const PictureFormat format = PictureFormatOf(it.fileName);
    const char* plane = !it.hasPlane                       ? ""
                        : format == PictureFormat::Tiff ? " (TIFF, 16-bit plane)"
                        : format == PictureFormat::Png  ? " (PNG, 16-bit plane)"
                                                        : " (RAW, 16-bit plane)";
    std::printf("  size: %d x %d%s, %llu bytes\n", it.width, it.height, plane,
                (unsigned long long)bytes.GetValue());
    std::string shot = CliShotLine(it);
    size_t nl = shot.find('\n');
    std::printf("  %s\n  %s\n", shot.substr(0, nl).c_str(), shot.substr(nl + 1).c_str());
    std::printf("  camera: %s%s%s\n", (const char*)it.make.utf8_str(), it.make.empty() ? "" : " ",
                (const char*)it.model.utf8_str());
    std::printf("  owner: %s\n", (const char*)it.owner.utf8_str());
    std::string date = it.shotTime.IsValid() ? ExifDateText(it.shotTime) : std::string("none");
    while (!date.empty() && date.back() == ' ')
        date.pop_back();
    std::printf("  taken: %s\n", date.c_str());
    std::printf("  exposure: brightness %.6g, shot data %.6g\n", it.brightnessExposure, it.exifExposure);
    int low = 0, high = kHistogramBins - 1;
    while (low < kHistogramBins - 1 && it.histogram[low] == 0)
        ++low;
    while (high > 0 && it.histogram[high] == 0)
        --high;
    std::printf("  luma range: %d .. %d\n", low, high);
}

int RunInfo(int argc, char** argv)
{
    CliOptions opts(kUsage);
    int whiteBalance = 1;
    opts.Int("raw-wb", 0, &whiteBalance, 0, 1, "RAW white balance: 1 camera (default), 0 automatic");
    if (int rc = kExitOk; !opts.ParseCommandLine(argc, argv, rc))
        return rc;
    if (opts.Positional().empty())
        return opts.UsageError("no input file");
    SetRawWhiteBalance(whiteBalance);
    int failed = 0;
    bool first = true;
    for (const std::string& f : opts.Positional()) {
        CImageArray set;
        if (CliLoadImages({f}, set)) {
            ++failed;
            continue;
        }
        if (!first)
            std::printf("\n");
        first = false;
        PrintItem(set[0]);
        std::fflush(stdout);
        set.RemoveImage(0);
    }
    return failed ? kExitFailure : kExitOk;
}
} // namespace

BRIXEL_CLI_COMMAND("info", kUsage, RunInfo);
