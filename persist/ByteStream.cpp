#include "persist/ByteStream.h"

#include "core/FileNames.h"
#include "imagestore/SafeWrite.h"

#include <wx/filename.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
void PutLE32(std::string& out, uint32_t v)
{
    const char b[4] = {(char)(v & 0xFF), (char)((v >> 8) & 0xFF), (char)((v >> 16) & 0xFF),
                       (char)((v >> 24) & 0xFF)};
    out.append(b, 4);
}

uint32_t GetLE32(const uint8_t* b)
{
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

// Windows-1252 code points of the bytes 0x80..0x9F; the five unassigned bytes keep their value.
const char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsValidUtf8(const std::string& s)
{
    const auto* p = (const unsigned char*)s.data();
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        int extra;
        char32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i <= (size_t)extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static const char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}
} // namespace

void ByteWriter::Int32(int32_t v) { PutLE32(bytes, (uint32_t)v); }

void ByteWriter::Float32(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    PutLE32(bytes, u);
}

void ByteWriter::Text(const wxString& s) { TextBytes(EncodeText(s)); }

void ByteWriter::Path(const wxString& s) { TextBytes(NativePath(s)); }

void ByteWriter::TextBytes(const std::string& b)
{
    if (b.empty()) {
        Int32(1);
        bytes.push_back(' ');
        return;
    }
    Int32((int32_t)b.size());
    bytes += b;
}

void ByteWriter::Reserved(int k)
{
    for (int i = 0; i < k; ++i)
        Int32(1);
    for (int i = 0; i < k; ++i)
        Float32(0.0f);
    for (int i = 0; i < k; ++i)
        Text("          ");
}

bool MemorySource::Read(void* out, size_t n)
{
    if (n > size - pos)
        return false;
    if (n)
        std::memcpy(out, p + pos, n);
    pos += n;
    return true;
}

bool MemorySource::Skip(uint64_t n)
{
    if (n > size - pos)
        return false;
    pos += (size_t)n;
    return true;
}

FileSource::FileSource(const wxString& path)
{
    // Opened without blocking, so that a FIFO given for a project is refused, not waited on.
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(f = fdopen(fd, "rb"))) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size = (uint64_t)st.st_size;
}

FileSource::~FileSource()
{
    if (f)
        std::fclose(f);
}

bool FileSource::Read(void* out, size_t n)
{
    if (!f || n > size - pos)
        return false;
    if (n && std::fread(out, 1, n, f) != n) {
        size = pos; // the file shrank under us: nothing more can be trusted
        return false;
    }
    pos += n;
    return true;
}

bool FileSource::Skip(uint64_t n)
{
    if (!f || n > size - pos)
        return false;
    if (fseeko(f, (off_t)(pos + n), SEEK_SET) != 0)
        return false;
    pos += n;
    return true;
}

int32_t ByteReader::Int32()
{
    uint8_t b[4];
    if (!ok || !src.Read(b, 4)) {
        ok = false;
        return 0;
    }
    return (int32_t)GetLE32(b);
}

float ByteReader::Float32()
{
    const uint32_t u = (uint32_t)Int32();
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

float ByteReader::FiniteFloat32()
{
    const float v = Float32();
    if (!std::isfinite(v)) {
        ok = false;
        return 0.0f;
    }
    return v;
}

int32_t ByteReader::TextCount()
{
    const int32_t n = Int32();
    if (!ok)
        return 0;
    if (n < 0 || (uint64_t)n > src.Remaining()) {
        ok = false;
        return 0;
    }
    return n;
}

wxString ByteReader::Text()
{
    const std::string b = TextBytes();
    return ok ? DecodeText(b) : wxString();
}

std::string ByteReader::TextBytes()
{
    const int32_t n = TextCount();
    if (!ok)
        return std::string();
    std::string b((size_t)n, '\0');
    if (!src.Read(b.data(), b.size())) {
        ok = false;
        return std::string();
    }
    return b;
}

void ByteReader::SkipText()
{
    const int32_t n = TextCount();
    if (ok && !src.Skip((uint64_t)n))
        ok = false;
}

void ByteReader::SkipInt32(int n)
{
    if (ok && !src.Skip((uint64_t)n * 4))
        ok = false;
}

void ByteReader::SkipFloat32(int n) { SkipInt32(n); }

void ByteReader::SkipReserved(int k)
{
    SkipInt32(k);
    SkipFloat32(k);
    for (int i = 0; i < k && ok; ++i)
        SkipText();
}

std::string EncodeText(const wxString& s)
{
    const wxScopedCharBuffer u = s.utf8_str();
    return std::string(u.data(), u.length());
}

wxString DecodeText(const std::string& b)
{
    if (IsValidUtf8(b))
        return wxString::FromUTF8(b.data(), b.size());
    wxString out;
    out.reserve(b.size());
    for (unsigned char c : b)
        out += (wxUniChar)(unsigned)(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : (char32_t)c);
    return out;
}

bool IsNativeName(const std::string& bytes)
{
    struct stat st;
    return !IsValidUtf8(bytes) && ::lstat(bytes.c_str(), &st) == 0;
}

bool ReplaceFileContents(const wxString& path, const std::string& bytes, wxString* reason)
{
    return SafeWriteFile(NativePath(path), bytes, reason);
}
