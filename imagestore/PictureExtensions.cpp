#include "imagestore/PictureExtensions.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {
template <size_t N>
bool InList(const std::string& ext, const char* const (&list)[N])
{
    return std::any_of(std::begin(list), std::end(list), [&](const char* e) { return ext == e; });
}
} // namespace

bool HasPictureExtension(const std::string& name)
{
    const size_t dot = name.rfind('.'), slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return InList(ext, kRawExtensions) || InList(ext, kJpegExtensions) || InList(ext, kTiffExtensions) ||
           InList(ext, kOtherExtensions);
}
