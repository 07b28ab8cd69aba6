// A whole file in and out as bytes, for tests that take files apart or damage them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string ReadFileString(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFileBytes(const std::filesystem::path& p, const char* data, size_t size)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(data, (std::streamsize)size);
}
inline void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& d)
{
    WriteFileBytes(p, (const char*)d.data(), d.size());
}
inline void WriteFileBytes(const std::filesystem::path& p, const std::string& d)
{
    WriteFileBytes(p, d.data(), d.size());
}
