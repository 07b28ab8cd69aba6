// Metadata in saved pictures and the safe save around it.
#include "imagestore/ImageOutput.h"

#include "core/FileNames.h"
#include "core/Version.h"
#include "imagestore/ImageItem.h"
#include "imagestore/JpegEncoder.h"
#include "imagestore/SafeWrite.h"
#include "imagestore/TiffDirectory.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {
const char kSoftware[] = "Brixel " BRIXEL_VERSION; // the count written is the text and its zero
constexpr size_t kMaxApp1Payload = 65533; // the segment length field is 16 bits and counts itself

std::string Narrow(const wxString& s)
{
    if (s.empty())
        return {};
    wxCharBuffer b = s.mb_str(wxConvLibc);
    if (b.data() && b.length())
        return std::string(b.data(), b.length());
    // Not representable in the C library's set (e.g. the "C" locale): UTF-8 keeps the text.
    wxCharBuffer u = s.utf8_str();
    return std::string(u.data(), u.length());
}

// Rationals: the single-precision value taken in double, truncated.
uint32_t TruncU32(double v)
{
    if (!(v > 0))
        return 0;
    if (v >= 4294967295.0)
        return 4294967295u;
    return (uint32_t)v;
}

void ExposureRational(float shutter, uint32_t& num, uint32_t& den)
{
    if (shutter < 1) {
        num = 1;
        den = std::max<uint32_t>(1, TruncU32(1.0 / (double)shutter));
    } else {
        num = TruncU32((double)shutter);
        den = 1;
    }
}

uint32_t TenthsNumerator(float v) { return TruncU32((double)v * 10.0); }

uint16_t IsoShort(float iso)
{
    double v = std::trunc((double)iso);
    return v <= 0 ? 0 : (v >= 65535 ? 65535 : (uint16_t)v);
}

size_t ExifEntryCount(const ExifInfo& in, bool jpeg)
{
    return (jpeg ? 10 : 7) + (in.shutter > 1e-8f) + (in.aperture > 1e-8f);
}

// Readers want the capture date as 19 characters and a zero; our date text ends in a space.
std::string TerminatedDate(const std::string& date)
{
    return date.substr(0, 19);
}

// The EXIF directory, in tag order; the JPEG form also carries the component order and the
// pixel size. The version fields are four bytes of type UNDEFINED.
void WriteExifIfd(TiffDirectory& w, const ExifInfo& in, bool jpeg)
{
    const std::string date = TerminatedDate(ExifDateText(in.shotTime));
    if (in.shutter > 1e-8f) {
        uint32_t n, d;
        ExposureRational(in.shutter, n, d);
        w.Rational(0x829A, n, d);
    }
    if (in.aperture > 1e-8f)
        w.Rational(0x829D, TenthsNumerator(in.aperture), 10);
    w.Short(0x8827, IsoShort(in.iso));
    w.Undefined(0x9000, {'0', '2', '2', '0'});
    w.Text(0x9003, date);
    w.Text(0x9004, date);
    if (jpeg)
        w.Undefined(0x9101, {1, 2, 3, 0}); // Y, Cb, Cr
    w.Rational(0x920A, TenthsNumerator(in.focalLength), 10);
    w.Undefined(0xA000, {'0', '1', '0', '0'});
    w.Short(0xA001, 1); // sRGB
    if (jpeg) {
        w.Long(0xA002, (uint32_t)std::max(0, in.width));
        w.Long(0xA003, (uint32_t)std::max(0, in.height));
    }
}

