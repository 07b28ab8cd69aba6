// LibRaw behind the call record: identify (shot data and size) and develop to a 16-bit sRGB
// plane with a fixed set of decoder settings.
#include "imagestore/RawDecoder.h"

#include "core/CalibratedResponse.h"

#include <libraw/libraw.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

namespace {
int g_whiteBalance = 1;

void CopyText(char (&to)[64], const char* from)
{
    std::snprintf(to, sizeof to, "%s", from ? from : "");
}

// LibRaw turns the EXIF date into seconds through mktime, i.e. in the process's zone. Undo that
// so the value is the camera's clock reading taken as UTC, without touching TZ.
int64_t ClockReadingAsUtc(time_t local)
{
    if (local <= 0)
        return 0;
    struct tm fields;
    if (!localtime_r(&local, &fields))
        return 0;
    return (int64_t)timegm(&fields);
}

void CopyMetadata(const LibRaw& raw, RawDecodeCall& c)
{
    const libraw_data_t& d = raw.imgdata;
    c.iso = d.other.iso_speed;
    c.shutter = d.other.shutter;
    c.aperture = d.other.aperture;
    c.focalLength = d.other.focal_len;
    CopyText(c.make, d.idata.make);
    CopyText(c.model, d.idata.model);
    CopyText(c.owner, d.other.artist);
    c.timestamp = ClockReadingAsUtc(d.other.timestamp);
}

void ApplyDecodeSettings(LibRaw& raw, int whiteBalance)
{
    libraw_output_params_t& p = raw.imgdata.params;
    p.output_bps = 16;
    p.half_size = 0;
    p.no_auto_bright = 1;
    p.output_color = 1; // sRGB
    p.highlight = 0;    // clip
    p.gamm[0] = kRawGammaPower;
    p.gamm[1] = kRawToeSlope;
    // One mode per decode: the flags of the other mode are cleared explicitly.
    p.use_camera_wb = whiteBalance == 1 ? 1 : 0;
    p.use_auto_wb = whiteBalance == 1 ? 0 : 1;
    p.use_camera_matrix = 0;
    p.output_tiff = 0;
    p.user_flip = -1;
}

int AskCancelled(void* data, enum LibRaw_progress, int, int)
{
    return (*static_cast<const std::function<bool()>*>(data))() ? 1 : 0;
}
} // namespace

void SetRawWhiteBalance(int mode) { g_whiteBalance = mode; }
int RawWhiteBalance() { return g_whiteBalance; }

size_t PlaneBytes(int64_t w, int64_t h)
{
    // The decoder's sizes are 16-bit; anything beyond is a lying header.
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535)
        return 0;
    // Keep well inside size_t and ptrdiff_t, whatever a header claims.
    const uint64_t limit = (uint64_t)std::numeric_limits<ptrdiff_t>::max() / 8;
    if ((uint64_t)w > limit / (uint64_t)h)
        return 0;
    const uint64_t pixels = (uint64_t)w * (uint64_t)h;
    if (pixels > limit / 6)
        return 0;
    return (size_t)(pixels * 6);
}

bool DecodeRaw(RawDecodeCall& c)
{
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK |
                                        LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    if (c.mode == RawDecodeMode::Decode)
        ApplyDecodeSettings(*raw, c.whiteBalance);
    if (c.mode == RawDecodeMode::Decode && c.cancelled)
        raw->set_progress_handler(AskCancelled, &c.cancelled);
    if (raw->open_file(c.path.c_str()) != LIBRAW_SUCCESS)
        return false;
    CopyMetadata(*raw, c);

    if (c.mode != RawDecodeMode::Decode) {
        if (raw->adjust_sizes_info_only() != LIBRAW_SUCCESS)
            return false;
        c.width = raw->imgdata.sizes.iwidth;
        c.height = raw->imgdata.sizes.iheight;
        return PlaneBytes(c.width, c.height) != 0;
    }

    if (!c.plane || raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        return false;
    int w = 0, h = 0, colors = 0, bps = 0;
    raw->get_mem_image_format(&w, &h, &colors, &bps);
    const size_t bytes = PlaneBytes(w, h);
    if (!bytes || bps != 16 || (colors != 3 && colors != 1))
        return false;
    bool copied = false;
    try {
        c.plane->Reset(w, h, 3);
        if (colors == 3) {
            copied = raw->copy_mem_image(c.plane->data(), w * 6, 0) == LIBRAW_SUCCESS;
        } else {
            // Monochrome sensors develop to one channel: spread it over R, G and B.
            Plane16 grey(w, h);
            copied = raw->copy_mem_image(grey.data(), w * 2, 0) == LIBRAW_SUCCESS;
            uint16_t* o = c.plane->data();
            for (size_t i = 0; copied && i < grey.size(); ++i, o += 3)
                o[0] = o[1] = o[2] = grey[i];
        }
    } catch (const std::bad_alloc&) {
        copied = false;
    }
    if (!copied) {
        c.plane->Release();
        return false;
    }
    c.width = w;
    c.height = h;
    return true;
}
