#include "imagestore/InputGate.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Sequential reads over the open file with a small buffer: header walks skip segments by their
// lengths and never read more than they need.
class Cursor {
public:
    Cursor(int fd, uint64_t size) : fd(fd), size(size) {}
    uint64_t Pos() const { return pos; }
    bool AtEnd() const { return pos >= size; }
    int Byte()
    {
        if (pos >= size)
            return -1;
        if (pos < bufStart || pos >= bufStart + bufLen) {
            const ssize_t n = ::pread(fd, buf, sizeof buf, (off_t)pos);
            if (n <= 0) {
                size = pos; // a read error ends the file for us
                return -1;
            }
            bufStart = pos;
            bufLen = (size_t)n;
        }
        return buf[pos++ - bufStart];
    }
    bool Read(uint8_t* out, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            const int b = Byte();
            if (b < 0)
                return false;
            out[i] = (uint8_t)b;
        }
        return true;
    }
    bool Seek(uint64_t to)
    {
        if (to > size)
            return false;
        pos = to;
        return true;
    }

private:
    int fd;
    uint64_t size;
    uint64_t pos = 0;
    uint8_t buf[4096];
    uint64_t bufStart = 0;
    size_t bufLen = 0;
};

uint32_t Be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
uint32_t Le16(const uint8_t* p) { return (uint32_t)p[1] << 8 | p[0]; }
uint32_t Le32(const uint8_t* p) { return Le16(p + 2) << 16 | Le16(p); }

struct Size {
    bool found = false;
    int64_t w = 0, h = 0;
};

// The frame header, found the way the decoder finds markers: bytes before a 0xFF are skipped,
// fill bytes too, so a size hidden behind garbage is seen as the decoder would see it.
Size JpegSize(Cursor& c)
{
    Size s;
    c.Seek(2);
    for (;;) {
        int b;
        while ((b = c.Byte()) >= 0 && b != 0xFF) {
        }
        while (b == 0xFF)
            b = c.Byte();
        if (b < 0)
            return s;
        const int marker = b;
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length field
        if (marker == 0xD9 || marker == 0xDA)
            return s; // no frame header before the picture data: the decoder refuses it too
        uint8_t len[2];
        if (!c.Read(len, 2))
            return s;
        const uint32_t n = Be16(len);
        if (n < 2)
            return s;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            uint8_t f[5];
            if (n < 7 || !c.Read(f, 5))
                return s;
            s.found = true;
            s.h = Be16(f + 1);
            s.w = Be16(f + 3);
            return s;
        }
        if (!c.Seek(c.Pos() + n - 2))
            return s;
    }
}

Size PngSize(Cursor& c)
{
    Size s;
    uint8_t h[24];
    c.Seek(0);
    if (!c.Read(h, sizeof h) || std::memcmp(h + 12, "IHDR", 4) != 0)
        return s;
    s.found = true;
    // Sizes are 31-bit in the format; a value with the top bit set reads as negative, as the
    // decoder's signed view of it would be.
    s.w = (int32_t)Be32(h + 16);
    s.h = (int32_t)Be32(h + 20);
    return s;
}

Size BmpSize(Cursor& c)
{
    Size s;
    uint8_t h[26];
    c.Seek(0);
    if (!c.Read(h, 18))
        return s;
    const uint32_t dib = Le32(h + 14);
    if (dib == 12) { // the old core header: unsigned 16-bit sizes
        if (!c.Read(h + 18, 4))
            return s;
        s.found = true;
        s.w = Le16(h + 18);
        s.h = Le16(h + 20);
        return s;
    }
    if (!c.Read(h + 18, 8))
        return s;
    s.found = true;
    s.w = (int32_t)Le32(h + 18);
    const int32_t rows = (int32_t)Le32(h + 22);
    // A negative height is a top-down picture; INT_MIN has no positive counterpart.
    s.h = rows == INT32_MIN ? 0 : (rows < 0 ? -(int64_t)rows : rows);
    return s;
}

