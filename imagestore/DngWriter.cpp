#include "imagestore/DngWriter.h"

#include "core/Version.h"
#include "imagestore/SafeWrite.h"
#include "imagestore/TiffDirectory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
std::string DateText(const wxDateTime& t)
{
    std::string s = ExifDateText(t);
    return s.substr(0, 19);
}
} // namespace

bool WriteBayerDng(const std::string& path, int w, int h, const std::vector<float>& radiance, float scale,
                   const ExifInfo& info, const DngOptions& opt)
{
    const int bps = opt.bitsPerSample;
    if (w <= 0 || h <= 0 || (w & 1) || (h & 1) || radiance.size() != (size_t)w * h * 3 || (bps != 8 && bps != 16) ||
        opt.whiteLevel < 1 || opt.whiteLevel >= (1 << bps))
        return false;
    const bool be = opt.bigEndian;
    const uint32_t white = (uint32_t)opt.whiteLevel;
    const uint32_t pixelBytes = (uint32_t)((size_t)w * h * (bps / 8));

    // The camera space is linear sRGB, so the XYZ-to-camera matrix is XYZ to linear sRGB.
    const double xyzToSrgb[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                 0.0415560, 0.0556434,  -0.2040259, 1.0572252};
    std::vector<std::pair<uint32_t, uint32_t>> cm;
    for (double v : xyzToSrgb)
        cm.push_back({(uint32_t)(int32_t)std::lround(v * 10000), 10000u});

    auto exifDirectory = [&](uint32_t start) {
        TiffDirectory d(be, start, 4 + (info.shutter > 0), true);
        if (info.shutter > 0)
            d.Rationals(33434, kTiffRational, {{1u, (uint32_t)std::lround(1.0 / info.shutter)}});
        d.Rationals(33437, kTiffRational, {{(uint32_t)std::lround(info.aperture * 10), 10u}});
        d.Short(34855, (uint16_t)(uint32_t)info.iso);
        d.Text(36867, DateText(info.shotTime));
        d.Rationals(37386, kTiffRational, {{(uint32_t)std::lround(info.focalLength * 10), 10u}});
        return d;
    };

    // The decoder refuses a DNG without a maker's name: ours stands in when none is given.
    std::string make(info.make.utf8_str()), model(info.model.utf8_str());
    if (make.empty())
        make = "Brixel";
    if (model.empty())
        model = "Sample";
    // The two offsets are values of 4 bytes that stand in the directory itself, so the layout
    // is the same whatever they are: a first build with zeros tells where the parts go.
    auto mainDirectory = [&](uint32_t stripOffset, uint32_t exifOffset) {
        TiffDirectory d(be, 8, 28, true);
        d.Long(254, 0);
        d.Long(256, (uint32_t)w);
        d.Long(257, (uint32_t)h);
        d.Short(258, (uint16_t)bps);
        d.Short(259, 1);
        d.Short(262, 32803);
        d.Text(271, make);
        d.Text(272, model);
        d.Long(273, stripOffset);
        d.Short(274, (uint16_t)opt.orientation);
        d.Short(277, 1);
        d.Long(278, (uint32_t)h);
        d.Long(279, pixelBytes);
        d.Short(284, 1);
        d.Text(305, "Brixel " BRIXEL_VERSION);
        d.Text(306, DateText(info.shotTime));
        d.Text(315, std::string(info.artist.utf8_str()));
        d.Shorts(33421, {2, 2});
        d.Bytes(33422, {0, 1, 1, 2});
        d.Long(34665, exifOffset);
        d.Bytes(50706, {1, 4, 0, 0});
        d.Bytes(50707, {1, 1, 0, 0});
        d.Text(50708, make + " " + model);
        d.Short(50714, 0);
        d.Short(50717, (uint16_t)white);
        d.Rationals(50721, kTiffSRational, cm);
        d.Rationals(50728, kTiffRational,
                    {{(uint32_t)std::lround(opt.asShotNeutral[0] * 10000), 10000u},
                     {(uint32_t)std::lround(opt.asShotNeutral[1] * 10000), 10000u},
                     {(uint32_t)std::lround(opt.asShotNeutral[2] * 10000), 10000u}});
        d.Short(50778, 21);
        return d;
    };
    const uint32_t exifOffset = mainDirectory(0, 0).End();
    TiffDirectory exif = exifDirectory(exifOffset);
    const uint32_t stripOffset = exif.End();
    TiffDirectory ifd0 = mainDirectory(stripOffset, exifOffset);

    std::vector<uint8_t> out = be ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8}
                                  : std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0};
    ifd0.AppendTo(out);
    exif.AppendTo(out);
    if (out.size() != stripOffset)
        return false;
    out.reserve(out.size() + pixelBytes);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = (y & 1) + (x & 1); // RGGB: 0 red, 1 green, 2 blue
            const float v = radiance[((size_t)y * w + x) * 3 + c] * scale * opt.asShotNeutral[c];
            const float s = std::clamp(v / 4.0f, 0.0f, 1.0f) * (float)white;
            if (bps == 8)
                out.push_back((uint8_t)(s + 0.5f));
            else
                TiffPut16(out, (uint16_t)(s + 0.5f), be);
        }

    return SafeWriteFile(path, out.data(), out.size());
}
