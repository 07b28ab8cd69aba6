// Kernel and summation-run benchmarks. The whole-run cases use a synthetic 12-megapixel
// bracket of three exposures; the preview cases run each start stage on its 500-pixel preview.
#include "core/Kernels.h"
#include "core/RangeKernels.h"
#include "core/ThLoop.h"
#include "imagestore/TempFile.h"
#include "summation/PyramidBlend.h"
#include "summation/SumRun.h"
#include "tests/support/SyntheticBracket.h"

#include "bench/BenchSetup.h"
#include "tests/support/RandomPlane.h"
#include <benchmark/benchmark.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/tokenzr.h>

#include <cstdlib>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kW = 4000, kH = 3000;

std::vector<float> RandomPlane(size_t n) { return ::RandomPlane(n, 7); }

const std::vector<float>& Plane12()
{
    static const std::vector<float> p = RandomPlane((size_t)kW * kH);
    return p;
}

void BM_FftFilterPlane(benchmark::State& st)
{
    const int w = (int)st.range(0), h = (int)st.range(1);
    std::vector<float> src = RandomPlane((size_t)w * h), plane;
    std::vector<float> resp((size_t)FftPaddedSize(w) * FftPaddedSize(h), 0.5f);
    for (auto _ : st) {
        plane = src;
        FftFilterPlane(plane.data(), w, h, resp.data());
        benchmark::DoNotOptimize(plane.data());
    }
}
BENCHMARK(BM_FftFilterPlane)->Args({1000, 600})->Args({kW, kH})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeanFilter3x3(benchmark::State& st)
{
    std::vector<float> out((size_t)kW * kH);
    for (auto _ : st)
        MeanFilter3x3({Plane12().data(), kW, kH}, {out.data(), kW, kH});
}
BENCHMARK(BM_MeanFilter3x3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upsample2x(benchmark::State& st)
{
    const int sw = kW / 2, sh = kH / 2;
    std::vector<float> out((size_t)kW * kH);
    for (auto _ : st)
        Upsample2x({Plane12().data(), sw, sh}, {out.data(), kW, kH});
}
BENCHMARK(BM_Upsample2x)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SolveLinearSystem(benchmark::State& st)
{
    const int n = (int)st.range(0);
    std::vector<float> a0 = RandomPlane((size_t)n * n), b0 = RandomPlane((size_t)n), x((size_t)n);
    for (int i = 0; i < n; ++i)
        a0[(size_t)i * n + i] += (float)n;
    for (auto _ : st) {
        std::vector<float> a = a0, b = b0;
        benchmark::DoNotOptimize(SolveLinearSystem(n, a.data(), b.data(), x.data()));
    }
}
BENCHMARK(BM_SolveLinearSystem)->Arg(16)->Arg(256);

void BM_ToneCurves(benchmark::State& st)
{
    std::vector<float> p;
    for (auto _ : st) {
        p = Plane12();
        const FloatView v(p.data(), (int)p.size(), 1);
        RescalePlane(v, 0, 1);
        const HistogramBounds hb = FindHistogramBounds(v, 0.002f, 0.002f, 1e-6f);
        StretchPlane(v, hb.lowerA, hb.upperB);
        ApplyMiddleTone(v, 0.3f);
        ApplyContrast(v, -0.3f);
    }
}
BENCHMARK(BM_ToneCurves)->Unit(benchmark::kMillisecond)->UseRealTime();

// The temporary store's band pictures: a 12-megapixel 8-bit picture written and read back.
void BM_TempPicture(benchmark::State& st)
{
    wxImage pic(kW, kH, false);
    std::mt19937 rng(3);
    for (int i = 0; i < 3 * kW * kH; ++i)
        pic.GetData()[i] = (unsigned char)rng();
    const bool read = st.range(0) == 1;
    int id = -1;
    TempStore().WritePicture(pic, id);
    for (auto _ : st) {
        if (read) {
            wxImage back;
            benchmark::DoNotOptimize(TempStore().ReadPicture(back, id));
        } else {
            TempStore().WritePicture(pic, id);
        }
    }
    TempStore().Release(id);
    st.SetLabel(read ? "read" : "write");
}
BENCHMARK(BM_TempPicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

CImageArray& Bracket12();

// Band weights and the pyramid blend of three 12-megapixel bands.
void BM_PrioritiesKernels(benchmark::State& st)
{
    CImageArray& set = Bracket12();
    std::vector<ToneBand> bands;
    for (size_t i = 0; i < set.GetCount(); ++i) {
        ToneBand b;
        b.meanG = b.meanR = b.meanB = 40 + 60 * (int)i;
        b.bandFile = -1;
        TempStore().WritePicture(set[i].image, b.bandFile);
        b.imageIndex = (int)i;
        bands.push_back(b);
    }
    std::vector<int> widths, heights;
    PyramidLevels(kW, kH, 0.8f, widths, heights);
    std::vector<int64_t> pixels;
    for (size_t l = 0; l < widths.size(); ++l)
        pixels.push_back((int64_t)widths[l] * heights[l]);
    std::unique_ptr<float[]> out(new float[3 * (size_t)kW * kH]);
    NullProgress quiet;
    const bool weights = st.range(0) == 0;
    ComputeBandWeights(3, kW, kH, SumParams{}, bands, quiet);
    for (auto _ : st) {
        if (weights)
            ComputeBandWeights(3, kW, kH, SumParams{}, bands, quiet);
        else
            PyramidBlend((int)widths.size(), widths.data(), heights.data(), pixels.data(), out.get(), 3, bands, quiet);
    }
    for (const ToneBand& b : bands) {
        TempStore().Release(b.bandFile);
        TempStore().Release(b.weightFile);
    }
    st.SetLabel(weights ? "ComputeBandWeights, 3 bands" : "PyramidBlend, 3 bands");
}
BENCHMARK(BM_PrioritiesKernels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

CImageArray& Bracket12()
{
    static CImageArray* set = [] {
        auto* s = new CImageArray;
        AddBracket(*s, MakeSyntheticScene(kW, kH), {0.05f, 0.5f, 5.0f});
        return s;
    }();
    return *set;
}

// A whole run at full size from stage 0, as "Process" does it.
void BM_SumRunFull(benchmark::State& st)
{
    CImageArray& set = Bracket12();
    SumParams p;
    p.mode = static_cast<SumMode>(st.range(0));
    for (auto _ : st) {
        SumRunState s;
        s.processed = true;
        s.SetUp(set, 500);
        NullProgress quiet;
        RunSummation(s, p, set, quiet, SumStage::Bands);
        s.ReleaseFiles();
    }
    st.SetLabel(std::string(FactsOf(p.mode).label) + " 12 MP");
}
BENCHMARK(BM_SumRunFull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A one-shot run as brixel-cli makes it (no cache, no kept bands, no deep result) on 1 and on 8
// workers: the scaling of the run itself, apart from what a brixel-cli process also spends
// starting, decoding, encoding and ending (bench/scaling.sh has the whole process).
// Efficiency at 8 = time at 1 / (8 x time at 8).
void BM_SumRunThreads(benchmark::State& st)
{
    CImageArray& set = Bracket12();
    SumParams p;
    p.mode = static_cast<SumMode>(st.range(0));
    const int keep = LoopThreadCount();
    static wxCriticalSection lock;
    SetLoopContext((int)st.range(1), &lock);
    for (auto _ : st) {
        SumRunState s;
        s.processed = true;
        s.cacheBlend = s.keepBands = s.deepResult = false;
        s.SetUp(set, 500);
        NullProgress quiet;
        RunSummation(s, p, set, quiet, SumStage::Bands);
        s.ReleaseFiles();
    }
    SetLoopContext(keep, &lock);
    st.SetLabel(std::string(FactsOf(p.mode).label) + " 12 MP, " + std::to_string(st.range(1)) + " workers");
}
BENCHMARK(BM_SumRunThreads)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The photographs named in BRIXEL_BENCH_FILES (separated by ':'), or the synthetic bracket.
CImageArray& PreviewSet()
{
    static CImageArray* set = [] {
        const char* env = getenv("BRIXEL_BENCH_FILES");
        if (!env || !*env)
            return &Bracket12();
        auto* s = new CImageArray;
        wxStringTokenizer files(wxString::FromUTF8(env), ":");
        while (files.HasMoreTokens())
            s->AddImage(files.GetNextToken(), nullptr);
        return s;
    }();
    return *set;
}

// One slider change on the 500-pixel preview: a run from the given start stage.
void BM_SumPreviewStage(benchmark::State& st)
{
    CImageArray& set = PreviewSet();
    SumParams p;
    p.mode = static_cast<SumMode>(st.range(0));
    const int stage = (int)st.range(1);
    SumRunState s;
    s.SetUp(set, 500);
    NullProgress quiet;
    RunSummation(s, p, set, quiet, SumStage::Bands);
    for (auto _ : st) {
        p.histLeft = p.histLeft > 0 ? 0.0f : 0.1f;
        RunSummation(s, p, set, quiet, static_cast<SumStage>(stage));
    }
    s.ReleaseFiles();
    st.SetLabel(std::string(FactsOf(p.mode).label) + " preview stage " + std::to_string(stage));
}
BENCHMARK(BM_SumPreviewStage)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    BenchSetup setup;
    return setup.Run(argc, argv);
}
