// Synthetic brackets of a known radiance for the response accuracy comparison
// (bench/response_accuracy.py): one scene over about eleven stops photographed through three
// cameras (gamma 1.8, gamma 2.2, an sRGB-like curve with a linear toe) at 3, 5 and 9 exposures,
// written as JPEG files and as 16-bit TIFF files with their shot data, and the scene itself as
// raw floats.
//
// usage: ResponseBrackets OUTDIR [WIDTH]
//   OUTDIR/<camera>-<n>/frame<k>.jpg, OUTDIR/<camera>-<n>-16bit/frame<k>.tif,
//   and in each folder times.txt (one exposure time a line)
//   OUTDIR/truth.f32: WIDTH x HEIGHT x 3 little-endian floats, rows top to bottom
#include "imagestore/DeepOutput.h"
#include "imagestore/ImageOutput.h"
#include "imagestore/ShotData.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Linear light 0..1 to an encoded value 0..1.
double Gamma18(double l) { return std::pow(l, 1 / 1.8); }
double Gamma22(double l) { return std::pow(l, 1 / 2.2); }
double SrgbLike(double l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

struct Camera {
    const char* name;
    double (*encode)(double);
};
const Camera kCameras[] = {{"gamma18", Gamma18}, {"gamma22", Gamma22}, {"srgb", SrgbLike}};

struct Bracket {
    int frames;
    double stopsApart;
};
const Bracket kBrackets[] = {{3, 2.0}, {5, 1.5}, {9, 1.0}};

// A scene of smooth gradients over about eleven stops, crossed by hard-edged patches of colour and
// brightness (the edges are where differently exposed frames are hardest to agree on).
std::vector<float> Scene(int w, int h)
{
    std::vector<float> r((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = (double)x / w, v = (double)y / h;
            double stops = -9.0 + 11.0 * u + 0.8 * std::sin(9.0 * v + 3.0 * u) + 0.3 * std::sin(41.0 * u) * std::cos(37.0 * v);
            double tint[3] = {1.0, 1.0, 1.0};
            const int px = (int)(u * 12), py = (int)(v * 8);
            if ((px + py) % 3 == 0) {
                stops += ((px * 7 + py * 3) % 5 - 2) * 0.6;
                tint[(px + 2 * py) % 3] = 1.6;
                tint[(px + 2 * py + 1) % 3] = 0.7;
            }
            const double l = std::pow(2.0, stops);
            for (int c = 0; c < 3; ++c)
                r[((size_t)y * w + x) * 3 + c] = (float)(l * tint[c]);
        }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [WIDTH]\n", argv[0]);
        return 2;
    }
    wxInitializer init;
    wxInitAllImageHandlers();
    InitShotDataReader();
    const std::string out = argv[1];
    const int w = argc > 2 ? std::max(64, std::atoi(argv[2])) & ~1 : 960;
    const int h = (w * 2 / 3) & ~1;
    wxFileName::Mkdir(out, 0777, wxPATH_MKDIR_FULL);
    const std::vector<float> scene = Scene(w, h);
    std::ofstream truth(out + "/truth.f32", std::ios::binary);
    truth.write((const char*)scene.data(), (std::streamsize)(scene.size() * sizeof(float)));
    if (!truth)
        return 1;

    for (const Camera& cam : kCameras)
        for (const Bracket& b : kBrackets) {
            const std::string dir = out + "/" + cam.name + "-" + std::to_string(b.frames);
            const std::string deepDir = dir + "-16bit";
            wxFileName::Mkdir(dir, 0777, wxPATH_MKDIR_FULL);
            wxFileName::Mkdir(deepDir, 0777, wxPATH_MKDIR_FULL);
            std::ofstream times(dir + "/times.txt"), deepTimes(deepDir + "/times.txt");
            for (int k = 0; k < b.frames; ++k) {
                // The middle frame (1/64 s) puts a scene value of 1/4 at about middle grey.
                const double stops = (k - (b.frames - 1) / 2.0) * b.stopsApart;
                const double t = std::pow(2.0, stops) / 64.0;
                const double gain = t * 64.0 * 0.25;
                wxImage pic(w, h, false);
                unsigned char* p = pic.GetData();
                for (size_t i = 0; i < scene.size(); ++i)
                    p[i] = (unsigned char)std::lround(255.0 * cam.encode(std::min(1.0, scene[i] * gain)));
                ExifInfo info;
                info.make = "Brixel";
                info.model = cam.name;
                info.shutter = (float)t;
                info.aperture = 8;
                info.iso = 100;
                info.focalLength = 35;
                const std::string path = dir + "/frame" + std::to_string(k + 1) + ".jpg";
                if (!SavePicture(pic, path, PictureFormat::Jpeg, 95, &info).written) {
                    std::fprintf(stderr, "cannot write %s\n", path.c_str());
                    return 1;
                }
                std::vector<uint16_t> deep(scene.size());
                for (size_t i = 0; i < scene.size(); ++i)
                    deep[i] = (uint16_t)std::lround(65535.0 * cam.encode(std::min(1.0, scene[i] * gain)));
                const std::string deepPath = deepDir + "/frame" + std::to_string(k + 1) + ".tif";
                if (!SaveDeepPicture({deep.data(), w, h, 3}, deepPath, PictureFormat::Tiff, &info).written) {
                    std::fprintf(stderr, "cannot write %s\n", deepPath.c_str());
                    return 1;
                }
                char line[64];
                std::snprintf(line, sizeof line, "%.10g\n", t);
                times << line;
                deepTimes << line;
            }
        }
    std::printf("%d %d\n", w, h);
    return 0;
}
