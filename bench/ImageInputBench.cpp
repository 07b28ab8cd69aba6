// RAW input split into the decoder's share and ours (display table, store write), the JPEG
// metadata rewrite, on a synthetic DNG and, when present, the real RAW files; JPEG decoding and
// encoding of a 12-megapixel photograph, the toolkit's against ours in bands and strips.
#include "core/ThLoop.h"
#include "imagestore/DngWriter.h"
#include "imagestore/ImageItem.h"
#include "imagestore/ImageOutput.h"
#include "imagestore/JpegDecoder.h"
#include "imagestore/JpegEncoder.h"
#include "imagestore/RawDecoder.h"
#include "imagestore/TempFile.h"

#include "bench/BenchSetup.h"
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
std::string g_dng;

// The real files: $BRIXEL_TESTDATA, or ../shared/testdata beside the source tree.
std::string RawPath(int which)
{
    static const char* real[] = {"raw/magiclantern_canon550d_colorchart_dng/colorchart.dng",
                                 "raw/blackmagic_pocket4k_dng/Blackmagic.dng"};
    if (which == 0)
        return g_dng;
    const char* env = std::getenv("BRIXEL_TESTDATA");
    const std::filesystem::path data = env ? std::filesystem::path(env)
                                           : std::filesystem::path(__FILE__).parent_path() / "../../shared/testdata";
    return (data / real[which - 1]).lexically_normal().string();
}

void BM_LibRawDevelop(benchmark::State& st)
{
    const std::string path = RawPath((int)st.range(0));
    if (!std::filesystem::exists(path)) {
        st.SkipWithError("file not present");
        return;
    }
    Plane16 plane;
    for (auto _ : st) {
        RawDecodeCall c;
        c.mode = RawDecodeMode::Decode;
        c.path = path;
        c.plane = &plane;
        benchmark::DoNotOptimize(DecodeRaw(c));
    }
    st.SetLabel(path.substr(path.rfind('/') + 1));
}

void BM_OurRawWork(benchmark::State& st)
{
    const std::string path = RawPath((int)st.range(0));
    if (!std::filesystem::exists(path)) {
        st.SkipWithError("file not present");
        return;
    }
    Plane16 plane;
    RawDecodeCall c;
    c.mode = RawDecodeMode::Decode;
    c.path = path;
    c.plane = &plane;
    if (!DecodeRaw(c)) {
        st.SkipWithError("does not decode");
        return;
    }
    CImageItem it;
    it.width = c.width;
    it.height = c.height;
    for (auto _ : st) {
        it.MakeDisplayImage(plane.View());
        TempStore().WriteRGB16(plane.data(), (int64_t)c.width * c.height, it.planeFile);
    }
    TempStore().Release(it.planeFile);
    st.SetLabel(path.substr(path.rfind('/') + 1));
}

