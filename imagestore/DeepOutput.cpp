// Deep results and radiance images out (and radiance images back in).
#include "imagestore/DeepOutput.h"

#include "core/FileNames.h"
#include "core/Version.h"
#include "imagestore/IccProfile.h"
#include "imagestore/InputGate.h"
#include "imagestore/RadianceFile.h"
#include "imagestore/SafeWrite.h"
#include "imagestore/TiffDirectory.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <half.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {
const char kSoftware[] = "Brixel " BRIXEL_VERSION;

std::string Utf8(const wxString& s)
{
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

SaveOutcome Failed(const wxString& why)
{
    SaveOutcome r;
    r.error = why;
    return r;
}

bool ReadableRgb(const auto& view) { return view.data() && view.width() > 0 && view.height() > 0 && view.channels() == 3; }

// ---- 16-bit TIFF ----

constexpr size_t kStripTarget = 256 * 1024;

// The bytes before the pixels: header, the picture's directory and its data (the profile among
// them), with strip offsets counted from the end of these bytes. The metadata rewrite of our
// 8-bit TIFF results then adds the shot data, the same tags as there.
std::vector<uint8_t> DeepTiffHead(int w, int h, size_t rowBytes)
{
    const uint32_t rowsPerStrip = (uint32_t)std::max<size_t>(1, kStripTarget / rowBytes);
    const uint32_t strips = (uint32_t)((h + rowsPerStrip - 1) / rowsPerStrip);
    const std::vector<uint8_t>& icc = SrgbIccProfile();
    auto build = [&](uint32_t pixelStart) {
        TiffDirectory d(false, 8, 12, true);
        std::vector<uint8_t> offsets, counts;
        for (uint32_t s = 0; s < strips; ++s) {
            const uint32_t rows = std::min<uint32_t>(rowsPerStrip, (uint32_t)h - s * rowsPerStrip);
            TiffPut32(offsets, pixelStart + (uint32_t)(s * rowsPerStrip * rowBytes), false);
            TiffPut32(counts, (uint32_t)(rows * rowBytes), false);
        }
        d.Long(256, (uint32_t)w);
        d.Long(257, (uint32_t)h);
        d.Shorts(258, {16, 16, 16});
        d.Short(259, 1); // uncompressed: deep results are written often and read once
        d.Short(262, 2); // RGB
        d.Entry(273, kTiffLong, strips, offsets.data(), offsets.size());
        d.Short(277, 3);
        d.Long(278, rowsPerStrip);
        d.Entry(279, kTiffLong, strips, counts.data(), counts.size());
        d.Short(284, 1); // interleaved
        d.Shorts(339, {1, 1, 1}); // unsigned: readers that guess otherwise say so
        d.Entry(34675, kTiffUndefined, (uint32_t)icc.size(), icc.data(), icc.size());
        std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        d.AppendTo(out);
        return out;
    };
    const size_t size = build(0).size();
    return build((uint32_t)size);
}

// Samples in the file's little-endian order.
void LittleEndianSamples(const uint16_t* in, size_t n, std::vector<uint16_t>& out)
{
    out.resize(n);
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(out.data(), in, n * 2);
    else
        for (size_t i = 0; i < n; ++i)
            out[i] = (uint16_t)(in[i] >> 8 | in[i] << 8);
}

SaveOutcome SaveDeepTiff(PlaneView<const uint16_t> rgb, const std::string& target, const ExifInfo* info)
{
    SaveOutcome r;
    const size_t rowBytes = (size_t)rgb.width() * 6;
    // Plain TIFF offsets are 32 bits.
    if ((uint64_t)rowBytes * rgb.height() > 0xFFF00000ull)
        return Failed("the picture is too large for a TIFF file");
    ExifInfo meta = info ? *info : ExifInfo();
    meta.width = rgb.width();
    meta.height = rgb.height();
    std::vector<uint8_t> head;
    if (!RewriteTiff(DeepTiffHead(rgb.width(), rgb.height(), rowBytes), meta, head))
        return Failed("the picture could not be encoded");
    std::vector<uint16_t> rows;
    wxString reason;
    const bool ok = SafeWriteWith(target, [&](SafeWrite& f) {
        if (!f.Write(head.data(), head.size()))
            return false;
        const int band = std::max(1, (int)(kStripTarget * 16 / rowBytes));
        for (int y = 0; y < rgb.height(); y += band) {
            const int n = std::min(band, rgb.height() - y);
            LittleEndianSamples(rgb.Row(y), (size_t)n * rgb.width() * 3, rows);
            if (!f.Write(rows.data(), rows.size() * 2))
                return false;
        }
        return true;
    }, &reason);
    if (!ok)
        return Failed(reason);
    r.written = true;
    r.metadata = true;
    return r;
}

// ---- 16-bit PNG ----

struct PngSink {
    SafeWrite* file;
    bool failed = false;
};

void PngWrite(png_structp png, png_bytep data, png_size_t n)
{
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (!sink->file->Write(data, n)) {
        sink->failed = true;
        png_error(png, "write failed");
    }
}
void PngFlush(png_structp) {}
void PngQuiet(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngNoWarning(png_structp, png_const_charp) {}

// The encoder proper; false when libpng gave up. Kept apart from anything with a destructor,
// as libpng leaves it by longjmp.
bool EncodePng(SafeWrite& f, PlaneView<const uint16_t> rgb, const std::vector<std::string>& texts,
               std::vector<uint8_t>& row)
{
    PngSink sink{&f};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngQuiet, PngNoWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, PngWrite, PngFlush);
    // Sixteen-bit samples compress little: a fast level costs a few percent of size only.
    png_set_compression_level(png, 2);
    png_set_IHDR(png, info, (png_uint_32)rgb.width(), (png_uint_32)rgb.height(), 16, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    std::vector<png_text> text(texts.size() / 2);
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = png_text{};
        text[i].compression = PNG_ITXT_COMPRESSION_NONE;
        text[i].key = const_cast<char*>(texts[2 * i].c_str());
        text[i].text = const_cast<char*>(texts[2 * i + 1].c_str());
        text[i].itxt_length = texts[2 * i + 1].size();
    }
    if (!text.empty())
        png_set_text(png, info, text.data(), (int)text.size());
    png_write_info(png, info);
    for (int y = 0; y < rgb.height(); ++y) {
        const uint16_t* in = rgb.Row(y);
        for (size_t i = 0; i < (size_t)rgb.width() * 3; ++i) {
            row[2 * i] = (uint8_t)(in[i] >> 8); // PNG samples are big-endian
            row[2 * i + 1] = (uint8_t)in[i];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return !sink.failed;
}

SaveOutcome SaveDeepPng(PlaneView<const uint16_t> rgb, const std::string& target, const ExifInfo* info)
{
    std::vector<std::string> texts = {"Software", kSoftware};
    if (info) {
        const std::pair<const char*, const wxString*> fields[] = {{"Description", &info->description},
                                                                  {"Author", &info->artist}};
        for (auto [key, value] : fields)
            if (!value->empty()) {
                texts.push_back(key);
                texts.push_back(Utf8(*value));
            }
    }
    std::vector<uint8_t> row((size_t)rgb.width() * 6);
    wxString reason;
    bool encoded = true;
    const bool ok = SafeWriteWith(target, [&](SafeWrite& f) {
        encoded = EncodePng(f, rgb, texts, row);
        return encoded;
    }, &reason);
    if (!ok)
        return Failed(encoded ? reason : wxString("the picture could not be encoded"));
    SaveOutcome r;
    r.written = true;
    r.metadata = info != nullptr;
    return r;
}

// ---- OpenEXR ----

class MemoryOut : public Imf::OStream {
public:
    MemoryOut() : Imf::OStream("memory") {}
    void write(const char c[], int n) override
    {
        if (at + (size_t)n > bytes.size())
            bytes.resize(at + (size_t)n);
        std::memcpy(bytes.data() + at, c, (size_t)n);
        at += (size_t)n;
    }
    uint64_t tellp() override { return at; }
    void seekp(uint64_t pos) override { at = (size_t)pos; }
    std::vector<char> bytes;

private:
    size_t at = 0;
};

class MemoryIn : public Imf::IStream {
public:
    MemoryIn(const uint8_t* b, size_t n) : Imf::IStream("memory"), bytes(b), size(n) {}
    bool isMemoryMapped() const override { return false; }
    bool read(char c[], int n) override
    {
        if (n < 0 || at > size || (size_t)n > size - at)
            throw std::runtime_error("the file is cut short");
        std::memcpy(c, bytes + at, (size_t)n);
        at += (size_t)n;
        return at < size;
    }
    uint64_t tellg() override { return at; }
    void seekg(uint64_t pos) override { at = pos; }
    void clear() override {}

private:
    const uint8_t* bytes;
    size_t size;
    uint64_t at = 0;
};

// Shot data as the header's texts: EXR has standard names for some, the others take the names
// of their EXIF tags. Values the sources do not share (0) are left out.
void AddShotData(Imf::Header& h, const ExifInfo& in)
{
    auto text = [&](const char* name, const std::string& v) {
        if (!v.empty())
            h.insert(name, Imf::StringAttribute(v));
    };
    auto number = [&](const char* name, float v, const char* format) {
        if (v > 0) {
            char s[32];
            std::snprintf(s, sizeof s, format, (double)v);
            text(name, s);
        }
    };
    text("owner", Utf8(in.artist));
    text("comments", Utf8(in.description));
    if (in.shotTime.IsValid())
        text("capDate", ExifDateText(in.shotTime).substr(0, 19));
    text("Make", Utf8(in.make));
    text("Model", Utf8(in.model));
    number("ExposureTime", in.shutter, "%.6g");
    number("FNumber", in.aperture, "%.2g");
    number("ISOSpeedRatings", in.iso, "%.0f");
    number("FocalLength", in.focalLength, "%.1f");
}

SaveOutcome SaveExr(PlaneView<const float> rgb, const std::string& target, const ExifInfo* info)
{
    MemoryOut out;
    try {
        Imf::Header h(rgb.width(), rgb.height());
        h.compression() = Imf::ZIP_COMPRESSION;
        for (const char* c : {"R", "G", "B"})
            h.channels().insert(c, Imf::Channel(Imf::HALF));
        h.insert("Software", Imf::StringAttribute(kSoftware));
        if (info)
            AddShotData(h, *info);
        // The library writes half floats from half floats only: the rows go through a band.
        Imf::OutputFile file(out, h);
        const int band = 64;
        const size_t xs = 3 * sizeof(half), ys = xs * (size_t)rgb.width();
        std::vector<half> halves((size_t)std::min(band, rgb.height()) * rgb.width() * 3);
        for (int y0 = 0; y0 < rgb.height(); y0 += band) {
            const int n = std::min(band, rgb.height() - y0);
            const float* src = rgb.Row(y0);
            for (size_t i = 0; i < (size_t)n * rgb.width() * 3; ++i)
                halves[i] = half(src[i]);
            char* base = (char*)halves.data() - (ptrdiff_t)y0 * (ptrdiff_t)ys;
            Imf::FrameBuffer fb;
            fb.insert("R", Imf::Slice(Imf::HALF, base, xs, ys));
            fb.insert("G", Imf::Slice(Imf::HALF, base + sizeof(half), xs, ys));
            fb.insert("B", Imf::Slice(Imf::HALF, base + 2 * sizeof(half), xs, ys));
            file.setFrameBuffer(fb);
            file.writePixels(n);
        }
    } catch (const std::exception& e) {
        return Failed(wxString("the picture could not be encoded: ") + e.what());
    }
    wxString reason;
    if (!SafeWriteFile(target, out.bytes.data(), out.bytes.size(), &reason))
        return Failed(reason);
    SaveOutcome r;
    r.written = true;
    r.metadata = info != nullptr;
    return r;
}

bool Refuse(wxString* why, const wxString& text)
{
    if (why)
        *why = text;
    return false;
}

int32_t Le32(const uint8_t* p) { return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24); }

// The headers of an EXR file, walked before the library reads them: it allocates every attribute
// at the size the file gives before reading it, and its line table from the data window. Every
// attribute must fit in the file, and every part's picture must be a size we take, no larger
// than the file could hold.
bool ExrHeadersFit(const uint8_t* b, size_t size, wxString* why)
{
    if (size < 8 || Le32(b) != 20000630)
        return Refuse(why, "not an OpenEXR image");
    const bool multipart = b[5] & 0x10;
    size_t pos = 8;
    auto text = [&]() -> bool { // a name or type: zero-terminated, at most 255 bytes
        const size_t start = pos;
        while (pos < size && b[pos] && pos - start < 256)
            ++pos;
        return pos < size && !b[pos++] && pos - start > 1;
    };
    for (;;) {
        bool window = false;
        while (pos < size && b[pos]) {
            const size_t name = pos;
            if (!text() || !text() || size - pos < 4)
                return Refuse(why, "the image header is cut short");
            const int32_t n = Le32(b + pos);
            pos += 4;
            if (n < 0 || (size_t)n > size - pos)
                return Refuse(why, "an attribute of the image header runs past the end of the file");
            if (std::strcmp((const char*)b + name, "dataWindow") == 0 && n == 16) {
                const int64_t w = (int64_t)Le32(b + pos + 8) - Le32(b + pos) + 1;
                const int64_t h = (int64_t)Le32(b + pos + 12) - Le32(b + pos + 4) + 1;
                const wxString bad = CheckPictureSize(w, h);
                if (!bad.empty())
                    return Refuse(why, bad);
                // No compression of the format packs a pixel's six bytes of half floats into
                // less than a thousandth of a byte, even for a flat picture.
                if ((uint64_t)(w * h) > (uint64_t)size * 1024)
                    return Refuse(why, "the file is too small for the picture its header announces");
                window = true;
            }
            pos += (size_t)n;
        }
        if (pos >= size)
            return Refuse(why, "the image header is cut short");
        ++pos; // the header's end
        if (!window)
            return Refuse(why, "the image header gives no picture size");
        if (!multipart || (pos < size && b[pos] == 0))
            return true;
    }
}
} // namespace

SaveOutcome SaveDeepPicture(PlaneView<const uint16_t> rgb16, const wxString& path, PictureFormat format,
                            const ExifInfo* info)
{
    if (!ReadableRgb(rgb16))
        return Failed("no picture to save");
    if (format != PictureFormat::Tiff && format != PictureFormat::Png)
        return Failed("16-bit pictures are written as TIFF or PNG only");
    SaveOutcome r;
    std::string target;
    if (!CheckSaveTarget(path, target, r.error))
        return r;
    return format == PictureFormat::Tiff ? SaveDeepTiff(rgb16, target, info) : SaveDeepPng(rgb16, target, info);
}

SaveOutcome SaveRadianceImage(PlaneView<const float> rgb, const wxString& path, const ExifInfo* info)
{
    if (!ReadableRgb(rgb))
        return Failed("no radiance image to save");
    const PictureFormat format = PictureFormatOf(path);
    if (format != PictureFormat::Exr && format != PictureFormat::Hdr)
        return Failed("radiance images are written as .exr or .hdr files");
    SaveOutcome r;
    std::string target;
    if (!CheckSaveTarget(path, target, r.error))
        return r;
    if (format == PictureFormat::Exr)
        return SaveExr(rgb, target, info);
    if (!WriteRadianceFile(target, rgb.data(), rgb.width(), rgb.height()))
        return Failed("the file could not be written");
    r.written = true;
    return r;
}

bool DecodeExrImage(const uint8_t* bytes, size_t size, FloatPlane& rgb, wxString* why)
{
    if (!ExrHeadersFit(bytes, size, why))
        return false;
    try {
        MemoryIn in(bytes, size);
        Imf::InputFile file(in);
        const Imath::Box2i dw = file.header().dataWindow();
        const int64_t w = (int64_t)dw.max.x - dw.min.x + 1, h = (int64_t)dw.max.y - dw.min.y + 1;
        if (!CheckPictureSize(w, h).empty() || (uint64_t)(w * h) > (uint64_t)size * 1024)
            return Refuse(why, "the image header gives no usable picture size");
        rgb.Reset((int)w, (int)h, 3);
        rgb.Fill(0.0f);
        const size_t xs = 3 * sizeof(float), ys = xs * (size_t)w;
        // The library addresses the slices by absolute pixel position.
        char* base = (char*)rgb.data() - (int64_t)dw.min.x * (int64_t)xs - (int64_t)dw.min.y * (int64_t)ys;
        Imf::FrameBuffer fb;
        fb.insert("R", Imf::Slice(Imf::FLOAT, base, xs, ys));
        fb.insert("G", Imf::Slice(Imf::FLOAT, base + sizeof(float), xs, ys));
        fb.insert("B", Imf::Slice(Imf::FLOAT, base + 2 * sizeof(float), xs, ys));
        file.setFrameBuffer(fb);
        file.readPixels(dw.min.y, dw.max.y);
    } catch (const std::exception& e) {
        return Refuse(why, wxString("not a readable OpenEXR image: ") + e.what());
    }
    return true;
}

bool LoadRadianceImage(const wxString& path, FloatPlane& rgb, wxString* why)
{
    const PictureFormat format = PictureFormatOf(path);
    if (format != PictureFormat::Exr && format != PictureFormat::Hdr)
        return Refuse(why, "not an .exr or .hdr file");
    const InputGate gate(NativePath(path));
    if (!gate.Ok())
        return Refuse(why, gate.Reason());
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(gate.DecoderPath(), bytes))
        return Refuse(why, "cannot read the file");
    return format == PictureFormat::Exr ? DecodeExrImage(bytes.data(), bytes.size(), rgb, why)
                                        : DecodeRadianceFile(bytes.data(), bytes.size(), rgb, why);
}
