#include "cli/AlignCommand.h"

#include "cli/CliCommand.h"
#include "cli/CliCommon.h"
#include "imagestore/ImageItem.h"
#include "imagestore/ImageOutput.h"

#include <wx/filename.h>

#include <string>

const char* TransformModelName(int model)
{
    switch (model) {
    case kModelAffine: return "affine";
    case kModelQuadratic: return "quadratic";
    case kModelCubic: return "cubic";
    default: return "none";
    }
}

namespace {
const char kUsage[] = "align -o PREFIX [--format jpg|tif|bmp] [--quality N] [--transforms FILE] [--threads N] FILE...";

void PrintReport(const CImageArray& set, const AlignReport& rep, FILE* to)
{
    if (!to || rep.status != AlignStatus::Done)
        return;
    std::fputs(AlignReportText(set, rep).c_str(), to);
}

// Where an aligned picture goes: PREFIX + the original name. Pictures we cannot write in their
// own format (camera RAW) become TIFF files of the same name.
// With `format` (an extension such as "tif") the original extension is replaced.
std::string OutputPath(const std::string& prefix, const CImageItem& item, const std::string& format)
{
    wxString name = item.fileName;
    if (!format.empty())
        name = wxFileName(name).GetName() + "." + wxString(format);
    else if (!SavesAsPicture(PictureFormatOf(name)))
        name = wxFileName(name).GetName() + ".tif";
    return prefix + name.ToStdString();
}

// One line per picture: file name, model, then its coefficients at full float precision.
bool WriteTransforms(const CImageArray& set, const std::string& path)
{
    std::string text;
    for (size_t i = 0; i < set.GetCount(); ++i) {
        const CImageItem& it = set[i];
        text += it.fileName.ToStdString() + " " + std::to_string(it.transformType);
        for (int c = 0; c < TransformCoefficientCount(it.transformType); ++c) {
            char v[32];
            std::snprintf(v, sizeof v, " %.9g", it.alignData[c]);
            text += v;
        }
        text += "\n";
    }
    FILE* f = std::fopen(path.c_str(), "w");
    bool ok = f && std::fputs(text.c_str(), f) >= 0;
    if (f)
        ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "brixel-cli: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

int AlignMain(int argc, char** argv)
{
    std::string prefix, format, transforms;
    int quality = 90;
    CliOptions opts(kUsage);
    opts.String("output", 'o', &prefix, "prefix of the aligned pictures (PREFIX + original name)");
    opts.String("format", 'f', &format, "write this format (extension) instead of the originals' one");
    opts.Int("quality", 'q', &quality, 0, 100, "JPEG quality of the aligned pictures (default 90)");
    opts.String("transforms", 0, &transforms,
                "write each picture's transform (name, model, coefficients; reference -> picture) to this file");
    opts.Threads();
    if (int rc = kExitOk; !opts.ParseCommandLine(argc, argv, rc))
        return rc;
    if (prefix.empty())
        return opts.UsageError("-o PREFIX is required");
    if (!format.empty() && !SavesAsPicture(PictureFormatOf(wxString("x.") + wxString(format))))
        return opts.UsageError("--format must be jpg, tif or bmp");
    if (opts.Positional().size() < 2)
        return opts.UsageError("at least two pictures are needed");

    CImageArray& set = CliRunSet();
    // An unreadable picture is reported and left out; the others are still aligned and written,
    // and the exit code tells that not every input was used.
    const int leftOut = CliLoadImages(opts.Positional(), set);
    if (set.GetCount() < 2) {
        std::fprintf(stderr, "brixel-cli align: fewer than two readable pictures\n");
        return kExitFailure;
    }
    auto progress = CliProgress("align");
    if (!AlignForCli(set, *progress, stdout) || CliStoreFailed("align"))
        return kExitFailure;
    if (!transforms.empty() && !WriteTransforms(set, transforms))
        return kExitFailure;
    int failures = 0;
    for (size_t i = 0; i < set.GetCount(); ++i) {
        const CImageItem& it = set[i];
        const ExifInfo info = ItemExifInfo(it);
        if (!CliSavePicture(it.image, OutputPath(prefix, it, format), quality, &info))
            ++failures;
    }
    if (leftOut > 0)
        std::fprintf(stderr, "brixel-cli: aligned without %d of the inputs\n", leftOut);
    return failures || leftOut ? kExitFailure : kExitOk;
}
} // namespace

bool AlignForCli(CImageArray& set, ProgressSink& progress, FILE* report)
{
    const AlignReport rep = AlignImages(set, progress);
    if (rep.status == AlignStatus::SizeMismatch) {
        std::fprintf(stderr, "brixel-cli: All images must be of the same size\n");
        return false;
    }
    PrintReport(set, rep, report);
    return true;
}

BRIXEL_CLI_COMMAND("align", kUsage, AlignMain);
