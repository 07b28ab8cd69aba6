// A strip of the picture is compressed by a libjpeg compressor of its own, whose transform,
// downsampling and quantisation are the library's own code, so every coefficient is the one the
// whole-picture encoder makes (strips start on 16-row boundaries, where 4:2:0 MCU rows start,
// and nothing in the default pipeline looks across them). Only the Huffman coding is ours: the
// strip's MCUs go to our coder instead of the library's, which cannot start in mid-stream.
// A baseline scan is one bit string whose only link between MCUs is the DC prediction, so each
// strip first learns it from the last MCU of the row above, and the strips' bit strings are then
// joined with the byte stuffing applied once, at the join.
#include "imagestore/JpegEncoder.h"

#include "core/ParallelLoop.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jpegint.h>

namespace {

struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void JumpOut(j_common_ptr c)
{
    std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1);
}

void NoMessage(j_common_ptr) {}

// Collects what libjpeg writes: the markers of the header compressor (the strips' own markers
// and trailers are thrown away by the same manager with `keep` false).
struct ByteDest {
    jpeg_destination_mgr pub;
    std::vector<uint8_t> bytes;
    bool keep = true;

    static void Init(j_compress_ptr c)
    {
        ByteDest& d = *reinterpret_cast<ByteDest*>(c->dest);
        d.bytes.resize(4096);
        d.pub.next_output_byte = d.bytes.data();
        d.pub.free_in_buffer = d.bytes.size();
    }
    static boolean Empty(j_compress_ptr c)
    {
        ByteDest& d = *reinterpret_cast<ByteDest*>(c->dest);
        const size_t used = d.keep ? d.bytes.size() : 0;
        if (d.keep)
            d.bytes.resize(2 * d.bytes.size()); // libjpeg's allocation failure path would unwind past us
        d.pub.next_output_byte = d.bytes.data() + used;
        d.pub.free_in_buffer = d.bytes.size() - used;
        return TRUE;
    }
    static void Term(j_compress_ptr) {}
    size_t Used() const { return bytes.size() - pub.free_in_buffer; }

    explicit ByteDest(bool keepBytes) : keep(keepBytes)
    {
        pub.init_destination = Init;
        pub.empty_output_buffer = Empty;
        pub.term_destination = Term;
    }
};

struct CodeTable {
    uint32_t code[256] = {};
    uint8_t size[256] = {};
};

// The code of every symbol from a table's counts and values, as libjpeg derives them.
CodeTable Derive(const JHUFF_TBL& t)
{
    CodeTable d;
    uint8_t sizes[257];
    uint32_t codes[257];
    int p = 0;
    for (int l = 1; l <= 16; ++l)
        for (int i = 0; i < (int)t.bits[l] && p < 256; ++i)
            sizes[p++] = (uint8_t)l;
    sizes[p] = 0;
    const int count = p;
    uint32_t code = 0;
    int si = count ? sizes[0] : 0;
    p = 0;
    while (p < count && sizes[p]) {
        while (p < count && sizes[p] == si)
            codes[p++] = code++;
        code <<= 1;
        ++si;
    }
    for (p = 0; p < count; ++p) {
        d.code[t.huffval[p]] = codes[p];
        d.size[t.huffval[p]] = sizes[p];
    }
    return d;
}

// Bits in the order they are written, not yet stuffed. They go to `bytes` four at a time; Finish
// leaves fewer than 8 in `acc`.
struct BitString {
    std::vector<uint8_t> bytes;
    uint64_t acc = 0;
    int pending = 0; // bits in acc not yet in bytes

    void Put(uint32_t value, int bits) // bits <= 16
    {
        acc = (acc << bits) | (value & ((1u << bits) - 1u));
        pending += bits;
        if (pending >= 32) {
            pending -= 32;
            const uint32_t word = (uint32_t)(acc >> pending);
            const uint8_t b[4] = {(uint8_t)(word >> 24), (uint8_t)(word >> 16), (uint8_t)(word >> 8), (uint8_t)word};
            bytes.insert(bytes.end(), b, b + 4);
        }
    }
    void Finish()
    {
        while (pending >= 8) {
            pending -= 8;
            bytes.push_back((uint8_t)(acc >> pending));
        }
        acc &= (1u << pending) - 1u;
    }
};

