#include "imagestore/IccProfile.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back((uint8_t)(x >> s));
}
void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back((uint8_t)(x >> 8));
    v.push_back((uint8_t)x);
}
void PutSig(std::vector<uint8_t>& v, const char* s)
{
    for (int i = 0; i < 4; ++i)
        v.push_back((uint8_t)s[i]);
}
void PutFixed(std::vector<uint8_t>& v, double x) { Put32(v, (uint32_t)(int32_t)std::lround(x * 65536.0)); }

std::vector<uint8_t> Xyz(double x, double y, double z)
{
    std::vector<uint8_t> t;
    PutSig(t, "XYZ ");
    Put32(t, 0);
    PutFixed(t, x);
    PutFixed(t, y);
    PutFixed(t, z);
    return t;
}

std::vector<uint8_t> Description(const std::string& s)
{
    std::vector<uint8_t> t;
    PutSig(t, "desc");
    Put32(t, 0);
    Put32(t, (uint32_t)s.size() + 1);
    t.insert(t.end(), s.begin(), s.end());
    t.push_back(0);
    Put32(t, 0); // no Unicode form
    Put32(t, 0);
    Put16(t, 0); // no ScriptCode form
    t.push_back(0);
    t.insert(t.end(), 67, 0);
    return t;
}

std::vector<uint8_t> Text(const std::string& s)
{
    std::vector<uint8_t> t;
    PutSig(t, "text");
    Put32(t, 0);
    t.insert(t.end(), s.begin(), s.end());
    t.push_back(0);
    return t;
}

// The sRGB curve as a table: version 2 readers do not all know the parametric form.
std::vector<uint8_t> SrgbCurve()
{
    constexpr int n = 1024;
    std::vector<uint8_t> t;
    PutSig(t, "curv");
    Put32(t, 0);
    Put32(t, n);
    for (int i = 0; i < n; ++i) {
        const double v = (double)i / (n - 1);
        const double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        Put16(t, (uint16_t)std::lround(lin * 65535.0));
    }
    return t;
}

std::vector<uint8_t> Build()
{
    struct Tag {
        const char* sig;
        int data; // index into `blocks`; shared blocks are stored once
    };
    const std::vector<std::vector<uint8_t>> blocks = {
        Description("sRGB (Brixel)"),
        Text("No copyright, use freely"),
        Xyz(0.9642, 1.0, 0.8249),
        Xyz(0.4361, 0.2225, 0.0139),
        Xyz(0.3851, 0.7169, 0.0971),
        Xyz(0.1431, 0.0606, 0.7141),
        SrgbCurve(),
    };
    const Tag tags[] = {{"desc", 0}, {"cprt", 1}, {"wtpt", 2}, {"rXYZ", 3}, {"gXYZ", 4},
                        {"bXYZ", 5}, {"rTRC", 6}, {"gTRC", 6}, {"bTRC", 6}};
    const uint32_t tagCount = sizeof tags / sizeof tags[0];

    std::vector<uint32_t> offsets(blocks.size());
    uint32_t at = 128 + 4 + 12 * tagCount;
    for (size_t i = 0; i < blocks.size(); ++i) {
        offsets[i] = at;
        at += ((uint32_t)blocks[i].size() + 3) & ~3u;
    }
    const uint32_t total = at;

    std::vector<uint8_t> p;
    Put32(p, total);
    Put32(p, 0);          // preferred CMM
    Put32(p, 0x02100000); // version 2.1
    PutSig(p, "mntr");
    PutSig(p, "RGB ");
    PutSig(p, "XYZ ");
    for (uint16_t d : {2026, 1, 1, 0, 0, 0}) // a fixed date: the same pixels give the same file
        Put16(p, d);
    PutSig(p, "acsp");
    p.insert(p.end(), 4 + 4 + 4 + 4 + 8, 0); // platform, flags, device maker and model, attributes
    Put32(p, 0);                             // perceptual intent
    PutFixed(p, 0.9642);
    PutFixed(p, 1.0);
    PutFixed(p, 0.8249);
    p.insert(p.end(), 4 + 16 + 28, 0); // creator, profile id, reserved
    Put32(p, tagCount);
    for (const Tag& t : tags) {
        PutSig(p, t.sig);
        Put32(p, offsets[t.data]);
        Put32(p, (uint32_t)blocks[t.data].size());
    }
    for (const auto& b : blocks) {
        p.insert(p.end(), b.begin(), b.end());
        p.resize((p.size() + 3) & ~size_t(3), 0);
    }
    return p;
}
} // namespace

const std::vector<uint8_t>& SrgbIccProfile()
{
    static const std::vector<uint8_t> profile = Build();
    return profile;
}
