#include "imagestore/DngWriter.h"

#include "core/Version.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;
};

void Put16(std::vector<uint8_t>& v, uint32_t x) { v.push_back(x & 255); v.push_back((x >> 8) & 255); }
void Put32(std::vector<uint8_t>& v, uint32_t x) { Put16(v, x & 0xffff); Put16(v, x >> 16); }

Entry Short(uint16_t tag, std::initializer_list<uint32_t> xs)
{
    Entry e{tag, 3, (uint32_t)xs.size(), {}};
    for (uint32_t x : xs)
        Put16(e.value, x);
    return e;
}
Entry Long(uint16_t tag, uint32_t x)
{
    Entry e{tag, 4, 1, {}};
    Put32(e.value, x);
    return e;
}
Entry Bytes(uint16_t tag, std::initializer_list<uint8_t> xs) { return Entry{tag, 1, (uint32_t)xs.size(), xs}; }
Entry Ascii(uint16_t tag, const std::string& s)
{
    Entry e{tag, 2, 0, std::vector<uint8_t>(s.begin(), s.end())};
    e.value.push_back(0);
    e.count = (uint32_t)e.value.size();
    return e;
}
Entry Rationals(uint16_t tag, uint16_t type, const std::vector<std::pair<int32_t, int32_t>>& xs)
{
    Entry e{tag, type, (uint32_t)xs.size(), {}};
    for (auto [n, d] : xs) {
        Put32(e.value, (uint32_t)n);
        Put32(e.value, (uint32_t)d);
    }
    return e;
}

size_t IfdSize(const std::vector<Entry>& es)
{
    size_t s = 2 + 12 * es.size() + 4;
    for (const Entry& e : es)
        if (e.value.size() > 4)
            s += (e.value.size() + 1) & ~(size_t)1;
    return s;
}

void WriteIfd(std::vector<uint8_t>& out, const std::vector<Entry>& es)
{
    const uint32_t start = (uint32_t)out.size();
    uint32_t data = start + 2 + 12 * (uint32_t)es.size() + 4;
    std::vector<uint8_t> tail;
    Put16(out, (uint32_t)es.size());
    for (const Entry& e : es) {
        Put16(out, e.tag);
        Put16(out, e.type);
        Put32(out, e.count);
        if (e.value.size() <= 4) {
            uint8_t v[4] = {};
            std::memcpy(v, e.value.data(), e.value.size());
            out.insert(out.end(), v, v + 4);
        } else {
            Put32(out, data + (uint32_t)tail.size());
            tail.insert(tail.end(), e.value.begin(), e.value.end());
            if (tail.size() & 1)
                tail.push_back(0);
        }
    }
    Put32(out, 0);
    out.insert(out.end(), tail.begin(), tail.end());
}

std::string DateText(const wxDateTime& t)
{
    std::string s = ExifDateText(t);
    return s.substr(0, 19);
}
} // namespace

bool WriteBayerDng(const std::string& path, int w, int h, const std::vector<float>& radiance, float scale,
                   const ExifInfo& info, const DngOptions& opt)
{
    if (w <= 0 || h <= 0 || (w & 1) || (h & 1) || radiance.size() != (size_t)w * h * 3)
        return false;
    const uint32_t white = 16383;
    const uint32_t pixelBytes = (uint32_t)((size_t)w * h * 2);

    // The camera space is linear sRGB, so the XYZ-to-camera matrix is XYZ to linear sRGB.
    const double xyzToSrgb[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                 0.0415560, 0.0556434,  -0.2040259, 1.0572252};
    std::vector<std::pair<int32_t, int32_t>> cm;
    for (double v : xyzToSrgb)
        cm.push_back({(int32_t)std::lround(v * 10000), 10000});

    std::vector<Entry> exif;
    if (info.shutter > 0)
        exif.push_back(Rationals(33434, 5, {{1, (int32_t)std::lround(1.0 / info.shutter)}}));
    exif.push_back(Rationals(33437, 5, {{(int32_t)std::lround(info.aperture * 10), 10}}));
    exif.push_back(Short(34855, {(uint32_t)info.iso}));
    exif.push_back(Ascii(36867, DateText(info.shotTime)));
    exif.push_back(Rationals(37386, 5, {{(int32_t)std::lround(info.focalLength * 10), 10}}));

    // The decoder refuses a DNG without a maker's name: ours stands in when none is given.
    std::string make(info.make.utf8_str()), model(info.model.utf8_str());
    if (make.empty())
        make = "Brixel";
    if (model.empty())
        model = "Sample";
    std::vector<Entry> ifd0 = {
        Long(254, 0),
        Long(256, (uint32_t)w),
        Long(257, (uint32_t)h),
        Short(258, {16}),
        Short(259, {1}),
        Short(262, {32803}),
        Ascii(271, make),
        Ascii(272, model),
        Long(273, 0), // strip offset, set below
        Short(274, {(uint32_t)opt.orientation}),
        Short(277, {1}),
        Long(278, (uint32_t)h),
        Long(279, pixelBytes),
        Short(284, {1}),
        Ascii(305, "Brixel " BRIXEL_VERSION),
        Ascii(306, DateText(info.shotTime)),
        Ascii(315, std::string(info.artist.utf8_str())),
        Short(33421, {2, 2}),
        Bytes(33422, {0, 1, 1, 2}),
        Long(34665, 0), // EXIF directory, set below
        Bytes(50706, {1, 4, 0, 0}),
        Bytes(50707, {1, 1, 0, 0}),
        Ascii(50708, make + " " + model),
        Short(50714, {0}),
        Short(50717, {white}),
        Rationals(50721, 10, cm),
        Rationals(50728, 5, {{(int32_t)std::lround(opt.asShotNeutral[0] * 10000), 10000},
                             {(int32_t)std::lround(opt.asShotNeutral[1] * 10000), 10000},
                             {(int32_t)std::lround(opt.asShotNeutral[2] * 10000), 10000}}),
        Short(50778, {21}),
    };
    const uint32_t exifOffset = 8 + (uint32_t)IfdSize(ifd0);
    const uint32_t stripOffset = exifOffset + (uint32_t)IfdSize(exif);
    for (Entry& e : ifd0) {
        if (e.tag == 273) { e.value.clear(); Put32(e.value, stripOffset); }
        if (e.tag == 34665) { e.value.clear(); Put32(e.value, exifOffset); }
    }

    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    WriteIfd(out, ifd0);
    WriteIfd(out, exif);
    if (out.size() != stripOffset)
        return false;
    out.reserve(out.size() + pixelBytes);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int c = (y & 1) + (x & 1); // RGGB: 0 red, 1 green, 2 blue
            const float v = radiance[((size_t)y * w + x) * 3 + c] * scale * opt.asShotNeutral[c];
            const float s = std::clamp(v / 4.0f, 0.0f, 1.0f) * (float)white;
            Put16(out, (uint32_t)(s + 0.5f));
        }

    const std::string tmp = path + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}