struct Tables {
    CodeTable dc[NUM_HUFF_TBLS], ac[NUM_HUFF_TBLS];
};

// One strip's coder: the MCU before the strip only moves the DC predictions on. The
// workers code strips side by side, so each coder has cache lines of its own.
struct alignas(64) StripCoder {
    const Tables* tables = nullptr;
    int dcTable[MAX_COMPS_IN_SCAN] = {}, acTable[MAX_COMPS_IN_SCAN] = {};
    int lastDc[MAX_COMPS_IN_SCAN] = {};
    long long warmUpMcus = 0;
    BitString bits;
    bool failed = false;

    void Block(const JCOEF* block, int ci)
    {
        const CodeTable& dc = tables->dc[dcTable[ci]];
        const CodeTable& ac = tables->ac[acTable[ci]];
        int diff = block[0] - lastDc[ci];
        lastDc[ci] = block[0];
        int magnitude = diff < 0 ? -diff : diff;
        if (diff < 0)
            --diff;
        int nbits = 0;
        while (magnitude) {
            ++nbits;
            magnitude >>= 1;
        }
        bits.Put(dc.code[nbits], dc.size[nbits]);
        if (nbits)
            bits.Put((uint32_t)diff, nbits);
        int run = 0;
        for (int k = 1; k < DCTSIZE2; ++k) {
            int v = block[jpeg_natural_order[k]];
            if (v == 0) {
                ++run;
                continue;
            }
            while (run > 15) {
                bits.Put(ac.code[0xF0], ac.size[0xF0]);
                run -= 16;
            }
            int m = v < 0 ? -v : v;
            if (v < 0)
                --v;
            nbits = 1;
            while (m >>= 1)
                ++nbits;
            const int symbol = (run << 4) + nbits;
            bits.Put(ac.code[symbol], ac.size[symbol]);
            bits.Put((uint32_t)v, nbits);
            run = 0;
        }
        if (run > 0)
            bits.Put(ac.code[0], ac.size[0]);
    }

    static boolean EncodeMcu(j_compress_ptr c, JBLOCKROW* mcu)
    {
        StripCoder& s = *static_cast<StripCoder*>(c->client_data);
        if (s.failed)
            return TRUE;
        try {
            for (int b = 0; b < c->blocks_in_MCU; ++b) {
                const int ci = c->MCU_membership[b];
                if (s.warmUpMcus > 0)
                    s.lastDc[ci] = mcu[b][0][0];
                else
                    s.Block(mcu[b][0], ci);
            }
        } catch (const std::bad_alloc&) {
            s.failed = true; // no exception may cross the library's frames
        }
        if (s.warmUpMcus > 0)
            --s.warmUpMcus;
        return TRUE;
    }
    static void FinishPass(j_compress_ptr) {}
};

void SetUp(jpeg_compress_struct& c, int width, int height, int quality)
{
    c.image_width = (JDIMENSION)width;
    c.image_height = (JDIMENSION)height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
}

