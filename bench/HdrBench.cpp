// HDR creation and the tone-mapping run on a synthetic 12-megapixel bracket of three exposures:
// the full-size paths and the preview restarts that a slider triggers.
#include "core/CalibratedResponse.h"
#include "core/ExactPow.h"
#include "core/ThLoop.h"
#include "core/VectorLanes.h"
#include "imagestore/ImageItem.h"
#include "imagestore/TempFile.h"
#include "tests/support/HdrFixtures.h"
#include "tests/support/RandomPlane.h"
#include "tonemap/Bilateral.h"
#include "tonemap/HdrImage.h"
#include "tonemap/ToneMapRun.h"

#include "bench/BenchSetup.h"
#include <benchmark/benchmark.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstring>
#include <memory>

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

CImageArray& Bracket12MP()
{
    static CImageArray* set = [] {
        auto* s = new CImageArray;
        hdrtest::Scene scene;
        scene.width = kWidth;
        scene.height = kHeight;
        for (float e : {1.0f, 4.0f, 16.0f}) {
            std::vector<unsigned char> px = hdrtest::Render(scene, e);
            auto it = std::make_unique<CImageItem>();
            it->image = wxImage(kWidth, kHeight, false);
            std::memcpy(it->image.GetData(), px.data(), px.size());
            it->width = kWidth;
            it->height = kHeight;
            it->ComputeHistogram();
            it->exifExposure = it->brightnessExposure = e;
            s->Add(std::move(it));
        }
        return s;
    }();
    return *set;
}

void BM_CreateHdrImage(benchmark::State& st)
{
    CImageArray& set = Bracket12MP();
    std::vector<float> buf((size_t)kWidth * kHeight * 3);
    NullProgress progress;
    const auto kind = static_cast<ResponseKind>(st.range(1));
    for (auto _ : st) {
        set.hdrValid = false;
        CreateHdrImage(set, buf.data(), st.range(0) != 0, 3.0f, progress, nullptr, true, kind);
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetLabel(std::string(st.range(0) ? "ghost reduction, " : "no ghost reduction, ") + FactsOf(kind).cliName);
}
BENCHMARK(BM_CreateHdrImage)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(2);

// The response step alone (samples, fit or solve, the table): what the calibrated response adds
// to HDR creation is the difference of the two.
void BM_ResponseInUse(benchmark::State& st)
{
    CImageArray& set = Bracket12MP();
    const auto kind = static_cast<ResponseKind>(st.range(0));
    for (auto _ : st) {
        ResponseTable t = ResponseOfSet(set, kind);
        benchmark::DoNotOptimize(t.g.data());
    }
    st.SetLabel(FactsOf(kind).cliName);
}
BENCHMARK(BM_ResponseInUse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The state of a panel opened on the set in the given mode, after its first preview run (which
// caches the HDR image and keeps the bound factors).
void OpenPreview(ToneMapState& state, CImageArray& set, int64_t mode, const ToneMapOptions& options,
                 ProgressSink& progress)
{
    InitToneMapState(state, set, options.previewLimit);
    state.params.mode = static_cast<HdrMode>(mode);
    RunToneMapping(state, set, StageCreate, progress, options);
}

// A full-size run after Process (the HDR image comes from the cache).
void BM_ToneMapFullSize(benchmark::State& st)
{
    CImageArray& set = Bracket12MP();
    NullProgress progress;
    ToneMapOptions options;
    ToneMapState state;
    OpenPreview(state, set, st.range(0), options, progress);
    state.processed = true;
    for (auto _ : st)
        RunToneMapping(state, set, StageCreate, progress, options);
    ReleaseToneMapSlots(state);
    st.SetLabel("mode " + std::to_string(st.range(0) + 1));
}
BENCHMARK(BM_ToneMapFullSize)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

// Preview restarts at the default 500-pixel limit: what one slider movement costs.
void BM_ToneMapPreview(benchmark::State& st)
{
    CImageArray& set = Bracket12MP();
    NullProgress progress;
    ToneMapOptions options;
    ToneMapState state;
    OpenPreview(state, set, st.range(0), options, progress);
    const int stage = (int)st.range(1);
    for (auto _ : st)
        RunToneMapping(state, set, stage, progress, options);
    ReleaseToneMapSlots(state);
    st.SetLabel("mode " + std::to_string(st.range(0) + 1) + ", stage " + std::to_string(stage));
}
BENCHMARK(BM_ToneMapPreview)
    ->ArgsProduct({{0, 1, 2}, {StageBase, StageCompose, StageFinish}})
    ->Unit(benchmark::kMillisecond);

// The kernels with a second form for processors with AVX2, each form on the same values
// (argument 1: the lanes, 0: the plain form): a cube root over a 12-megapixel plane's values in
// the colour comparisons' range, and the finest pyramid level's edge-preserving filter.
void BM_PowValues(benchmark::State& st)
{
    std::vector<float> x = RandomPlane((size_t)kWidth * kHeight, 3u, 0.0f, 1.05f), out(x.size());
    AllowVectorLanes(st.range(0) != 0);
    for (auto _ : st) {
        PowValues(x.data(), 1.0f / 3.0f, out.data(), x.size());
        benchmark::DoNotOptimize(out.data());
    }
    AllowVectorLanes(true);
    st.SetLabel(st.range(0) ? "lanes" : "std::pow");
}
BENCHMARK(BM_PowValues)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LevelBilateral(benchmark::State& st)
{
    const std::vector<float> src = RandomPlane((size_t)kWidth * kHeight, 4u, 0.0f, 1.0f);
    std::vector<float> plane;
    const RangeTables tables(HaloSigma(0.5f));
    AllowVectorLanes(st.range(0) != 0);
    for (auto _ : st) {
        plane = src;
        LevelBilateral(plane.data(), kWidth, kHeight, HaloSigma(0.5f), 2, tables);
        benchmark::DoNotOptimize(plane.data());
    }
    AllowVectorLanes(true);
    st.SetLabel(st.range(0) ? "lanes" : "plain");
}
BENCHMARK(BM_LevelBilateral)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    BenchSetup setup;
    return setup.Run(argc, argv);
}
