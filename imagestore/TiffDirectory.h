// One TIFF directory (IFD) and its data area, in either byte order: the DNG writer and the
// metadata rewrite of saved TIFF and JPEG files build their directories with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// Appends x in the file's byte order.
void TiffPut16(std::vector<uint8_t>& v, uint16_t x, bool bigEndian);
void TiffPut32(std::vector<uint8_t>& v, uint32_t x, bool bigEndian);

enum TiffType : uint16_t {
    kTiffByte = 1,
    kTiffAscii = 2,
    kTiffShort = 3,
    kTiffLong = 4,
    kTiffRational = 5,
    kTiffUndefined = 7,
    kTiffSRational = 10,
};

// Entries are added in the order they are written, and values of more than 4 bytes go to the
// data area in entry order. With `wordAligned` every such value starts on an even offset (a
// padding byte after an odd one), as DNG readers expect; the metadata rewrite packs them.
class TiffDirectory {
public:
    TiffDirectory(bool bigEndian, uint32_t start, size_t entries, bool wordAligned = false);

    void Entry(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* value, size_t bytes);
    void Text(uint16_t tag, const std::string& s, bool terminate = true);
    void Short(uint16_t tag, uint16_t value) { Shorts(tag, {value}); }
    void Shorts(uint16_t tag, std::initializer_list<uint16_t> values);
    void Long(uint16_t tag, uint32_t value);
    void Bytes(uint16_t tag, std::initializer_list<uint8_t> values);
    void Undefined(uint16_t tag, std::initializer_list<uint8_t> values);
    void Rational(uint16_t tag, uint32_t num, uint32_t den) { Rationals(tag, kTiffRational, {{num, den}}); }
    // RATIONAL or SRATIONAL pairs (a signed value goes in as its two's complement).
    void Rationals(uint16_t tag, uint16_t type, const std::vector<std::pair<uint32_t, uint32_t>>& values);

    // Where the byte after this directory and its data lies.
    uint32_t End() const { return dataOffset + (uint32_t)data.size(); }
    // The directory, a zero next-directory offset, then the data area.
    void AppendTo(std::vector<uint8_t>& out);

    void Put16(std::vector<uint8_t>& v, uint16_t x) const { TiffPut16(v, x, be); }
    void Put32(std::vector<uint8_t>& v, uint32_t x) const { TiffPut32(v, x, be); }

private:
    bool be;
    bool wordAligned;
    uint32_t dataOffset;
    std::vector<uint8_t> head, data;
};