// The markers up to the scan data, with the tables the scan uses: a compressor of the whole
// picture writes its headers at its first scanline, before it has coded a single MCU.
bool Header(const unsigned char* rgb, int width, int height, int quality, std::vector<uint8_t>& header,
            Tables& tables, StripCoder& layout)
{
    jpeg_compress_struct c;
    ErrorJump err;
    ByteDest dest(true);
    StripCoder none; // codes nothing: the header is all this compressor is for
    none.warmUpMcus = (long long)1 << 60;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpOut;
    err.pub.output_message = NoMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    c.dest = &dest.pub;
    SetUp(c, width, height, quality);
    jpeg_start_compress(&c, TRUE);
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        if (c.dc_huff_tbl_ptrs[i])
            tables.dc[i] = Derive(*c.dc_huff_tbl_ptrs[i]);
        if (c.ac_huff_tbl_ptrs[i])
            tables.ac[i] = Derive(*c.ac_huff_tbl_ptrs[i]);
    }
    for (int ci = 0; ci < c.comps_in_scan; ++ci) {
        layout.dcTable[ci] = c.cur_comp_info[ci]->dc_tbl_no;
        layout.acTable[ci] = c.cur_comp_info[ci]->ac_tbl_no;
    }
    none.tables = &tables;
    c.client_data = &none;
    c.entropy->encode_mcu = StripCoder::EncodeMcu;
    c.entropy->finish_pass = StripCoder::FinishPass;
    JSAMPROW row = const_cast<JSAMPROW>(rgb);
    jpeg_write_scanlines(&c, &row, 1);
    header.assign(dest.bytes.begin(), dest.bytes.begin() + (long)dest.Used());
    jpeg_destroy_compress(&c);
    return true;
}

