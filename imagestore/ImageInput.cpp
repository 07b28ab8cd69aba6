// Reading photographs into items: JPEG, 8-bit TIFF and BMP through the toolkit, camera RAW
// through the decoder bridge, 16-bit TIFF and PNG through their libraries into a 16-bit plane;
// shot data from the decoder's identify pass or the file's EXIF.
#include "imagestore/ImageItem.h"

#include "core/FileNames.h"
#include "core/ThLoop.h"
#include "core/ToolkitChecks.h"
#include "imagestore/DeepInput.h"
#include "imagestore/ImageOutput.h"
#include "imagestore/InputGate.h"
#include "imagestore/JpegDecoder.h"
#include "imagestore/RawDecoder.h"
#include "imagestore/ShotData.h"
#include "imagestore/TempFile.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>

namespace {
wxString FromDecoderText(const char* s)
{
    // The decoder's texts are in the C library's multibyte set; fall back to Latin-1 so that a
    // byte sequence that is not valid there still shows instead of vanishing.
    wxString t(s, wxConvLibc);
    if (t.empty() && s[0])
        t = wxString(s, wxConvISO8859_1);
    return t;
}

void CopyDecoderOutputs(CImageItem& item, const RawDecodeCall& c)
{
    item.iso = c.iso;
    item.shutter = c.shutter;
    item.aperture = c.aperture;
    item.focalLength = c.focalLength;
    item.width = c.width;
    item.height = c.height;
    item.make = FromDecoderText(c.make);
    item.model = FromDecoderText(c.model);
    item.owner = FromDecoderText(c.owner);
    item.shotTime = wxDateTime(wxLongLong(c.timestamp) * 1000);
}

void CopyText(char (&to)[64], const std::string& from)
{
    std::snprintf(to, sizeof to, "%s", from.c_str());
}

// The identify pass: the decoder for RAW files; for other files the EXIF through our reader,
// so that a JPEG whose EXIF follows a JFIF segment still yields its shot data.
bool IdentifyPass(const std::string& path, RawDecodeCall& c)
{
    c.mode = RawDecodeMode::Identify;
    c.path = path;
    const bool raw = DecodeRaw(c);
    if (!raw) {
        RawDecodeCall blank; // an identify call, as the decoder found nothing
        blank.path = c.path;
        c = std::move(blank);
        ShotData s;
        if (ReadShotData(c.path, s)) {
            c.iso = s.iso;
            c.shutter = s.shutter;
            c.aperture = s.aperture;
            c.focalLength = s.focalLength;
            CopyText(c.make, s.make);
            CopyText(c.model, s.model);
            CopyText(c.owner, s.owner);
            c.timestamp = s.timestamp;
        }
    }
    return raw;
}

// True when the last scan of a JPEG stream has no end-of-image marker after it: the file was
// cut short, and the decoder filled the rest of the picture in. Inside a scan 0xFF is always
// followed by 0 or a restart marker, so a 0xFF 0xD9 after the last 0xFF 0xDA is the real end.
// The file's bytes, read straight into a buffer of the size the gate found (grown only if the
// file grew since).
std::vector<unsigned char> WholeFile(const std::string& path, int64_t expectedSize)
{
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    bytes.resize((size_t)std::max<int64_t>(expectedSize, 0) + 1);
    size_t have = 0, n;
    while ((n = std::fread(bytes.data() + have, 1, bytes.size() - have, f)) > 0) {
        have += n;
        if (have == bytes.size())
            bytes.resize(2 * bytes.size());
    }
    std::fclose(f);
    bytes.resize(have);
    return bytes;
}

bool JpegEndMissing(const std::vector<unsigned char>& bytes)
{
    size_t lastScan = 0;
    bool endAfterScan = false;
    // From one 0xFF to the next: a byte-wise walk over a photograph's megabytes was a serial
    // stretch in front of every decode.
    const unsigned char* b = bytes.data();
    const size_t n = bytes.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        const void* ff = std::memchr(b + i, 0xFF, n - 1 - i);
        if (!ff)
            break;
        i = (size_t)(static_cast<const unsigned char*>(ff) - b);
        if (b[i + 1] == 0xDA) {
            lastScan = i + 1;
            endAfterScan = false;
        } else if (b[i + 1] == 0xD9 && lastScan) {
            endAfterScan = true;
        }
    }
    return lastScan && !endAfterScan;
}

