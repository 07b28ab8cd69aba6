// brixel-cli sample DIR: writes the project's synthetic bracket.
#include "cli/CliCommand.h"
#include "cli/CliCommon.h"
#include "cli/SampleScene.h"
#include "cli/CliProject.h"
#include "imagestore/DeepOutput.h"
#include "imagestore/DngWriter.h"
#include "imagestore/SafeWrite.h"

#include "core/ThLoop.h"

#include <wx/filename.h>

#include <cmath>
#include <cstdio>

namespace {
const char kUsage[] = "sample [options] DIR";

std::string FrameName(int k, bool raw, int depth)
{
    return "sample" + std::to_string(k + 1) + (raw ? ".dng" : depth == 16 ? ".tif" : ".jpg");
}

int RunSample(int argc, char** argv)
{
    CliOptions opts(kUsage);
    bool shift = false, raw = false, night = false;
    int width = 960, quality = 92, depth = 8;
    opts.Flag("shift", 0, &shift, "move and turn the frames slightly against each other");
    opts.Flag("night", 0, &night, "a night view: a few bright lights on black");
    opts.Flag("raw", 0, &raw, "write uncompressed Bayer DNG files instead of JPEG");
    opts.Int("width", 'w', &width, 64, 8192, "picture width (height is two thirds of it)");
    opts.Int("quality", 'q', &quality, 1, 100, "JPEG quality");
    opts.Int("depth", 0, &depth, 8, 16,
             "8: JPEG files; 16: 16-bit TIFF files, with a smooth gradient panel on the wall");
    opts.Threads();
    if (int rc = kExitOk; !opts.ParseCommandLine(argc, argv, rc))
        return rc;
    if (opts.Positional().size() != 1)
        return opts.UsageError("give exactly one output folder");
    if (depth != 8 && depth != 16)
        return opts.UsageError("--depth must be 8 or 16");
    if (depth == 16 && raw)
        return opts.UsageError("--raw writes DNG files: leave --depth out");
    const std::string dir = opts.Positional()[0];
    const wxString wdir(dir.c_str(), wxConvFile);
    if (!wxFileName::DirExists(wdir) && !wxFileName::Mkdir(wdir, 0777, wxPATH_MKDIR_FULL)) {
        std::fprintf(stderr, "brixel-cli: cannot create folder %s\n", dir.c_str());
        return kExitFailure;
    }
    const std::string folder = (wxFileName(wdir, "").GetPath() + "/").ToStdString();

    const int height = (width * 2 / 3) & ~1;
    SampleSetup setup = MakeSampleSetup(width & ~1, height, shift, night);
    setup.gradient = depth == 16;
    std::string listing = "# frame exposure_time_s f_number iso dx_px dy_px angle_deg scale\n";
    if (setup.gradient) {
        const PixelBox g = SampleGradientBox(setup);
        listing += "# gradient x0 y0 x1 y1: " + std::to_string(g.x0) + " " + std::to_string(g.y0) + " " +
                   std::to_string(g.x1) + " " + std::to_string(g.y1) + "\n";
    }
    std::vector<std::string> written;
    auto progress = CliProgress("sample");
    progress->StartProgress();
    for (size_t k = 0; k < setup.frames.size(); ++k) {
        const SampleFrame& f = setup.frames[k];
        std::vector<float> radiance = RenderSceneRadiance(setup, f);
        // The middle frame (1/64 s) puts the lit wall at middle grey.
        const float scale = (float)(f.exposureTime * 64.0 * 2.0);
        ExifInfo info;
        info.iso = setup.iso;
        info.shutter = (float)f.exposureTime;
        info.aperture = setup.aperture;
        info.focalLength = 35;
        info.make = "Brixel";
        info.model = "Sample";
        info.artist = "Brixel sample set";
        info.shotTime = wxDateTime((time_t)(1717243200 + 2 * (long)k)); // 2024-06-01 12:00:00 UTC
        const std::string name = FrameName((int)k, raw, depth), path = folder + name;
        bool ok;
        if (raw) {
            ok = WriteBayerDng(path, setup.width, setup.height, radiance, scale, info);
            if (!ok)
                std::fprintf(stderr, "brixel-cli: cannot write %s\n", path.c_str());
        } else if (depth == 16) {
            Plane16 pic(setup.width, setup.height, 3);
            ParallelFor(0, (int)(radiance.size() / 3), [&](int b, int e) {
                for (size_t i = (size_t)b * 3; i < (size_t)e * 3; ++i)
                    pic[i] = CameraResponse16(radiance[i] * scale);
            });
            const SaveOutcome r = SaveDeepPicture(pic.View(), wxString(path.c_str(), wxConvFile), PictureFormat::Tiff, &info);
            ok = r.written;
            if (!ok)
                std::fprintf(stderr, "brixel-cli: cannot write %s: %s\n", path.c_str(), (const char*)r.error.utf8_str());
        } else {
            wxImage pic(setup.width, setup.height, false);
            unsigned char* px = pic.GetData();
            const size_t n = radiance.size();
            ParallelFor(0, (int)(n / 3), [&](int b, int e) {
                for (size_t i = (size_t)b * 3; i < (size_t)e * 3; ++i)
                    px[i] = CameraResponse8(radiance[i] * scale);
            });
            ok = CliSavePicture(pic, path, quality, &info);
        }
        if (!ok)
            return kExitFailure;
        written.push_back(path);
        char line[256];
        std::snprintf(line, sizeof line, "%s %.10g %.1f %.0f %.3f %.3f %.3f %.5f\n", name.c_str(),
                      f.exposureTime, setup.aperture, setup.iso, f.dx + 0.0f, f.dy + 0.0f, f.angleDegrees + 0.0f,
                      f.scale);
        listing += line;
        progress->StepProgress();
    }
    progress->EndProgress();
    const std::string listPath = folder + "sample.txt";
    if (!SafeWriteFile(listPath, listing)) {
        std::fprintf(stderr, "brixel-cli: cannot write %s\n", listPath.c_str());
        return kExitFailure;
    }
    if (!CliWriteSampleProject(written, folder + "sample.bxl"))
        return kExitFailure;
    std::printf("%s\n", dir.c_str());
    return kExitOk;
}
} // namespace

BRIXEL_CLI_COMMAND("sample", kUsage, RunSample);