// `rows` rows of `width` pixels from `first` on (`stride` bytes apart) through a compressor of
// their own whose MCUs go to `s`; the side of its MCUs in pixels into `mcuSide`. False on an
// error of the library.
bool CompressRows(const unsigned char* first, size_t stride, int width, int rows, int quality, StripCoder& s,
                  int& mcuSide)
{
    jpeg_compress_struct c;
    ErrorJump err;
    ByteDest dest(false);
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpOut;
    err.pub.output_message = NoMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    c.dest = &dest.pub;
    SetUp(c, width, rows, quality);
    jpeg_start_compress(&c, TRUE);
    mcuSide = c.max_h_samp_factor == c.max_v_samp_factor ? c.max_h_samp_factor * DCTSIZE : 0;
    c.client_data = &s;
    c.entropy->encode_mcu = StripCoder::EncodeMcu;
    c.entropy->finish_pass = StripCoder::FinishPass;
    JSAMPROW in[16];
    for (int y = 0; y < rows;) {
        const int n = std::min(16, rows - y);
        for (int i = 0; i < n; ++i)
            in[i] = const_cast<JSAMPROW>(first + stride * (size_t)(y + i));
        y += (int)jpeg_write_scanlines(&c, in, (JDIMENSION)n);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

constexpr int kMcuSide = 16; // 4:2:0, as SetUp's defaults give: strips start on its rows

// The DC predictions at the start of MCU row `mcuRow` (above 0): those the last MCU of the row
// above leaves. Only that MCU is made, by a compressor of the columns from its first on: a block's
// coefficients depend on its own pixels alone, the right edge is padded from the picture's last
// column either way, and the MCU starts on an even column, where the downsampling's rounding
// pattern starts too. A strip used to run its compressor over the whole row above, a sixth of
// a strip's transform work at three strips a worker.
bool WarmUp(const unsigned char* rgb, int width, int mcuRow, int quality, StripCoder& s)
{
    const int x0 = (width - 1) / kMcuSide * kMcuSide;
    const size_t stride = 3 * (size_t)width;
    s.warmUpMcus = (long long)1 << 60; // nothing is coded, the predictions only move on
    int side = 0;
    const bool ok = CompressRows(rgb + stride * (size_t)((mcuRow - 1) * kMcuSide) + 3 * (size_t)x0, stride,
                                 width - x0, kMcuSide, quality, s, side);
    s.warmUpMcus = 0;
    return ok && side == kMcuSide;
}

// The bits of the MCU rows [mcuRow0, mcuRow1) of the picture.
bool Strip(const unsigned char* rgb, int width, int height, int quality, int mcuRow0, int mcuRow1, StripCoder& s)
{
    if (mcuRow0 > 0 && !WarmUp(rgb, width, mcuRow0, quality, s))
        return false;
    const int firstRow = mcuRow0 * kMcuSide;
    const int endRow = std::min(height, mcuRow1 * kMcuSide);
    const size_t stride = 3 * (size_t)width;
    int side = 0;
    if (!CompressRows(rgb + stride * (size_t)firstRow, stride, width, endRow - firstRow, quality, s, side))
        return false;
    try {
        s.bits.Finish();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return !s.failed;
}

// Joins the strips' bit strings into the scan after `header`: strip k's bits start at bit
// offset[k] of the scan, and the scan's byte i is written by the strip in whose bits it starts
// (the last bits of its last byte may come from the strips after it, or be the ones that fill the
// scan's last byte). Each strip's worker counts the 0xFF bytes it must stuff, and then, knowing
// where the stuffed bytes before it end, writes its own: a serial join of the whole scan was the
// longest stretch of one busy core at the end of a run.
template <typename Bytes>
void Join(const std::vector<StripCoder>& coders, const std::vector<uint8_t>& header, Bytes& out)
{
    const size_t n = coders.size();
    std::vector<uint64_t> offset(n + 1, 0);
    for (size_t k = 0; k < n; ++k)
        offset[k + 1] = offset[k] + 8 * (uint64_t)coders[k].bits.bytes.size() + (uint64_t)coders[k].bits.pending;
    const uint64_t totalBits = offset[n];
    std::vector<uint64_t> first(n + 1); // the scan's first byte starting in strip k
    for (size_t k = 0; k < n; ++k)
        first[k] = (offset[k] + 7) / 8;
    first[n] = (totalBits + 7) / 8;

    // Any bit of the scan, ones past its end: for the bytes that reach past their strip.
    auto bitAt = [&](uint64_t pos) -> unsigned {
        if (pos >= totalBits)
            return 1;
        const size_t k = (size_t)(std::upper_bound(offset.begin(), offset.end(), pos) - offset.begin()) - 1;
        const BitString& b = coders[k].bits;
        uint64_t p = pos - offset[k];
        if (p < 8 * (uint64_t)b.bytes.size())
            return (b.bytes[(size_t)(p / 8)] >> (7 - p % 8)) & 1u;
        p -= 8 * (uint64_t)b.bytes.size();
        return (unsigned)(b.acc >> (b.pending - 1 - (int)p)) & 1u;
    };
    // Calls put(byte) for each scan byte that starts in strip k, in order.
    auto forEachByte = [&](size_t k, auto&& put) {
        const std::vector<uint8_t>& b = coders[k].bits.bytes;
        // The strip's bits before its first byte (fewer than 8): a byte of the strip's own whole
        // bytes is one of them, or the end of one and the start of the next.
        const unsigned s = (unsigned)(8 * first[k] - offset[k]);
        const uint64_t count = first[k + 1] - first[k];
        const uint64_t nb = b.size();
        const uint64_t fast = std::min(count, s == 0 ? nb : (nb > 0 ? nb - 1 : 0));
        const uint8_t* src = b.data();
        if (s == 0) {
            for (uint64_t i = 0; i < fast; ++i)
                put(src[i]);
        } else {
            for (uint64_t i = 0; i < fast; ++i)
                put((uint8_t)((src[i] << s) | (src[i + 1] >> (8 - s))));
        }
        for (uint64_t i = fast; i < count; ++i) {
            const uint64_t pos = 8 * (first[k] + i);
            unsigned v = 0;
            for (int bit = 0; bit < 8; ++bit)
                v = (v << 1) | bitAt(pos + (uint64_t)bit);
            put((uint8_t)v);
        }
    };
    std::vector<uint64_t> place(n + 1, 0);
    const int64_t work = (int64_t)first[n] * 4;
    ParallelRows((int)n, [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            uint64_t ff = 0;
            forEachByte((size_t)k, [&](uint8_t v) { ff += v == 0xFF; });
            place[(size_t)k + 1] = first[(size_t)k + 1] - first[(size_t)k] + ff;
        }
    }, work);
    place[0] = header.size();
    for (size_t k = 0; k < n; ++k)
        place[k + 1] += place[k];
    out.resize((size_t)place[n] + 2);
    std::copy(header.begin(), header.end(), out.begin());
    ParallelRows((int)n, [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            uint8_t* o = out.data() + place[(size_t)k];
            forEachByte((size_t)k, [&](uint8_t v) {
                *o++ = v;
                if (v == 0xFF)
                    *o++ = 0;
            });
        }
    }, work);
    out[(size_t)place[n]] = 0xFF;
    out[(size_t)place[n] + 1] = 0xD9;
}

template <typename Bytes>
bool Encode(const unsigned char* rgb, int width, int height, int quality, int strips, Bytes& out)
{
    out.clear();
    if (!rgb || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return false;
    Tables tables;
    StripCoder layout;
    std::vector<uint8_t> header;
    if (!Header(rgb, width, height, quality, header, tables, layout))
        return false;
    const int mcuRows = (height + 15) / 16;
    strips = std::clamp(strips, 1, mcuRows);
    std::vector<StripCoder> coders((size_t)strips, layout);
    std::vector<char> ok((size_t)strips, 0);
    ParallelRows(strips, [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            StripCoder& s = coders[(size_t)k];
            s.tables = &tables;
            s.bits.bytes.reserve((size_t)width * 16 * ((mcuRows + strips - 1) / strips));
            ok[(size_t)k] = Strip(rgb, width, height, quality, (int)((int64_t)mcuRows * k / strips),
                                  (int)((int64_t)mcuRows * (k + 1) / strips), s);
        }
    }, (int64_t)width * height * 40);
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return false;
    Join(coders, header, out);
    return true;
}

template <typename Bytes>
bool EncodeStrips(const unsigned char* rgb, int width, int height, int quality, Bytes& out)
{
    // Six strips a worker: a strip's start costs one MCU and two compressors' set-up, and with
    // three, the strips of the detailed parts of a picture kept one worker coding after the rest.
    const int64_t pixels = (int64_t)width * height;
    const int strips = pixels < (1 << 18) ? 1 : 6 * LoopThreadCount();
    const bool done = Encode(rgb, width, height, std::clamp(quality, 0, 100), strips, out);
    if (!done)
        out.clear();
    return done;
}

} // namespace

