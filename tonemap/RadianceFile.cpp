#include "tonemap/RadianceFile.h"

#include "core/ParallelLoop.h"
#include "imagestore/SafeWrite.h"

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

void LogToLinearRadiance(const float* normalised, float* linear, long long values, float smallest, float largest)
{
    const float span = largest - smallest;
    ParallelChunks(values / 3, 10, [&](int begin, int end) {
        for (long long i = (long long)begin * 3; i < (long long)end * 3; ++i)
            linear[i] = std::exp((normalised[i] - 1.0f) * span);
    });
}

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