wxString FormatSourceLine(const CImageItem& it)
{
    wxString av = wxString::Format("Av: F%1.1f", (double)it.aperture);
    av.Replace(",", ".");
    wxString tv = it.shutter >= 1 ? wxString::Format("Tv: %1.0f sec.", (double)it.shutter)
                                  : wxString::Format("Tv: 1/%1.0f sec.", it.shutter > 0 ? 1.0 / (double)it.shutter : 0.0);
    wxString isoText = wxString::Format("ISO: %1.0f", (double)it.iso);
    wxString fl = wxString::Format("FL: %1.1f mm", (double)it.focalLength);
    fl.Replace(",", ".");
    return it.fileName + " (" + av + "; " + tv + "; " + isoText + "; " + fl + ") " + "\n ";
}
} // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out.clear();
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::string ExifDateText(const wxDateTime& t)
{
    if (!t.IsValid())
        return "    :  :     :  :   ";
    // Capture times hold the camera's clock reading as UTC: format them back in UTC.
    wxString s = t.Format("%Y-%m-%d", wxDateTime::UTC) + " " + t.Format("%H:%M:%S", wxDateTime::UTC);
    std::string r(s.mb_str(wxConvLibc));
    if (r.size() != 19)
        return "    :  :     :  :   ";
    r[4] = r[7] = ':';
    return r + " ";
}

std::vector<uint8_t> BuildJpegExifBlock(const ExifInfo& in, const std::string& saveTimeIn)
{
    std::string description = Narrow(in.description);
    const std::string make = Narrow(in.make), model = Narrow(in.model), artist = Narrow(in.artist);
    if (description.size() < 4)
        description += "     ";
    std::string saveTime = saveTimeIn;
    if (saveTime.size() != 19) {
        wxDateTime now = wxDateTime::Now();
        wxString s = now.Format("%Y-%m-%d") + " " + now.Format("%H:%M:%S");
        saveTime = std::string(s.mb_str(wxConvLibc));
        if (saveTime.size() == 19)
            saveTime[4] = saveTime[7] = ':';
        else
            saveTime = "    :  :     :  :  ";
    }

    // The segment holds at most 64 KB: a description too long for it is cut.
    // (The last 16 bytes are room for the padding that keeps values on even offsets.)
    const size_t fixed = 6 + 8 + 2 + 12 * 13 + 4 + make.size() + model.size() + artist.size() + 3 +
                         16 + 13 + 20 + 18 + 2 + 12 * 12 + 4 + 8 * 3 + 40 + 16;
    if (fixed + description.size() + 1 > kMaxApp1Payload)
        description.resize(fixed >= kMaxApp1Payload ? 4 : kMaxApp1Payload - fixed - 1);

    const bool hasMake = !make.empty(), hasModel = !model.empty(), hasArtist = !artist.empty();
    const size_t n0 = 10 + hasMake + hasModel + hasArtist;
    // Values on even offsets, as readers of EXIF expect.
    TiffDirectory ifd0(false, 8, n0, true);
    ifd0.Text(0x010E, description);
    if (hasMake)
        ifd0.Text(0x010F, make);
    if (hasModel)
        ifd0.Text(0x0110, model);
    ifd0.Short(0x0112, 1);
    ifd0.Rational(0x011A, 350, 1);
    ifd0.Rational(0x011B, 350, 1);
    ifd0.Short(0x0128, 2);
    ifd0.Text(0x0131, kSoftware);
    ifd0.Text(0x0132, saveTime);
    if (hasArtist)
        ifd0.Text(0x013B, artist);
    ifd0.Short(0x0213, 1); // centred chroma, as the toolkit's encoder writes it
    ifd0.Text(0x8298, std::string(17, ' '));
    // The EXIF directory starts after IFD0's data; that end is known once the ExifIFD entry,
    // which lives in the value field, is counted, so it can be written last.
    const uint32_t exifStart = ifd0.End();
    ifd0.Long(0x8769, exifStart);

    TiffDirectory exif(false, exifStart, ExifEntryCount(in, true), true);
    WriteExifIfd(exif, in, true);

    std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    ifd0.AppendTo(block);
    exif.AppendTo(block);
    return block;
}