// Only the formats whose header the gate has checked reach the toolkit, each by its own
// decoder: letting the toolkit guess would hand it formats whose sizes nobody checked.
// A JPEG in `decodeBands` bands when that is worth it and the file is whole; the toolkit's
// loader otherwise, and for whatever the bands decline.
bool LoadThroughToolkit(CImageItem& item, const InputGate& gate, int decodeBands = 1)
{
    bool endMissing = false;
    if (gate.Kind() == HeaderKind::Jpeg) {
        const std::vector<unsigned char> bytes = WholeFile(gate.DecoderPath(), gate.FileSize());
        endMissing = JpegEndMissing(bytes);
        wxImage img;
        if (decodeBands > 1 && !endMissing && DecodeJpegBands(bytes.data(), bytes.size(), decodeBands, img)) {
            item.image = img;
            item.width = img.GetWidth();
            item.height = img.GetHeight();
            item.hasPlane = false;
            return true;
        }
    }
    wxBitmapType type;
    switch (gate.Kind()) {
    case HeaderKind::Jpeg: type = wxBITMAP_TYPE_JPEG; break;
    case HeaderKind::Png: type = wxBITMAP_TYPE_PNG; break;
    case HeaderKind::Bmp: type = wxBITMAP_TYPE_BMP; break;
    case HeaderKind::Tiff: type = wxBITMAP_TYPE_TIFF; break;
    default:
        item.loadError = "not a readable picture";
        return false;
    }
    wxLogNull quiet;
    wxImage img;
    const unsigned checks = ToolkitChecksFailedOnThisThread();
    const bool loaded = img.LoadFile(PathFromNative(gate.DecoderPath()), type, 0) && img.IsOk();
    if (!loaded || ToolkitChecksFailedOnThisThread() != checks) {
        item.loadError = "not a readable picture";
        return false;
    }
    if (endMissing)
        item.loadWarning = "truncated: the end of the picture is missing and was filled in";
    if (img.HasAlpha())
        img.ClearAlpha();
    if (img.HasMask())
        img.SetMask(false);
    item.image = img;
    item.width = img.GetWidth();
    item.height = img.GetHeight();
    item.hasPlane = false;
    return true;
}
} // namespace

bool CImageItem::LoadImage(const wxString& p, bool makeDisplayImage, const ProgressSink* progress, int decodeBands)
{
    bool ok = false;
    // A 36 MP JPEG or a RAW file takes seconds; the windows must not freeze for that long.
    RunWhileWaiting([&] { ok = Decode(p, makeDisplayImage, progress, decodeBands); });
    return ok;
}

bool CImageItem::Decode(const wxString& p, bool makeDisplayImage, const ProgressSink* progress, int decodeBands)
{
    path = p;
    fileName = p.AfterLast('/');
    iso = shutter = aperture = focalLength = 0;
    loadError.clear();
    loadWarning.clear();

    const InputGate gate(NativePath(p));
    if (!gate.Ok()) {
        loadError = gate.Reason();
        return false;
    }

    const PictureFormat format = PictureFormatOf(fileName);
    if (format == PictureFormat::Bmp)
        return LoadThroughToolkit(*this, gate) ;

    // The decoders that can stop inside a file ask this.
    std::function<bool()> cancelled;
    if (progress)
        cancelled = [progress] { return progress->Cancelled(); };

    // PNG carries no shot data for us: its exposure comes from its brightness.
    DeepPicture deep;
    if (gate.Kind() == HeaderKind::Png) {
        if (ReadPng(gate.DecoderPath(), gate.FileSize(), deep, cancelled) != DeepRead::Read) {
            loadError = deep.error;
            return false;
        }
        return KeepPlane(deep.plane, makeDisplayImage);
    }

    RawDecodeCall call;
    call.whiteBalance = RawWhiteBalance();
    const bool raw = IdentifyPass(gate.DecoderPath(), call);
    CopyDecoderOutputs(*this, call);

    if (format == PictureFormat::Jpeg || !raw) {
        // A TIFF of 16-bit samples keeps them; any other goes to the toolkit as it always has.
        if (format != PictureFormat::Jpeg && gate.Kind() == HeaderKind::Tiff) {
            switch (ReadDeepTiff(gate.DecoderPath(), gate.FileSize(), deep, cancelled)) {
            case DeepRead::Read: return KeepPlane(deep.plane, makeDisplayImage);
            case DeepRead::Failed: loadError = deep.error; return false;
            case DeepRead::NotDeep: break;
            }
        }
        return LoadThroughToolkit(*this, gate, decodeBands);
    }

    // A RAW picture: develop it; the plane lives in memory only until it is in the store.
    Plane16 plane;
    loadError = CheckPictureSize(width, height);
    if (!loadError.empty())
        return false;
    if (!PlaneBytes(width, height)) {
        loadError = "not a readable picture";
        return false;
    }
    call.mode = RawDecodeMode::Decode;
    call.whiteBalance = RawWhiteBalance();
    call.plane = &plane;
    call.cancelled = cancelled;
    const bool decoded = DecodeRaw(call);
    if (progress && progress->Cancelled()) {
        loadError = "cancelled";
        return false;
    }
    if (decoded)
        CopyDecoderOutputs(*this, call);
    if (!decoded || plane.width() != width || plane.height() != height) {
        loadError = "not a readable picture";
        return false;
    }
    return KeepPlane(plane, makeDisplayImage);
}

bool CImageItem::KeepPlane(Plane16& plane, bool makeDisplayImage)
{
    width = plane.width();
    height = plane.height();
    if (makeDisplayImage)
        MakeDisplayImage(plane.View());
    TempStore().WritePlane(plane, planeFile);
    hasPlane = true;
    plane.Release();
    return true;
}

void CImageItem::MakeDisplayImage(PlaneView<const uint16_t> plane)
{
    if (image.IsOk())
        image.Destroy();
    image.Create(plane.width(), plane.height(), true);
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(65536);
        const float d = 256.0f / 65535.0f;
        for (int v = 0; v < 65536; ++v) {
            const float x = (float)v * d;
            const int i = (int)x;
            t[v] = (unsigned char)(i > 255 ? 255 : i);
        }
        return t;
    }();
    unsigned char* out = image.GetData();
    const size_t n = plane.size();
    for (size_t i = 0; i < n; ++i)
        out[i] = table[plane[i]];
}
