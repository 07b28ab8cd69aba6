// Reads back the entries of a TIFF directory for byte-level assertions in tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct ProbeEntry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    uint32_t valueField = 0;      // the raw 4-byte field as a number
    size_t fieldPos = 0;          // where the 4-byte field lies in the buffer
    std::vector<uint8_t> bytes;   // the value's bytes (inline or out of line)
    uint32_t offset = 0;          // out-of-line offset, 0 when inline
};

// `base` is where the TIFF header starts inside `buf`.
struct TiffProbe {
    const std::vector<uint8_t>& buf;
    size_t base;
    bool be;

    TiffProbe(const std::vector<uint8_t>& b, size_t base_) : buf(b), base(base_), be(b[base_] == 'M') {}

    uint32_t U16(size_t p) const { return be ? (buf[p] << 8 | buf[p + 1]) : (buf[p] | buf[p + 1] << 8); }
    uint32_t U32(size_t p) const
    {
        return be ? (U16(p) << 16 | U16(p + 2)) : (U16(p) | U16(p + 2) << 16);
    }
    uint32_t Ifd0() const { return U32(base + 4); }

    static size_t Unit(uint16_t type)
    {
        switch (type) {
        case 3: return 2;
        case 4: case 9: return 4;
        case 5: case 10: return 8;
        default: return 1;
        }
    }

    std::vector<ProbeEntry> Entries(uint32_t ifd) const
    {
        std::vector<ProbeEntry> out;
        const size_t p0 = base + ifd;
        const uint32_t n = U16(p0);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = p0 + 2 + 12 * i;
            ProbeEntry x;
            x.tag = (uint16_t)U16(e);
            x.type = (uint16_t)U16(e + 2);
            x.count = U32(e + 4);
            x.fieldPos = e + 8;
            x.valueField = U32(e + 8);
            const size_t bytes = Unit(x.type) * x.count;
            if (bytes <= 4) {
                x.bytes.assign(buf.begin() + e + 8, buf.begin() + e + 8 + bytes);
            } else {
                x.offset = x.valueField;
                x.bytes.assign(buf.begin() + base + x.offset, buf.begin() + base + x.offset + bytes);
            }
            out.push_back(x);
        }
        return out;
    }
    uint32_t NextIfd(uint32_t ifd) const { return U32(base + ifd + 2 + 12 * U16(base + ifd)); }

    static const ProbeEntry* Find(const std::vector<ProbeEntry>& es, uint16_t tag)
    {
        for (const ProbeEntry& e : es)
            if (e.tag == tag)
                return &e;
        return nullptr;
    }
    std::pair<uint32_t, uint32_t> Rational(const ProbeEntry& e) const
    {
        const size_t p = base + e.offset;
        return {U32(p), U32(p + 4)};
    }
    static std::string Text(const ProbeEntry& e) { return std::string(e.bytes.begin(), e.bytes.end()); }
};