bool RewriteJpegHead(const uint8_t* in, size_t size, const std::vector<uint8_t>& exifBlock,
                     std::vector<uint8_t>& out, size_t& tailFrom)
{
    out.clear();
    tailFrom = size;
    if (size < 2 || in[0] != 0xFF || in[1] != 0xD8 || exifBlock.size() + 2 > 65535)
        return false;
    out.push_back(0xFF);
    out.push_back(0xD8);
    bool exifWritten = false;
    auto writeExif = [&] {
        if (exifWritten)
            return;
        const size_t len = exifBlock.size() + 2;
        out.insert(out.end(), {0xFF, 0xE1, (uint8_t)(len >> 8), (uint8_t)(len & 255)});
        out.insert(out.end(), exifBlock.begin(), exifBlock.end());
        exifWritten = true;
    };
    size_t pos = 2;
    for (;;) {
        // Next marker: a byte other than 0xFF after a 0xFF (fill bytes allowed).
        int skipped = 0;
        uint8_t marker = 0;
        for (;;) {
            if (pos >= size)
                return false;
            if (in[pos] == 0xFF && pos + 1 < size && in[pos + 1] != 0xFF) {
                marker = in[pos + 1];
                pos += 2;
                break;
            }
            ++pos;
            if (++skipped > 10)
                return false;
        }
        if (marker == 0xD9) { // end of image
            writeExif();
            out.push_back(0xFF);
            out.push_back(0xD9);
            return true;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no length field
            out.push_back(0xFF);
            out.push_back(marker);
            continue;
        }
        if (pos + 2 > size)
            return false;
        const size_t len = ((size_t)in[pos] << 8) | in[pos + 1];
        if (len <= 1 || len > size - pos)
            return false;
        const size_t segStart = pos - 2, segEnd = pos + len;
        pos = segEnd;
        if (marker == 0xE0) {
            writeExif();
        } else if (marker == 0xE1) {
            // Any EXIF the toolkit wrote is replaced by ours.
        } else if (marker == 0xDA) {
            writeExif();
            tailFrom = segStart;
            return true;
        } else {
            out.insert(out.end(), in + segStart, in + segEnd);
        }
    }
}

bool RewriteJpeg(const std::vector<uint8_t>& in, const std::vector<uint8_t>& exifBlock,
                 std::vector<uint8_t>& out)
{
    size_t tailFrom = 0;
    if (!RewriteJpegHead(in.data(), in.size(), exifBlock, out, tailFrom))
        return false;
    out.insert(out.end(), in.begin() + (ptrdiff_t)tailFrom, in.end());
    return true;
}

namespace {
struct TiffEntry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value; // the value's bytes in the file's order
};

size_t TiffTypeSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}
} // namespace

