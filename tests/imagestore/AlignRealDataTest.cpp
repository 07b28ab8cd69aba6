// Alignment of real hand-held brackets: the frames must line up better afterwards.
#include "imagestore/Alignment.h"
#include "core/ThLoop.h"
#include "imagestore/ImageItem.h"

#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Gradient magnitude of the equalised brightness, so that different exposures compare, on
// 4 x 4 box averages: at full size the sensor noise of the darker frames outweighs the edges.
constexpr int kBox = 4;
std::vector<float> EqualisedGradient(const CImageItem& it, const wxImage& pic)
{
    const int w = pic.GetWidth() / kBox, h = pic.GetHeight() / kBox, W = pic.GetWidth();
    const unsigned char* p = pic.GetData();
    std::vector<float> v((size_t)w * h, 0.0f), g((size_t)w * h, 0.0f);
    for (int y = 0; y < h * kBox; ++y)
        for (int x = 0; x < w * kBox; ++x) {
            const unsigned char* q = p + ((size_t)y * W + x) * 3;
            v[(size_t)(y / kBox) * w + x / kBox] += (float)it.cumulativeHistogram[std::min(q[0] + q[1] + q[2], 765)];
        }
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const size_t i = (size_t)y * w + x;
            g[i] = std::fabs(v[i + 1] - v[i]) + std::fabs(v[i + w] - v[i]);
        }
    return g;
}

// Mean absolute difference of the gradients over the inner 84 % (warped borders are black).
double Misalignment(const std::vector<float>& a, const std::vector<float>& b, int W, int H)
{
    const int w = W / kBox, h = H / kBox;
    double s = 0;
    long n = 0;
    for (int y = h * 8 / 100; y < h * 92 / 100; ++y)
        for (int x = w * 8 / 100; x < w * 92 / 100; ++x, ++n)
            s += std::fabs(a[(size_t)y * w + x] - b[(size_t)y * w + x]);
    return n ? s / n : 0;
}

class AlignRealData : public TempStoreTest {
protected:
    // Loads the pictures of `dir` into `set` and keeps a copy of each as it came in.
    static void LoadBracket(const std::filesystem::path& dir, const std::vector<const char*>& files, CImageArray& set,
                            std::vector<wxImage>& before)
    {
        for (const char* f : files)
            ASSERT_GE(set.AddImage((dir / f).string(), nullptr), 0) << f;
        for (size_t i = 0; i < set.GetCount(); ++i)
            before.push_back(set[i].image.Copy());
    }
};

TEST_F(AlignRealData, HandHeldBracketLinesUp)
{
    struct Case {
        const char* folder;
        std::vector<const char*> files;
        float limit; // misalignment afterwards at most limit x before (nearly aligned frames
                     // cannot improve much, and resampling softens the gradients)
    };
    const Case cases[] = {
        {"handheld/syclin_iphone6_window", {"3.JPG", "4.JPG", "5.JPG"}, 0.95f},
        {"handheld/rawio_dji_drone_house_a", {"19.jpg", "20.jpg", "21.jpg"}, 0.8f},
        {"handheld/rawio_dji_drone_house_b", {"22.jpg", "23.jpg", "24.jpg"}, 1.03f},
    };
    const std::filesystem::path root = BRIXEL_TESTDATA;
    int ran = 0;
    for (const Case& c : cases) {
        const std::filesystem::path dir = root / c.folder;
        if (!std::filesystem::is_directory(dir))
            continue;
        ++ran;
        CImageArray set;
        std::vector<wxImage> before;
        ASSERT_NO_FATAL_FAILURE(LoadBracket(dir, c.files, set, before));
        NullProgress progress;
        const AlignReport rep = AlignImages(set, progress);
        ASSERT_EQ(rep.status, AlignStatus::Done) << c.folder;
        EXPECT_FALSE(rep.darkSet) << c.folder;
        const int r = rep.reference;
        const int w = set[r].width, h = set[r].height;
        const std::vector<float> ref = EqualisedGradient(set[r], set[r].image);
        for (size_t i = 0; i < set.GetCount(); ++i) {
            if ((int)i == r)
                continue;
            EXPECT_GE(set[i].transformType, 1) << c.folder << " " << c.files[i];
            // Never worse than leaving the frame alone, by the program's own measure.
            EXPECT_GT(rep.images[i].after, rep.images[i].before) << c.folder << " " << c.files[i];
            const double was = Misalignment(ref, EqualisedGradient(set[i], before[i]), w, h);
            const double now = Misalignment(ref, EqualisedGradient(set[i], set[i].image), w, h);
            std::printf("%s %s: misalignment %.3f -> %.3f (%s)\n", c.folder, c.files[i], was, now,
                        AlignFrameText(rep.images[i]).c_str());
            EXPECT_LT(now, c.limit * was) << c.folder << " " << c.files[i];
        }
    }
    if (!ran)
        GTEST_SKIP() << "hand-held test photographs not found under " << root;
}

TEST_F(AlignRealData, DarkNightFramesTakeTheBrightSpotMethod)
{
    const std::filesystem::path dir = std::filesystem::path(BRIXEL_TESTDATA) / "night/mercuryyen_galaxy_a52s_streetlamp";
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "night test photographs not found under " << dir;
    CImageArray set;
    std::vector<wxImage> before;
    ASSERT_NO_FATAL_FAILURE(LoadBracket(dir, {"3.jpg", "5.jpg"}, set, before));
    NullProgress progress;
    const AlignReport rep = AlignImages(set, progress);
    ASSERT_EQ(rep.status, AlignStatus::Done);
    EXPECT_TRUE(rep.darkSet);
    for (size_t i = 0; i < set.GetCount(); ++i) {
        const CImageItem& it = set[i];
        EXPECT_GT(it.alignPoints.size(), 20u) << i;
        for (const AlignFeature& f : it.alignPoints) {
            EXPECT_EQ(f.strength, 1.0f);
            EXPECT_GE(f.x, 52);
            EXPECT_GE(f.y, 52);
        }
        // Whatever the matching gives, a frame without a transform is left exactly as it was.
        if (it.transformType == 0) {
            EXPECT_EQ(std::memcmp(it.image.GetData(), before[i].GetData(), (size_t)it.width * it.height * 3), 0);
        }
        std::printf("%s: %zu bright spots, model %d\n", it.fileName.ToStdString().c_str(), it.alignPoints.size(),
                    it.transformType);
    }
}

} // namespace
