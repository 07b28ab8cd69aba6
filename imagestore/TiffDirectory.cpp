#include "imagestore/TiffDirectory.h"

#include <cstring>

void TiffPut16(std::vector<uint8_t>& v, uint16_t x, bool bigEndian)
{
    if (bigEndian) {
        v.push_back((uint8_t)(x >> 8));
        v.push_back((uint8_t)(x & 255));
    } else {
        v.push_back((uint8_t)(x & 255));
        v.push_back((uint8_t)(x >> 8));
    }
}

void TiffPut32(std::vector<uint8_t>& v, uint32_t x, bool bigEndian)
{
    if (bigEndian) {
        TiffPut16(v, (uint16_t)(x >> 16), true);
        TiffPut16(v, (uint16_t)(x & 0xffff), true);
    } else {
        TiffPut16(v, (uint16_t)(x & 0xffff), false);
        TiffPut16(v, (uint16_t)(x >> 16), false);
    }
}

TiffDirectory::TiffDirectory(bool bigEndian, uint32_t start, size_t entries, bool wordAligned)
    : be(bigEndian), wordAligned(wordAligned), dataOffset(start + 2 + 12 * (uint32_t)entries + 4)
{
    Put16(head, (uint16_t)entries);
}

void TiffDirectory::Entry(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* value, size_t bytes)
{
    Put16(head, tag);
    Put16(head, type);
    Put32(head, count);
    if (bytes <= 4) {
        uint8_t v[4] = {};
        if (bytes)
            std::memcpy(v, value, bytes);
        head.insert(head.end(), v, v + 4);
    } else {
        Put32(head, dataOffset + (uint32_t)data.size());
        data.insert(data.end(), value, value + bytes);
        if (wordAligned && (data.size() & 1))
            data.push_back(0);
    }
}

void TiffDirectory::Text(uint16_t tag, const std::string& s, bool terminate)
{
    std::vector<uint8_t> v(s.begin(), s.end());
    if (terminate)
        v.push_back(0);
    Entry(tag, kTiffAscii, (uint32_t)v.size(), v.data(), v.size());
}

void TiffDirectory::Shorts(uint16_t tag, std::initializer_list<uint16_t> values)
{
    std::vector<uint8_t> v;
    for (uint16_t x : values)
        Put16(v, x);
    Entry(tag, kTiffShort, (uint32_t)values.size(), v.data(), v.size());
}

void TiffDirectory::Long(uint16_t tag, uint32_t value)
{
    std::vector<uint8_t> v;
    Put32(v, value);
    Entry(tag, kTiffLong, 1, v.data(), v.size());
}

void TiffDirectory::Bytes(uint16_t tag, std::initializer_list<uint8_t> values)
{
    const std::vector<uint8_t> v(values);
    Entry(tag, kTiffByte, (uint32_t)v.size(), v.data(), v.size());
}

void TiffDirectory::Undefined(uint16_t tag, std::initializer_list<uint8_t> values)
{
    const std::vector<uint8_t> v(values);
    Entry(tag, kTiffUndefined, (uint32_t)v.size(), v.data(), v.size());
}

void TiffDirectory::Rationals(uint16_t tag, uint16_t type, const std::vector<std::pair<uint32_t, uint32_t>>& values)
{
    std::vector<uint8_t> v;
    for (const auto& [num, den] : values) {
        Put32(v, num);
        Put32(v, den);
    }
    Entry(tag, type, (uint32_t)values.size(), v.data(), v.size());
}

void TiffDirectory::AppendTo(std::vector<uint8_t>& out)
{
    Put32(head, 0); // next IFD
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), data.begin(), data.end());
}