bool RewriteTiff(const std::vector<uint8_t>& in, const ExifInfo& info, std::vector<uint8_t>& out)
{
    out.clear();
    const size_t size = in.size();
    if (size < 8)
        return false;
    bool be;
    if (in[0] == 'I' && in[1] == 'I')
        be = false;
    else if (in[0] == 'M' && in[1] == 'M')
        be = true;
    else
        return false;
    auto get16 = [&](size_t p) -> uint32_t {
        return be ? (in[p] << 8 | in[p + 1]) : (in[p] | in[p + 1] << 8);
    };
    auto get32 = [&](size_t p) -> uint32_t {
        return be ? (get16(p) << 16 | get16(p + 2)) : (get16(p) | get16(p + 2) << 16);
    };
    if (get16(2) != 42)
        return false;
    const uint64_t ifd = get32(4);
    if (ifd < 8 || ifd + 2 > size)
        return false;
    const uint64_t n = get16(ifd);
    const uint64_t oldEnd = ifd + 2 + 12 * n + 4;
    if (oldEnd > size)
        return false;

    // Entries we write ourselves replace same-tag entries of the toolkit's file, so no tag
    // appears twice; an EXIF pointer of the old file would point at nothing after the rewrite.
    static const uint16_t kOurs[] = {270, 271, 272, 305, 315, 34665};
    std::vector<TiffEntry> entries;
    for (uint64_t i = 0; i < n; ++i) {
        const size_t e = (size_t)(ifd + 2 + 12 * i);
        TiffEntry t{(uint16_t)get16(e), (uint16_t)get16(e + 2), get32(e + 4), {}};
        const size_t unit = TiffTypeSize(t.type);
        if (!unit || t.count > size / unit)
            return false;
        const size_t bytes = unit * t.count;
        if (bytes <= 4) {
            t.value.assign(in.begin() + e + 8, in.begin() + e + 8 + bytes);
        } else {
            const uint64_t off = get32(e + 8);
            if (off > size || bytes > size - off)
                return false;
            t.value.assign(in.begin() + off, in.begin() + off + bytes);
        }
        if (std::find(std::begin(kOurs), std::end(kOurs), t.tag) == std::end(kOurs))
            entries.push_back(std::move(t));
    }

    // Readers require a resolution; the toolkit writes none, so ours is the JPEG's.
    auto has = [&](uint16_t tag) {
        return std::any_of(entries.begin(), entries.end(), [&](const TiffEntry& t) { return t.tag == tag; });
    };
    auto rational = [&](uint16_t tag, uint32_t num, uint32_t den) {
        TiffEntry t{tag, 5, 1, {}};
        TiffPut32(t.value, num, be);
        TiffPut32(t.value, den, be);
        entries.push_back(std::move(t));
    };
    if (!has(282) && !has(283)) {
        rational(282, 350, 1);
        rational(283, 350, 1);
        if (!has(296)) {
            TiffEntry t{296, 3, 1, {}};
            TiffPut16(t.value, 2, be);
            entries.push_back(std::move(t));
        }
    }

    const size_t total = entries.size() + 6;
    auto text = [&](uint16_t tag, const std::string& s) {
        TiffEntry t{tag, 2, 0, std::vector<uint8_t>(s.begin(), s.end())};
        t.value.push_back(0);
        t.count = (uint32_t)t.value.size();
        entries.push_back(std::move(t));
    };
    text(270, Narrow(info.description));
    text(271, Narrow(info.make));
    text(272, Narrow(info.model));
    text(305, kSoftware);
    text(315, Narrow(info.artist));
    entries.push_back({34665, 4, 1, std::vector<uint8_t>(4, 0)});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });

    // Layout: new IFD0 where the old one was, its data, the EXIF directory and its data, then
    // the old bytes after the old IFD0.
    uint64_t dataBytes = 0;
    for (const TiffEntry& t : entries)
        if (t.value.size() > 4)
            dataBytes += t.value.size() + (t.value.size() & 1);
    const uint64_t exifStart = ifd + 2 + 12 * total + 4 + dataBytes;
    const uint64_t exifBytes = 2 + 12 * ExifEntryCount(info, false) + 4 + 8 * 3 + 40;
    const uint64_t newEnd = exifStart + exifBytes;
    if (newEnd + (size - oldEnd) > 0xFFFFFFFFull)
        return false;
    const int64_t shift = (int64_t)newEnd - (int64_t)oldEnd;

    TiffDirectory w(be, (uint32_t)ifd, total, true);
    for (TiffEntry& t : entries) {
        if (t.tag == 34665) {
            std::vector<uint8_t> v;
            w.Put32(v, (uint32_t)exifStart);
            t.value = v;
        } else if ((t.tag == 273 || t.tag == 324) && (t.type == 4 || t.type == 3)) {
            // Strip and tile offsets into the bytes that move keep pointing at their data.
            const size_t unit = t.type == 4 ? 4 : 2;
            for (size_t k = 0; k + unit <= t.value.size(); k += unit) {
                uint32_t v = unit == 4 ? (be ? (t.value[k] << 24 | t.value[k + 1] << 16 | t.value[k + 2] << 8 | t.value[k + 3])
                                             : (t.value[k] | t.value[k + 1] << 8 | t.value[k + 2] << 16 | (uint32_t)t.value[k + 3] << 24))
                                       : (be ? (t.value[k] << 8 | t.value[k + 1]) : (t.value[k] | t.value[k + 1] << 8));
                if (v < oldEnd)
                    continue;
                const uint64_t moved = (uint64_t)((int64_t)v + shift);
                if (unit == 2 && moved > 0xFFFF)
                    return false;
                std::vector<uint8_t> nv;
                if (unit == 4)
                    w.Put32(nv, (uint32_t)moved);
                else
                    w.Put16(nv, (uint16_t)moved);
                std::copy(nv.begin(), nv.end(), t.value.begin() + k);
            }
        }
        w.Entry(t.tag, t.type, t.count, t.value.data(), t.value.size());
    }
    if (w.End() != exifStart)
        return false;
    TiffDirectory exif(be, (uint32_t)exifStart, ExifEntryCount(info, false), true);
    WriteExifIfd(exif, info, false);

    out.reserve(size + (size_t)(newEnd - oldEnd) + 64);
    out.insert(out.end(), in.begin(), in.begin() + ifd);
    w.AppendTo(out);
    exif.AppendTo(out);
    if (out.size() > newEnd)
        return false;
    out.resize(newEnd, 0);
    out.insert(out.end(), in.begin() + oldEnd, in.end());
    return true;
}