// Width and length of the first directory, classic or big TIFF, either byte order. A file
// without them (a RAW picture's small first directory) leaves the size to its decoder.
Size TiffSize(Cursor& c)
{
    Size s;
    uint8_t h[16];
    c.Seek(0);
    if (!c.Read(h, 8))
        return s;
    const bool be = h[0] == 'M';
    auto u16 = [&](const uint8_t* p) { return be ? Be16(p) : Le16(p); };
    auto u32 = [&](const uint8_t* p) { return be ? Be32(p) : Le32(p); };
    auto u64 = [&](const uint8_t* p) {
        return be ? ((uint64_t)u32(p) << 32 | u32(p + 4)) : ((uint64_t)u32(p + 4) << 32 | u32(p));
    };
    const bool big = u16(h + 2) == 43;
    uint64_t ifd;
    if (big) {
        if (!c.Read(h + 8, 8))
            return s;
        ifd = u64(h + 8);
    } else {
        ifd = u32(h + 4);
    }
    uint8_t n[8];
    if (!c.Seek(ifd) || !c.Read(n, big ? 8 : 2))
        return s;
    const uint64_t count = big ? u64(n) : u16(n);
    const size_t entryBytes = big ? 20 : 12;
    bool haveW = false, haveH = false;
    // Tags are sorted in a sane file; a hostile count is bounded by the file's own end.
    for (uint64_t i = 0; i < count && !(haveW && haveH); ++i) {
        uint8_t e[20];
        if (!c.Read(e, entryBytes))
            break;
        const uint32_t tag = u16(e), type = u16(e + 2);
        if (tag != 256 && tag != 257)
            continue;
        const uint8_t* v = e + (big ? 12 : 8);
        int64_t value;
        if (type == 3)
            value = u16(v);
        else if (type == 4)
            value = u32(v);
        else if (type == 16 && big)
            value = u64(v) > (uint64_t)INT64_MAX ? -1 : (int64_t)u64(v);
        else
            continue;
        (tag == 256 ? s.w : s.h) = value;
        (tag == 256 ? haveW : haveH) = true;
    }
    s.found = haveW || haveH;
    return s;
}

} // namespace

wxString CheckPictureSize(int64_t w, int64_t h)
{
    if (w <= 0 || h <= 0)
        return wxString::Format("its header gives no positive picture size (%lld x %lld)", (long long)w, (long long)h);
    if (w > kMaxPicturePixels / h)
        return wxString::Format("its header gives %lld x %lld pixels, more than the %lld a picture may have",
                                (long long)w, (long long)h, (long long)kMaxPicturePixels);
    return wxString();
}

namespace {
wxString OpenFailure(int err)
{
    return err == ENOENT ? wxString("no such file")
           : err == EACCES ? wxString("permission denied")
                           : wxString::FromUTF8(std::strerror(err));
}

// Empty for a regular file; a device is refused before it is ever opened, as opening some
// (a tape, a watchdog) already does something.
wxString KindFailure(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return "is a directory";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    return wxString();
}
} // namespace

InputGate::InputGate(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        reason = OpenFailure(errno);
        return;
    }
    if (!(reason = KindFailure(st)).empty())
        return;
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = OpenFailure(errno);
        return;
    }
    // What was opened is what counts: the name may have been swapped since the look above.
    if (::fstat(fd, &st) != 0) {
        reason = wxString::FromUTF8(std::strerror(errno));
        return;
    }
    if (!(reason = KindFailure(st)).empty())
        return;
    if (st.st_size == 0) {
        reason = "empty file";
        return;
    }
    fileSize = (uint64_t)st.st_size;
    // The decoders read without the non-blocking flag, as from any file.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Cursor c(fd, (uint64_t)st.st_size);
    uint8_t magic[8] = {};
    if (!c.Read(magic, std::min<uint64_t>(8, (uint64_t)st.st_size)) && st.st_size >= 8) {
        reason = "cannot be read";
        return;
    }
    Size s;
    if (magic[0] == 0xFF && magic[1] == 0xD8) {
        kind = HeaderKind::Jpeg;
        s = JpegSize(c);
        if (!s.found)
            reason = "not a readable picture (no frame header)";
    } else if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
        kind = HeaderKind::Png;
        s = PngSize(c);
        if (!s.found)
            reason = "not a readable picture (no image header)";
    } else if (magic[0] == 'B' && magic[1] == 'M') {
        kind = HeaderKind::Bmp;
        s = BmpSize(c);
        if (!s.found)
            reason = "not a readable picture (cut header)";
    } else if ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
               (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43))) {
        kind = HeaderKind::Tiff;
        s = TiffSize(c);
    }
    if (reason.empty() && s.found) {
        reason = CheckPictureSize(s.w, s.h);
        width = (int)std::min<int64_t>(std::max<int64_t>(s.w, 0), INT_MAX);
        height = (int)std::min<int64_t>(std::max<int64_t>(s.h, 0), INT_MAX);
    }
    if (!reason.empty())
        return;
    // The open file itself, by a name that cannot be swapped: what we checked is what is decoded.
    decoderPath = "/proc/self/fd/" + std::to_string(fd);
    struct stat again;
    if (::stat(decoderPath.c_str(), &again) != 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev)
        decoderPath = path; // no /proc: the name as given
}

InputGate::~InputGate()
{
    if (fd >= 0)
        ::close(fd);
}
