// EXIF shot data of JPEG and TIFF files through exiv2, reduced to the values the RAW decoder's
// own parser reports for RAW files, so that both kinds of input read alike.
#include "imagestore/ShotData.h"

#include <exiv2/exiv2.hpp>

#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <strings.h>

namespace {
std::string Trim(std::string s)
{
    size_t b = 0, e = s.size();
    while (b < e && (std::isspace((unsigned char)s[b]) || s[b] == 0))
        ++b;
    while (e > b && (std::isspace((unsigned char)s[e - 1]) || s[e - 1] == 0))
        --e;
    return s.substr(b, e - b);
}

// Texts are bounded like the decoder's 64-byte fields.
std::string Bounded(std::string s)
{
    if (s.size() > 63)
        s.resize(63);
    return s;
}

const Exiv2::Exifdatum* Find(const Exiv2::ExifData& exif, const char* key)
{
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0)
        return nullptr;
    return &*it;
}

float Number(const Exiv2::ExifData& exif, const char* key)
{
    const Exiv2::Exifdatum* d = Find(exif, key);
    if (!d)
        return 0;
    float v = d->toFloat(0);
    return std::isfinite(v) ? v : 0.0f;
}

std::string Text(const Exiv2::ExifData& exif, const char* key)
{
    const Exiv2::Exifdatum* d = Find(exif, key);
    return d ? Bounded(Trim(d->toString())) : std::string();
}

// Serialises the XMP toolkit's namespace registrations, which exiv2 makes while decoding a
// packet; exiv2 takes and releases it through the lock function handed to its parser.
std::mutex g_xmpLock;

// Reading the metadata decodes any XMP packet too, and the toolkit's parse registers the
// packet's namespaces outside that lock: two threads meeting a namespace new to the process make
// the read throw or worse. We only want the EXIF, so whole reads go one at a time (they take a
// fraction of the picture's decoding, which stays parallel).
std::mutex g_readLock;

void LockXmp(void* data, bool lock)
{
    std::mutex* m = static_cast<std::mutex*>(data);
    if (lock)
        m->lock();
    else
        m->unlock();
}
} // namespace

void InitShotDataReader()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(LockXmp, &g_xmpLock);
    });
}

int64_t ParseExifDate(const std::string& text)
{
    int Y, M, D, h, m, s;
    if (text.size() < 19 || std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &Y, &M, &D, &h, &m, &s) != 6)
        return 0;
    if (Y < 1970 || M < 1 || M > 12 || D < 1 || D > 31 || h < 0 || h > 23 || m < 0 || m > 59 ||
        s < 0 || s > 60)
        return 0;
    struct tm t = {};
    t.tm_year = Y - 1900;
    t.tm_mon = M - 1;
    t.tm_mday = D;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    time_t v = timegm(&t);
    return v > 0 ? (int64_t)v : 0;
}

void NormaliseCameraNames(std::string& make, std::string& model)
{
    static const char* const corp[] = {
        "AgfaPhoto", "Canon",  "Casio",   "Epson",   "Fujifilm", "Mamiya",   "Minolta",
        "Motorola",  "Kodak",  "Konica",  "Leica",   "Nikon",    "Nokia",    "Olympus",
        "Ricoh",     "Pentax", "Phase One", "Samsung", "Sigma",  "Sinar",    "Sony",
        "Panasonic", "Hasselblad", "DJI", "Apple",   "Google",   "Huawei",   "Xiaomi"};
    make = Trim(make);
    model = Trim(model);
    for (const char* c : corp)
        if (strcasestr(make.c_str(), c)) {
            make = c;
            break;
        }
    if (!make.empty() && model.size() > make.size() &&
        strncasecmp(model.c_str(), make.c_str(), make.size()) == 0 && model[make.size()] == ' ')
        model = Trim(model.substr(make.size() + 1));
}

namespace {
template <class Open>
bool ReadShotDataFrom(Open open, ShotData& out)
{
    out = ShotData();
    // A front end that forgot the set-up on its main thread still gets it before the first
    // exiv2 call; the once-flag makes the later callers wait for it to finish.
    InitShotDataReader();
    std::lock_guard<std::mutex> oneAtATime(g_readLock);
    try {
        auto image = open();
        if (!image.get())
            return false;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty())
            return false;

        out.shutter = Number(exif, "Exif.Photo.ExposureTime");
        if (out.shutter <= 0) {
            // APEX Tv: t = 2^-Tv, as the decoder's parser falls back to it.
            float tv = Number(exif, "Exif.Photo.ShutterSpeedValue");
            if (tv != 0 && std::fabs(tv) < 64)
                out.shutter = std::pow(2.0f, -tv);
        }
        out.aperture = Number(exif, "Exif.Photo.FNumber");
        if (out.aperture <= 0) {
            float av = Number(exif, "Exif.Photo.ApertureValue");
            if (av > 0 && av < 64)
                out.aperture = std::pow(2.0f, av / 2.0f);
        }
        out.iso = Number(exif, "Exif.Photo.ISOSpeedRatings");
        if (out.iso <= 0) {
            // Some compact cameras keep the ISO speed in their maker notes only.
            auto it = Exiv2::isoSpeed(exif);
            if (it != exif.end() && it->count() > 0) {
                const float v = it->toFloat(0);
                out.iso = std::isfinite(v) && v > 0 && v < 1e7f ? v : 0.0f;
            }
        }
        out.focalLength = Number(exif, "Exif.Photo.FocalLength");
        if (const float o = Number(exif, "Exif.Image.Orientation"); o >= 1 && o <= 8)
            out.orientation = (int)o;
        if (out.shutter < 0)
            out.shutter = 0;
        if (out.aperture < 0)
            out.aperture = 0;
        if (out.iso < 0)
            out.iso = 0;
        if (out.focalLength < 0)
            out.focalLength = 0;

        out.make = Text(exif, "Exif.Image.Make");
        out.model = Text(exif, "Exif.Image.Model");
        NormaliseCameraNames(out.make, out.model);
        out.owner = Text(exif, "Exif.Image.Artist");

        for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized",
                                "Exif.Image.DateTime"}) {
            out.timestamp = ParseExifDate(Text(exif, key));
            if (out.timestamp)
                break;
        }
        return true;
    } catch (...) {
        // Hostile files make exiv2 throw: such a file simply has no shot data.
        out = ShotData();
        return false;
    }
}
} // namespace

bool ReadShotData(const std::string& path, ShotData& out)
{
    return ReadShotDataFrom([&] { return Exiv2::ImageFactory::open(path); }, out);
}

bool ReadShotData(const uint8_t* data, size_t size, ShotData& out)
{
    if (!data || size == 0 || size > (size_t)std::numeric_limits<long>::max()) {
        out = ShotData();
        return false;
    }
    return ReadShotDataFrom([&] { return Exiv2::ImageFactory::open(data, (long)size); }, out);
}