void BM_JpegMetadataRewrite(benchmark::State& st)
{
    wxImage img(4000, 3000);
    unsigned char* d = img.GetData();
    for (size_t i = 0; i < (size_t)4000 * 3000 * 3; ++i)
        d[i] = (unsigned char)(i * 2654435761u >> 24);
    wxMemoryOutputStream m;
    img.SaveFile(m, wxBITMAP_TYPE_JPEG);
    std::vector<uint8_t> in(m.GetLength()), out;
    m.CopyTo(in.data(), in.size());
    const std::vector<uint8_t> block = BuildJpegExifBlock(ExifInfo());
    for (auto _ : st)
        benchmark::DoNotOptimize(RewriteJpeg(in, block, out));
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
    st.SetLabel(std::to_string(in.size() / 1024) + " KB");
}
// The 12-megapixel night photograph (or a synthetic picture of its size without the photographs)
// as JPEG bytes and as pixels.
struct JpegCase {
    std::vector<uint8_t> bytes;
    wxImage pixels;
};
const JpegCase& Photo12()
{
    static const JpegCase c = [] {
        JpegCase j;
        const char* env = std::getenv("BRIXEL_TESTDATA");
        const std::filesystem::path data = env ? std::filesystem::path(env)
                                               : std::filesystem::path(__FILE__).parent_path() / "../../shared/testdata";
        const std::filesystem::path photo = data / "night/mercuryyen_galaxy_a52s_streetlamp/7.jpg";
        wxMemoryOutputStream m;
        if (std::filesystem::exists(photo) && j.pixels.LoadFile(photo.string(), wxBITMAP_TYPE_JPEG)) {
            std::FILE* f = std::fopen(photo.string().c_str(), "rb");
            std::vector<uint8_t> b(std::filesystem::file_size(photo));
            if (f && std::fread(b.data(), 1, b.size(), f) == b.size())
                j.bytes = std::move(b);
            if (f)
                std::fclose(f);
            return j;
        }
        j.pixels = wxImage(4624, 2604, false);
        unsigned char* d = j.pixels.GetData();
        for (size_t i = 0; i < (size_t)4624 * 2604 * 3; ++i)
            d[i] = (unsigned char)((i / 3 % 4624) / 20 + (i * 2654435761u >> 28));
        j.pixels.SaveFile(m, wxBITMAP_TYPE_JPEG);
        j.bytes.resize(m.GetLength());
        m.CopyTo(j.bytes.data(), j.bytes.size());
        return j;
    }();
    return c;
}

// Decoding a photograph: Arg 0 the toolkit's loader, n > 0 the band decoder with n bands.
void BM_JpegDecode(benchmark::State& st)
{
    const JpegCase& c = Photo12();
    const int bands = (int)st.range(0);
    for (auto _ : st) {
        wxImage out;
        if (bands == 0) {
            wxMemoryInputStream in(c.bytes.data(), c.bytes.size());
            out.LoadFile(in, wxBITMAP_TYPE_JPEG);
        } else {
            DecodeJpegBands(c.bytes.data(), c.bytes.size(), bands, out);
        }
        benchmark::DoNotOptimize(out.GetData());
    }
    st.SetLabel(bands == 0 ? "toolkit" : std::to_string(bands) + " bands");
}

// Encoding a result at quality 90: Arg 0 the toolkit's encoder, 1 the strip encoder on all workers.
void BM_JpegEncode(benchmark::State& st)
{
    const JpegCase& c = Photo12();
    const bool strips = st.range(0) != 0;
    for (auto _ : st) {
        std::vector<uint8_t> out;
        if (strips) {
            EncodeJpegStrips(c.pixels.GetData(), c.pixels.GetWidth(), c.pixels.GetHeight(), 90, out);
        } else {
            wxImage view(c.pixels.GetWidth(), c.pixels.GetHeight(), c.pixels.GetData(), true);
            view.SetOption(wxIMAGE_OPTION_QUALITY, 90);
            wxMemoryOutputStream m;
            view.SaveFile(m, wxBITMAP_TYPE_JPEG);
            out.resize(m.GetLength());
        }
        benchmark::DoNotOptimize(out.data());
    }
    st.SetLabel(strips ? "strips" : "toolkit");
}
} // namespace

BENCHMARK(BM_JpegDecode)->Arg(0)->Arg(1)->Arg(5)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibRawDevelop)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurRawWork)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegMetadataRewrite)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    BenchSetup setup;
    // A 12-megapixel synthetic Bayer frame.
    g_dng = (std::filesystem::path(setup.store.Dir().ToStdString()) / "bench.dng").string();
    const int w = 4000, h = 3000;
    std::vector<float> radiance((size_t)w * h * 3);
    for (size_t i = 0; i < radiance.size(); ++i)
        radiance[i] = (float)((i * 2654435761u) >> 20 & 4095) / 2048.0f;
    WriteBayerDng(g_dng, w, h, radiance, 1.0f, ExifInfo());
    const int rc = setup.Run(argc, argv);
    std::filesystem::remove(g_dng);
    return rc;
}