bool WriteMetadata(const wxString& path, const ExifInfo& info, int format, bool* embedded)
{
    if (embedded)
        *embedded = false;
    const std::string src = NativePath(path);
    std::vector<uint8_t> in, out;
    if (!ReadWholeFile(src, in))
        return false;
    SafeWrite w(src);
    if (!w.Open())
        return false;
    const bool ok = format == kMetadataJpeg ? RewriteJpeg(in, BuildJpegExifBlock(info), out)
                                            : RewriteTiff(in, info, out);
    if (ok && w.Write(out.data(), out.size()) && w.Commit() && embedded)
        *embedded = true;
    return true;
}

PictureFormat PictureFormatOf(const wxString& path, ExtensionMatch match)
{
    const wxString name = path.AfterLast('/');
    if (name.Find('.') == wxNOT_FOUND)
        return PictureFormat::Unknown;
    const wxString e = name.AfterLast('.');
    if (match == ExtensionMatch::Exact)
        return e == "jpg" ? PictureFormat::Jpeg
               : e == "tif" ? PictureFormat::Tiff
               : e == "bmp" ? PictureFormat::Bmp
               : e == "png" ? PictureFormat::Png
               : e == "exr" ? PictureFormat::Exr
               : e == "hdr" ? PictureFormat::Hdr
                            : PictureFormat::Unknown;
    const wxString l = e.Lower();
    if (l == "jpg" || l == "jpeg")
        return PictureFormat::Jpeg;
    if (l == "tif" || l == "tiff")
        return PictureFormat::Tiff;
    if (l == "bmp")
        return PictureFormat::Bmp;
    if (l == "png")
        return PictureFormat::Png;
    if (l == "exr")
        return PictureFormat::Exr;
    if (l == "hdr")
        return PictureFormat::Hdr;
    return PictureFormat::Unknown;
}

bool CheckSaveTarget(const wxString& path, std::string& native, wxString& error)
{
    wxFileName target(path);
    target.MakeAbsolute();
    if (!wxFileName::DirExists(target.GetPath())) {
        error = "no such directory: " + target.GetPath();
        return false;
    }
    if (wxFileName::DirExists(target.GetFullPath())) {
        error = "is a directory";
        return false;
    }
    native = NativePath(target.GetFullPath());
    return true;
}