bool EncodeJpegStrips(const unsigned char* rgb, int width, int height, int quality, std::vector<uint8_t>& out)
{
    return EncodeStrips(rgb, width, height, quality, out);
}

bool EncodeJpegStrips(const unsigned char* rgb, int width, int height, int quality, JpegBytes& out)
{
    return EncodeStrips(rgb, width, height, quality, out);
}

bool JpegStripsMatchToolkit()
{
    static const bool match = [] {
        // Odd sizes put partial MCUs at both edges; one strip per MCU row joins strips at every
        // bit position; fine noise at full quality makes long codes and 0xFF bytes to stuff.
        const int w = 45, h = 53;
        wxImage pic(w, h, false);
        unsigned char* d = pic.GetData();
        uint32_t seed = 12345;
        for (int i = 0; i < 3 * w * h; ++i) {
            seed = seed * 1103515245u + 12345u;
            d[i] = (unsigned char)(((i / 3) % w) * 5 + (seed >> 24) % 64);
        }
        for (int quality : {90, 100, 10}) {
            wxMemoryOutputStream s;
            wxLogNull quiet;
            pic.SetOption(wxIMAGE_OPTION_QUALITY, quality);
            if (!pic.SaveFile(s, wxBITMAP_TYPE_JPEG))
                return false;
            std::vector<uint8_t> toolkit(s.GetLength()), ours;
            s.CopyTo(toolkit.data(), toolkit.size());
            if (!Encode(d, w, h, quality, (h + 15) / 16, ours) || ours != toolkit)
                return false;
        }
        return true;
    }();
    return match;
}
