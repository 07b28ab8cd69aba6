#include "imagestore/RadianceFile.h"

#include "imagestore/InputGate.h"
#include "imagestore/SafeWrite.h"

#include <algorithm>
#include <cstring>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

void ToRgbe(const float* c, unsigned char* o)
{
    const float v = std::max(c[0], std::max(c[1], c[2]));
    if (!(v >= 1e-32f)) { // also NaN
        o[0] = o[1] = o[2] = o[3] = 0;
        return;
    }
    int e = 0;
    const float m = std::frexp(v, &e) * 256.0f / v;
    for (int k = 0; k < 3; ++k)
        o[k] = (unsigned char)std::min(255.0f, std::max(0.0f, c[k] * m));
    o[3] = (unsigned char)(e + 128);
}

// New-style run-length encoding of one scanline, one component after the other.
void EncodeScanline(const unsigned char* rgbe, int width, std::vector<unsigned char>& out)
{
    out.push_back(2);
    out.push_back(2);
    out.push_back((unsigned char)(width >> 8));
    out.push_back((unsigned char)(width & 255));
    std::vector<unsigned char> comp(width);
    for (int k = 0; k < 4; ++k) {
        for (int x = 0; x < width; ++x)
            comp[x] = rgbe[x * 4 + k];
        int x = 0;
        while (x < width) {
            int run = 1;
            while (x + run < width && run < 127 && comp[x + run] == comp[x])
                ++run;
            if (run >= 3) {
                out.push_back((unsigned char)(128 + run));
                out.push_back(comp[x]);
                x += run;
                continue;
            }
            // A literal stretch up to the next run of three or more.
            int lit = 0;
            while (x + lit < width && lit < 128) {
                if (x + lit + 2 < width && comp[x + lit] == comp[x + lit + 1] && comp[x + lit] == comp[x + lit + 2])
                    break;
                ++lit;
            }
            out.push_back((unsigned char)lit);
            out.insert(out.end(), comp.begin() + x, comp.begin() + x + lit);
            x += lit;
        }
    }
}

} // namespace

bool WriteRadianceFile(const std::string& path, const float* rgb, int width, int height)
{
    if (width <= 0 || height <= 0)
        return false;
    return SafeWriteWith(path, [&](SafeWrite& f) {
        char head[128];
        const int n = std::snprintf(head, sizeof head, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n-Y %d +X %d\n",
                                    height, width);
        std::vector<unsigned char> rgbe((size_t)width * 4), line, pending;
        const bool rle = width >= 8 && width < 32768;
        bool ok = f.Write(head, (size_t)n);
        // Scanlines go out in runs of about a megabyte: one system call per line would be many.
        for (int y = 0; ok && y < height; ++y) {
            for (int x = 0; x < width; ++x)
                ToRgbe(rgb + ((size_t)y * width + x) * 3, &rgbe[(size_t)x * 4]);
            line.clear();
            if (rle)
                EncodeScanline(rgbe.data(), width, line);
            else
                line = rgbe;
            pending.insert(pending.end(), line.begin(), line.end());
            if (pending.size() >= (1u << 20) || y + 1 == height) {
                ok = f.Write(pending.data(), pending.size());
                pending.clear();
            }
        }
        return ok;
    });
}

namespace {
bool Refuse(wxString* why, const wxString& text)
{
    if (why)
        *why = text;
    return false;
}

// The RGBE value back to floats: the centre of the mantissa's step, as the format intends.
void FromRgbe(const unsigned char* p, float* c)
{
    if (!p[3]) {
        c[0] = c[1] = c[2] = 0;
        return;
    }
    const float f = std::ldexp(1.0f, (int)p[3] - (128 + 8));
    for (int k = 0; k < 3; ++k)
        c[k] = ((float)p[k] + 0.5f) * f;
}
} // namespace

bool DecodeRadianceFile(const uint8_t* bytes, size_t size, FloatPlane& rgb, wxString* why)
{
    size_t pos = 0;
    auto line = [&](std::string& out) {
        out.clear();
        while (pos < size && bytes[pos] != '\n' && out.size() < 4096)
            out.push_back((char)bytes[pos++]);
        if (pos >= size || bytes[pos] != '\n')
            return false;
        ++pos;
        return true;
    };
    std::string text;
    if (!line(text) || (text != "#?RADIANCE" && text != "#?RGBE"))
        return Refuse(why, "not a Radiance picture");
    bool rgbe = true;
    for (;;) {
        if (!line(text))
            return Refuse(why, "the header has no end");
        if (text.empty())
            break;
        if (text.rfind("FORMAT=", 0) == 0)
            rgbe = text == "FORMAT=32-bit_rle_rgbe";
    }
    if (!rgbe)
        return Refuse(why, "not an RGB Radiance picture");
    long long h = 0, w = 0;
    char tail = 0;
    if (!line(text) || std::sscanf(text.c_str(), "-Y %lld +X %lld%c", &h, &w, &tail) != 2)
        return Refuse(why, "unsupported picture layout");
    const wxString bad = CheckPictureSize(w, h);
    if (!bad.empty())
        return Refuse(why, bad);
    // The fewest bytes the picture can take: a scanline is four runs of at most 127 values per
    // component and a four-byte start when run-length coded, four bytes a pixel when flat. A
    // file shorter than that is refused before its plane is allocated.
    const bool codable = w >= 8 && w < 32768;
    const uint64_t least = (uint64_t)h * (codable ? 4 + 8 * (uint64_t)((w + 126) / 127) : 4 * (uint64_t)w);
    if (size - pos < least)
        return Refuse(why, "the picture data is cut short");

    rgb.Reset((int)w, (int)h, 3);
    std::vector<unsigned char> scan((size_t)w * 4);
    for (long long y = 0; y < h; ++y) {
        if (codable && pos + 4 <= size && bytes[pos] == 2 && bytes[pos + 1] == 2 &&
            !(bytes[pos + 2] & 0x80)) {
            if (((size_t)bytes[pos + 2] << 8 | bytes[pos + 3]) != (size_t)w)
                return Refuse(why, "a scanline has the wrong length");
            pos += 4;
            for (int k = 0; k < 4; ++k)
                for (long long x = 0; x < w;) {
                    if (pos >= size)
                        return Refuse(why, "the picture data is cut short");
                    int n = bytes[pos++];
                    if (n > 128) {
                        n -= 128;
                        if (x + n > w || pos >= size)
                            return Refuse(why, "a run overflows its scanline");
                        for (int i = 0; i < n; ++i)
                            scan[(size_t)(x++) * 4 + k] = bytes[pos];
                        ++pos;
                    } else {
                        if (n == 0 || x + n > w || (size_t)n > size - pos)
                            return Refuse(why, "a run overflows its scanline");
                        for (int i = 0; i < n; ++i)
                            scan[(size_t)(x++) * 4 + k] = bytes[pos++];
                    }
                }
        } else {
            if (scan.size() > size - pos)
                return Refuse(why, "the picture data is cut short");
            std::memcpy(scan.data(), bytes + pos, scan.size());
            pos += scan.size();
        }
        float* out = rgb.Row((int)y);
        for (long long x = 0; x < w; ++x)
            FromRgbe(&scan[(size_t)x * 4], out + x * 3);
    }
    return true;
}