namespace {
// The strip encoder writes the stream of a plain picture; a density or a mask the toolkit would
// act on, or a library that codes differently, leaves the picture to the toolkit.
bool StripsEncodeAsToolkit(const wxImage& pic)
{
    for (const char* name : {wxIMAGE_OPTION_RESOLUTION, wxIMAGE_OPTION_RESOLUTIONX, wxIMAGE_OPTION_RESOLUTIONY,
                             wxIMAGE_OPTION_RESOLUTIONUNIT})
        if (pic.HasOption(name))
            return false;
    return !pic.HasMask() && !pic.HasAlpha() && JpegStripsMatchToolkit();
}

// The toolkit's encoder writing straight into the file being made, for a format whose bytes go
// to the file as they come (BMP): through memory, a picture's BMP was held twice more (the
// stream, and its copy), 200 MB for 36 megapixels beside the picture itself.
class SafeWriteStream : public wxOutputStream {
public:
    explicit SafeWriteStream(SafeWrite& to) : to(to) {}

protected:
    size_t OnSysWrite(const void* data, size_t size) override
    {
        if (!to.Write(data, size)) {
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return 0;
        }
        written += (wxFileOffset)size;
        return size;
    }
    wxFileOffset OnSysTell() const override { return written; }

private:
    SafeWrite& to;
    wxFileOffset written = 0;
};

// The file made beside `native` and renamed over the target: `produce` puts the bytes into the
// open file and returns false for a picture it could not encode. On failure the outcome names
// the step, and nothing is left beside the target.
SaveOutcome WriteBeside(const std::string& native, const std::function<bool(SafeWrite&)>& produce, SaveOutcome r)
{
    SafeWrite w(native);
    if (!w.Open()) {
        r.metadata = false;
        r.error = wxString("cannot create a file beside it: ") + std::strerror(w.Error());
        return r;
    }
    const bool encoded = produce(w);
    if (w.Error() != 0 || (encoded && !w.Commit())) {
        r.metadata = false;
        r.error = wxString("the file could not be written: ") + std::strerror(w.Error());
        return r;
    }
    if (!encoded) {
        r.metadata = false;
        r.error = "the picture could not be encoded";
        return r;
    }
    r.written = true;
    return r;
}
} // namespace

