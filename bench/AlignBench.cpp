// Alignment kernels at the sizes a 3000 x 2000 bracket gives: detection on the 751 x 501
// reduced image, matching two such feature lists, block matching (R 41, S 61) and the
// full-size warps.
#include "imagestore/Alignment.h"
#include "core/FeatureDetect.h"
#include "core/FeatureMatch.h"
#include "core/ThLoop.h"
#include "core/Transform.h"
#include "core/Warp.h"

#include "bench/BenchSetup.h"
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <cmath>
#include <random>
#include <vector>

namespace {
wxCriticalSection g_lock;

std::vector<int> Textured(int w, int h, uint32_t seed, float dx = 0)
{
    std::mt19937 rng(seed);
    struct B {
        float x, y, s, a;
    };
    std::vector<B> blobs(w * h / 300);
    for (B& b : blobs)
        b = {(float)(rng() % w), (float)(rng() % h), 1.5f + (float)(rng() % 350) / 100.0f, (float)(rng() % 500) - 150.0f};
    std::vector<float> f((size_t)w * h, 250.0f);
    for (const B& b : blobs) {
        const int r = (int)(4 * b.s);
        for (int y = std::max(0, (int)b.y - r); y < std::min(h, (int)b.y + r); ++y)
            for (int x = std::max(0, (int)(b.x + dx) - r); x < std::min(w, (int)(b.x + dx) + r); ++x) {
                const float ex = x - b.x - dx, ey = y - b.y;
                f[(size_t)y * w + x] += b.a * std::exp(-(ex * ex + ey * ey) / (2 * b.s * b.s));
            }
    }
    std::vector<int> out(f.size());
    for (size_t i = 0; i < f.size(); ++i)
        out[i] = std::clamp((int)f[i], 0, 766);
    return out;
}

void Threads(const benchmark::State& state) { SetLoopContext((int)state.range(0), &g_lock); }

void BM_DetectScaleFeatures(benchmark::State& state)
{
    Threads(state);
    const std::vector<int> img = Textured(751, 501, 1);
    size_t n = 0;
    for (auto _ : state) {
        std::vector<AlignFeature> f;
        DetectScaleFeatures({img.data(), 751, 501}, f);
        n = f.size();
        benchmark::DoNotOptimize(f.data());
    }
    state.counters["features"] = (double)n;
}
BENCHMARK(BM_DetectScaleFeatures)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MatchFeatures(benchmark::State& state)
{
    Threads(state);
    const std::vector<int> a = Textured(751, 501, 2), b = Textured(751, 501, 2, 3.0f);
    std::vector<AlignFeature> fa, fb;
    DetectScaleFeatures({a.data(), 751, 501}, fa);
    DetectScaleFeatures({b.data(), 751, 501}, fb);
    size_t n = 0;
    for (auto _ : state) {
        for (auto& f : fb)
            f.available = 1;
        n = MatchFeatures(fa, fb, 0.35f, MatchMode::Parallel).size();
    }
    state.counters["matches"] = (double)n;
}
BENCHMARK(BM_MatchFeatures)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BlockMatch(benchmark::State& state)
{
    const int R = 41, S = 61;
    const std::vector<int> img = Textured(S, S, 3);
    std::vector<int> t(R * R);
    for (int y = 0; y < R; ++y)
        for (int x = 0; x < R; ++x)
            t[y * R + x] = img[(y + 9) * S + x + 11];
    for (auto _ : state) {
        int c, r;
        float s;
        benchmark::DoNotOptimize(BlockMatch(R, S, img.data(), t.data(), c, r, s));
    }
}
BENCHMARK(BM_BlockMatch)->Unit(benchmark::kMicrosecond);

void BM_WarpImage8(benchmark::State& state)
{
    Threads(state);
    const int w = 3000, h = 2000;
    std::vector<unsigned char> px((size_t)w * h * 3, 100);
    const float q[12] = {1e-7f, -2e-7f, 1e-7f, 0.999f, 0.02f, 3.1f, 2e-7f, 1e-7f, 0.0f, -0.02f, 1.001f, -2.7f};
    for (auto _ : state)
        WarpImage8({px.data(), w, h, 3}, q, kModelQuadratic);
    state.SetItemsProcessed(state.iterations() * (int64_t)w * h);
}
BENCHMARK(BM_WarpImage8)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FitPairTransform(benchmark::State& state)
{
    std::mt19937 rng(4);
    std::vector<FeatureMatch> base;
    for (int i = 0; i < 400; ++i) {
        FeatureMatch m;
        m.xA = (int)(rng() % 3000);
        m.yA = (int)(rng() % 2000);
        m.xB = m.xA + 5 + (int)(rng() % 3) - 1 + (i % 17 == 0 ? 60 : 0);
        m.yB = m.yA - 3 + (int)(rng() % 3) - 1;
        base.push_back(m);
    }
    for (auto _ : state) {
        std::vector<FeatureMatch> p = base;
        float c[20];
        int kept;
        benchmark::DoNotOptimize(FitPairTransform(p, c, &kept));
    }
}
BENCHMARK(BM_FitPairTransform)->Unit(benchmark::kMicrosecond);
} // namespace

// The loop runner's worker threads need the toolkit's base layer.
int main(int argc, char** argv)
{
    BenchSetup setup;
    return setup.Run(argc, argv);
}