SaveOutcome SavePicture(const wxImage& picture, const wxString& path, PictureFormat format,
                        int quality, const ExifInfo* info)
{
    SaveOutcome r;
    if (!picture.IsOk() || picture.GetWidth() <= 0) {
        r.error = "no picture to save";
        return r;
    }
    if (!SavesAsPicture(format)) {
        r.error = "unknown picture format";
        return r;
    }
    std::string native;
    if (!CheckSaveTarget(path, native, r.error))
        return r;
    // The encoder's bytes (with the metadata put in) are written beside the target under a name
    // of our own and renamed over it only once complete, so a failed save leaves the old file as
    // it was.
    wxImage pic = picture;
    if (pic.HasAlpha()) {
        pic.ClearAlpha();
    } else if (format == PictureFormat::Jpeg && pic.IsOk() && !pic.HasMask()) {
        // Setting the quality on a picture that shares its data would copy all of it first (tens
        // of megabytes on the main thread); a view of the same pixels, given the options the
        // encoder reads, encodes to the same bytes.
        pic = wxImage(picture.GetWidth(), picture.GetHeight(), picture.GetData(), true);
        for (const char* name : {wxIMAGE_OPTION_RESOLUTION, wxIMAGE_OPTION_RESOLUTIONX, wxIMAGE_OPTION_RESOLUTIONY,
                                 wxIMAGE_OPTION_RESOLUTIONUNIT})
            if (picture.HasOption(name))
                pic.SetOption(name, picture.GetOption(name));
    }
    if (format == PictureFormat::Bmp) {
        // No metadata to put in, so the toolkit's encoder writes straight into the file.
        return WriteBeside(native, [&](SafeWrite& w) {
            wxLogNull quiet;
            SafeWriteStream out(w);
            return pic.SaveFile(out, wxBITMAP_TYPE_BMP);
        }, r);
    }
    // JPEG and TIFF are encoded into memory first: their metadata goes into the encoded bytes.
    wxMemoryOutputStream encoded;
    JpegBytes stripBytes;
    bool saved;
    {
        wxLogNull quiet;
        if (format == PictureFormat::Jpeg && StripsEncodeAsToolkit(pic) &&
            EncodeJpegStrips(pic.GetData(), pic.GetWidth(), pic.GetHeight(), quality, stripBytes)) {
            saved = true;
        } else if (format == PictureFormat::Jpeg) {
            pic.SetOption(wxIMAGE_OPTION_QUALITY, std::clamp(quality, 0, 100));
            saved = pic.SaveFile(encoded, wxBITMAP_TYPE_JPEG);
        } else {
            saved = pic.SaveFile(encoded, wxBITMAP_TYPE_TIFF);
        }
    }
    std::vector<uint8_t> bytes(stripBytes.empty() ? encoded.GetLength() : 0);
    if (stripBytes.empty() && (!saved || bytes.empty() || encoded.CopyTo(bytes.data(), bytes.size()) != bytes.size()))
        saved = false;
    const uint8_t* data = stripBytes.empty() ? bytes.data() : stripBytes.data();
    const size_t size = stripBytes.empty() ? bytes.size() : stripBytes.size();
    if (!saved || size == 0) {
        r.error = "the picture could not be encoded";
        return r;
    }
    // What goes to the file: `head`, then the encoded bytes from `tailFrom` on. A JPEG's metadata
    // goes in before its scan, which is written as it was encoded.
    std::vector<uint8_t> head;
    size_t tailFrom = 0;
    ExifInfo meta = info ? *info : ExifInfo();
    meta.width = pic.GetWidth();
    meta.height = pic.GetHeight();
    if (format == PictureFormat::Jpeg) {
        r.metadata = RewriteJpegHead(data, size, BuildJpegExifBlock(meta), head, tailFrom);
    } else {
        r.metadata = RewriteTiff(bytes, meta, head); // TIFFs come from the toolkit, in `bytes`
        tailFrom = size;
    }
    if (!r.metadata) {
        head.clear();
        tailFrom = 0;
    }
    return WriteBeside(native, [&](SafeWrite& w) {
        if (w.Write(head.data(), head.size())) // a failed write is in w.Error()
            w.Write(data + tailFrom, size - tailFrom);
        return true;
    }, r);
}

ExifInfo ItemExifInfo(const CImageItem& it)
{
    ExifInfo e;
    e.iso = it.iso;
    e.shutter = it.shutter;
    e.aperture = it.aperture;
    e.focalLength = it.focalLength;
    e.width = it.width;
    e.height = it.height;
    e.make = it.make;
    e.model = it.model;
    e.artist = it.owner;
    e.shotTime = it.shotTime;
    return e;
}

ExifInfo ResultExifInfo(const CImageArray& set)
{
    ExifInfo e;
    const int first = set.NextChecked(0, -1);
    if (first < 0)
        return e;
    const CImageItem& f = set[first];
    e = ItemExifInfo(f);
    e.model = f.make + " " + f.model;
    e.description = "Source Images:\n " + FormatSourceLine(f);
    for (int i = set.NextChecked(0, first); i >= 0; i = set.NextChecked(0, i)) {
        const CImageItem& it = set[i];
        if (std::fabs(e.shutter - it.shutter) > 0.0001f)
            e.shutter = 0;
        if (std::fabs(e.aperture - it.aperture) > 0.0001f)
            e.aperture = 0;
        if (std::fabs(e.focalLength - it.focalLength) > 0.0001f)
            e.focalLength = 0;
        if (std::fabs(e.iso - it.iso) > 0.0001f)
            e.iso = 0;
        e.description += FormatSourceLine(it);
    }
    e.description += "Processing:\n ";
    e.description += "Brixel " BRIXEL_VERSION " (" + set.resultOperator + ")   ";
    return e;
}
