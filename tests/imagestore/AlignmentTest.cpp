#include "imagestore/Alignment.h"
#include "core/ThLoop.h"
#include "core/Transform.h"
#include "core/Warp.h"
#include "imagestore/ImageItem.h"
#include "imagestore/TempFile.h"

#include "support/AlignScene.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int kW = 640, kH = 480;

// A set of the scene seen through the given ref -> item maps and exposure gains (the first
// entry should be the identity for the reference).
void FillSet(CImageArray& set, const AlignScene& scene, const std::vector<Affine>& maps, const std::vector<float>& gains,
             int w = kW, int h = kH)
{
    for (size_t i = 0; i < maps.size(); ++i) {
        const Affine inv = maps[i].Inverse();
        wxImage pic = scene.Render(w, h, [&](float x, float y, float& sx, float& sy) { inv.Apply(x, y, sx, sy); }, gains[i]);
        set.Add(ItemFromPicture(pic, ("img" + std::to_string(i) + ".png").c_str()));
    }
}

const Affine kIdentity{{1, 0, 0, 0, 1, 0}};

// Largest distance between the item's transform and the true map over the inner picture.
float MaxMapError(const CImageItem& it, const Affine& truth, int w = kW, int h = kH)
{
    float worst = 0;
    for (int y = h / 10; y <= h * 9 / 10; y += h / 20)
        for (int x = w / 10; x <= w * 9 / 10; x += w / 20) {
            float ex, ey, gx, gy;
            truth.Apply((float)x, (float)y, ex, ey);
            ApplyTransform(it.alignData, it.transformType, (float)x, (float)y, gx, gy);
            worst = std::max(worst, std::hypot(gx - ex, gy - ey));
        }
    return worst;
}

class AlignTest : public TempStoreTest {
protected:
    void SetUp() override
    {
        TempStoreTest::SetUp();
        SetLoopContext(8, &lock);
    }
    static wxCriticalSection lock;
};
wxCriticalSection AlignTest::lock;

TEST_F(AlignTest, RecoversKnownAffineMaps)
{
    const AlignScene scene = AlignScene::Make(kW, kH, 1500, 21, 60.0f, -50.0f, 160.0f, 1.5f, 5.0f);
    // Reference in the middle of the exposures: the item with gain 1.0 comes first in the order.
    const std::vector<Affine> maps = {Affine::Similarity(1.2f, 1.01f, 5.6f, -3.3f, 320, 240), kIdentity,
                                      Affine::Similarity(-0.8f, 0.99f, -4.2f, 6.7f, 320, 240)};
    const std::vector<float> gains = {0.8f, 1.0f, 1.25f};
    CImageArray set;
    FillSet(set, scene, maps, gains);
    CountingProgress progress;
    const AlignReport rep = AlignImages(set, progress);
    ASSERT_EQ(rep.status, AlignStatus::Done);
    EXPECT_FALSE(rep.darkSet);
    EXPECT_EQ(rep.reference, 1);
    EXPECT_EQ(AlignmentReference(set), rep.reference); // what the panels show as the reference
    EXPECT_TRUE(rep.failed.empty());
    EXPECT_EQ(set[1].transformType, 0);
    for (int i : {0, 2}) {
        ASSERT_GE(set[i].transformType, kModelAffine) << i;
        EXPECT_LT(MaxMapError(set[i], maps[i]), 0.5f) << i << " model " << set[i].transformType << " pairs " << rep.images[i].pairsKept;
        EXPECT_EQ(rep.images[i].model, set[i].transformType);
        EXPECT_GE(rep.images[i].pairsKept, 10);
        EXPECT_TRUE(set[i].aligned);
        EXPECT_FALSE(set[i].alignPoints.empty());
    }
    EXPECT_TRUE(set.aligned);
    EXPECT_FALSE(set.hdrValid);
    EXPECT_TRUE(set.modified);
    EXPECT_EQ(progress.starts, 1);
    EXPECT_EQ(progress.ends, 1);
    // Features per image, one per refined pair, chaining, one per warped image.
    EXPECT_EQ(progress.steps, 3 + 2 + 1 + 3);

    // The warped picture now shows the reference's scene: compare with a fresh rendering.
    const wxImage expect = scene.Render(kW, kH, [](float x, float y, float& sx, float& sy) { sx = x; sy = y; }, gains[2]);
    const unsigned char* a = set[2].image.GetData();
    const unsigned char* b = expect.GetData();
    double diff = 0;
    int n = 0;
    for (int y = 48; y < kH - 48; ++y)
        for (int x = 64; x < kW - 64; ++x, ++n)
            diff += std::abs(a[(y * kW + x) * 3] - b[(y * kW + x) * 3]);
    EXPECT_LT(diff / n, 2.0);
}

// Four frames: three of them are registered side by side.
TEST_F(AlignTest, SameResultForOneAndEightWorkers)
{
    const AlignScene scene = AlignScene::Make(kW, kH, 700, 33);
    const std::vector<Affine> maps = {kIdentity, Affine::Similarity(0.7f, 1.0f, 3.3f, 2.1f, 300, 200),
                                      Affine::Similarity(-0.4f, 1.01f, -2.6f, 1.2f, 300, 200),
                                      Affine::Similarity(0.2f, 0.99f, 1.7f, -3.9f, 300, 200)};
    const std::vector<float> gains = {1.0f, 1.1f, 0.9f, 1.2f};
    CImageArray one, many;
    FillSet(one, scene, maps, gains);
    FillSet(many, scene, maps, gains);
    NullProgress progress;
    SetLoopContext(1, &lock);
    AlignImages(one, progress);
    SetLoopContext(8, &lock);
    AlignImages(many, progress);
    int aligned = 0;
    for (size_t i = 0; i < maps.size(); ++i) {
        aligned += one[i].transformType >= 1;
        EXPECT_EQ(one[i].transformType, many[i].transformType) << i;
        EXPECT_EQ(one[i].alignPoints.size(), many[i].alignPoints.size()) << i;
        EXPECT_EQ(std::memcmp(one[i].alignData, many[i].alignData, sizeof one[i].alignData), 0) << i;
        EXPECT_EQ(std::memcmp(one[i].image.GetData(), many[i].image.GetData(), (size_t)kW * kH * 3), 0) << i;
    }
    EXPECT_EQ(aligned, 3);
}

TEST_F(AlignTest, FlatImagesStayUnaligned)
{
    CImageArray set;
    for (int i = 0; i < 3; ++i) {
        wxImage pic(200, 150, false);
        std::memset(pic.GetData(), 100 + 20 * i, 200 * 150 * 3);
        set.Add(ItemFromPicture(pic, "flat"));
    }
    set[2].alignData[0] = 5.0f; // stale data from an earlier run goes
    set[2].transformType = 1;
    CountingProgress progress;
    const AlignReport rep = AlignImages(set, progress);
    EXPECT_EQ(rep.status, AlignStatus::Done);
    EXPECT_EQ(rep.failed.size(), 2u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(set[i].transformType, 0);
        EXPECT_EQ(set[i].alignData[0], 0.0f);
        EXPECT_EQ(set[i].image.GetData()[0], 100 + 20 * i);
    }
    EXPECT_TRUE(set.aligned);
    EXPECT_TRUE(set.modified);
    EXPECT_EQ(progress.ends, 1);
}

wxImage Uniform(int v, int w = 120, int h = 90)
{
    wxImage pic(w, h, false);
    std::memset(pic.GetData(), v, (size_t)w * h * 3);
    return pic;
}

TEST_F(AlignTest, MethodChoiceChecksAndAnswers)
{
    struct Case {
        const char* what;
        int brightness;  // uniform value of every picture
        int count;       // checked pictures
        bool secondSize; // second picture of another size
        bool answer;
        AlignStatus status;
        bool dark;
        bool flagsTouched;
    };
    const Case cases[] = {
        {"exactly 17 takes the dark method", 17, 2, false, true, AlignStatus::Done, true, true},
        {"above 17 the normal method", 18, 2, false, true, AlignStatus::Done, false, true},
        {"answer No", 100, 2, false, false, AlignStatus::Declined, false, true},
        {"one image", 100, 1, false, true, AlignStatus::TooFewImages, false, false},
        {"sizes differ", 100, 2, true, true, AlignStatus::SizeMismatch, false, false},
    };
    for (const Case& c : cases) {
        CImageArray set;
        for (int i = 0; i < c.count; ++i)
            set.Add(ItemFromPicture(Uniform(c.brightness, 120, c.secondSize && i == 1 ? 80 : 90), "u"));
        set.hdrValid = true;
        set.modified = false;
        bool asked = false;
        AlignOptions opt;
        opt.confirm = [&] {
            asked = true;
            return c.answer;
        };
        CountingProgress progress;
        const AlignReport rep = AlignImages(set, progress, opt);
        EXPECT_EQ(rep.status, c.status) << c.what;
        EXPECT_EQ(rep.darkSet, c.dark) << c.what;
        EXPECT_EQ(asked, c.count >= 2 && !c.secondSize) << c.what;
        EXPECT_EQ(set.hdrValid, !c.flagsTouched) << c.what;
        EXPECT_EQ(set.modified, c.flagsTouched) << c.what;
        EXPECT_EQ(set.aligned, c.status == AlignStatus::Done) << c.what;
        EXPECT_EQ(progress.ends, c.status == AlignStatus::SizeMismatch ? 0 : 1) << c.what;
    }
}

TEST_F(AlignTest, DarkSetAlignsOnBrightSpots)
{
    // A night scene: black sky, scattered small lights.
    const int w = 800, h = 600;
    AlignScene scene;
    scene.base = 3.0f;
    std::mt19937 rng(9);
    for (int i = 0; i < 45; ++i)
        scene.blobs.push_back({(float)(60 + rng() % 680), (float)(60 + rng() % 480), 1.6f + (float)(rng() % 100) / 100.0f,
                               180.0f + (float)(rng() % 70)});
    const Affine shift{{1, 0, 6.0f, 0, 1, -4.0f}};
    CImageArray set;
    FillSet(set, scene, {kIdentity, shift}, {1.0f, 1.0f}, w, h);
    NullProgress progress;
    const AlignReport rep = AlignImages(set, progress);
    ASSERT_TRUE(rep.darkSet);
    EXPECT_GT(set[0].alignPoints.size(), 10u);
    ASSERT_GE(set[1].transformType, 1);
    EXPECT_LT(MaxMapError(set[1], shift, w, h), 0.5f);
}

TEST_F(AlignTest, NightBracketAlignsOnItsLights)
{
    // Lights on black at three exposures a stop and more apart: the dim ones vanish from the
    // short frame and the strong ones clip and grow in the long one, so their descriptors no
    // longer agree; their layout does.
    const int w = 800, h = 600;
    AlignScene scene;
    scene.base = 2.0f;
    std::mt19937 rng(19);
    for (int i = 0; i < 40; ++i)
        scene.blobs.push_back({(float)(70 + rng() % 660), (float)(70 + rng() % 460), 1.5f + (float)(rng() % 150) / 100.0f,
                               40.0f + (float)(rng() % 400)});
    const std::vector<Affine> maps = {Affine::Similarity(0.6f, 1.0f, -5.3f, 3.4f, 400, 300), kIdentity,
                                      Affine::Similarity(-0.4f, 1.002f, 4.6f, -2.7f, 400, 300)};
    CImageArray set;
    FillSet(set, scene, maps, {0.45f, 1.0f, 2.2f}, w, h);
    NullProgress progress;
    const AlignReport rep = AlignImages(set, progress);
    ASSERT_TRUE(rep.darkSet);
    EXPECT_EQ(rep.reference, 1);
    EXPECT_EQ(AlignmentReference(set), rep.reference);
    for (int i : {0, 2}) {
        ASSERT_GE(set[i].transformType, kModelAffine) << i << ": " << AlignFrameText(rep.images[i]);
        EXPECT_EQ(rep.images[i].source, AlignSource::Features) << i;
        EXPECT_GE(rep.images[i].pairsKept, 3) << i;
        EXPECT_LT(MaxMapError(set[i], maps[i], w, h), 0.3f) << i << ": " << AlignFrameText(rep.images[i]);
    }
}

TEST_F(AlignTest, SmoothSceneFallsBackToTheGlobalEstimate)
{
    // Wide soft shapes and no detail: the scale features find nothing to pair, the global
    // estimate and the refinement still line the frames up.
    const AlignScene scene = AlignScene::Make(kW, kH, 30, 8, 90.0f, -60.0f, 110.0f, 30.0f, 70.0f);
    const std::vector<Affine> maps = {kIdentity, Affine::Similarity(1.2f, 1.0f, 14.0f, -9.0f, 320, 240),
                                      Affine::Similarity(-0.7f, 0.998f, -6.0f, 11.0f, 320, 240)};
    CImageArray set;
    FillSet(set, scene, maps, {1.0f, 0.8f, 1.2f});
    NullProgress progress;
    const AlignReport rep = AlignImages(set, progress);
    ASSERT_EQ(rep.status, AlignStatus::Done);
    ASSERT_EQ(rep.reference, 0);
    for (int i : {1, 2}) {
        EXPECT_EQ(rep.images[i].pairsKept, 0) << i;
        EXPECT_EQ(rep.images[i].source, AlignSource::Fallback) << i;
        EXPECT_TRUE(rep.images[i].refined) << i;
        ASSERT_GE(set[i].transformType, kModelAffine) << i;
        EXPECT_LT(MaxMapError(set[i], maps[i]), 0.5f) << i << ": " << AlignFrameText(rep.images[i]);
        const std::string text = AlignFrameText(rep.images[i]);
        EXPECT_NE(text.find("affine from global estimate, refined"), std::string::npos) << text;
    }
}

TEST_F(AlignTest, SecondRunStartsFromTheFiles)
{
    const AlignScene scene = AlignScene::Make(kW, kH, 700, 44);
    const std::vector<Affine> maps = {kIdentity, Affine::Similarity(1.0f, 1.0f, 4.0f, -2.0f, 320, 240)};
    CImageArray set;
    for (size_t i = 0; i < maps.size(); ++i) {
        const Affine inv = maps[i].Inverse();
        wxImage pic = scene.Render(kW, kH, [&](float x, float y, float& sx, float& sy) { inv.Apply(x, y, sx, sy); });
        const std::string path = (base / ("p" + std::to_string(i) + ".png")).string();
        ASSERT_TRUE(pic.SaveFile(path, wxBITMAP_TYPE_PNG));
        ASSERT_GE(set.AddImage(path, nullptr), 0);
    }
    NullProgress progress;
    AlignImages(set, progress);
    ASSERT_GE(set[1].transformType, 1);
    float first[20];
    std::memcpy(first, set[1].alignData, sizeof first);
    const wxImage warped = set[1].image.Copy();
    AlignImages(set, progress);
    EXPECT_EQ(std::memcmp(first, set[1].alignData, sizeof first), 0);
    EXPECT_EQ(std::memcmp(warped.GetData(), set[1].image.GetData(), (size_t)kW * kH * 3), 0);
}

TEST_F(AlignTest, RawPlaneIsWarpedWithItsPicture)
{
    const int w = 96, h = 64;
    std::vector<uint16_t> plane((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                plane[((size_t)y * w + x) * 3 + c] = (uint16_t)((x * 600 + y * 300 + c * 9000 + (x * y * 37) % 4000) % 65536);
    CImageItem it;
    it.width = w;
    it.height = h;
    it.hasPlane = true;
    it.planeFile = -1;
    EXPECT_TRUE(store->WriteRGB16(plane.data(), (int64_t)w * h, it.planeFile));
    ASSERT_GT(it.planeFile, 0);
    it.MakeDisplayImage({plane.data(), w, h, 3});
    const wxImage before = it.image.Copy();
    const float t[6] = {0.99f, 0.03f, 1.7f, -0.02f, 1.01f, -2.2f};
    std::memcpy(it.alignData, t, sizeof t);
    it.transformType = kModelAffine;
    const int id = it.planeFile;
    ASSERT_TRUE(WarpItem(it));
    EXPECT_EQ(it.planeFile, id);
    std::vector<uint16_t> stored(plane.size()), expect = plane;
    ASSERT_TRUE(store->ReadRGB16(stored.data(), id));
    WarpPlane16({expect.data(), w, h, 3}, t, kModelAffine);
    EXPECT_EQ(stored, expect);
    // The picture is rebuilt from the warped plane and agrees with warping the 8-bit picture.
    CImageItem fromPlane;
    fromPlane.width = w;
    fromPlane.height = h;
    fromPlane.MakeDisplayImage({expect.data(), w, h, 3});
    EXPECT_EQ(std::memcmp(fromPlane.image.GetData(), it.image.GetData(), (size_t)w * h * 3), 0);
    std::vector<unsigned char> pic8(before.GetData(), before.GetData() + (size_t)w * h * 3);
    WarpImage8({pic8.data(), w, h, 3}, t, kModelAffine);
    for (size_t i = 0; i < pic8.size(); ++i)
        ASSERT_LE(std::abs(pic8[i] - it.image.GetData()[i]), 1) << i;

    // A plane that is gone leaves the item untouched and says so.
    it.planeFile = 9999;
    const wxImage kept = it.image.Copy();
    EXPECT_FALSE(WarpItem(it));
    EXPECT_EQ(std::memcmp(kept.GetData(), it.image.GetData(), (size_t)w * h * 3), 0);
}

TEST_F(AlignTest, ReapplyTurnsWarpsAndTurnsBack)
{
    // Aligned while turned once, saved turned twice: the loader turns to 1, warps, turns to 2.
    const int w = 60, h = 40;
    wxImage pic(w, h, false);
    for (int i = 0; i < w * h * 3; ++i)
        pic.GetData()[i] = (unsigned char)((i * 13) % 251);
    const float t[6] = {1, 0, 2.5f, 0, 1, -1.5f};
    CImageItem it;
    it.image = pic.Copy();
    it.width = w;
    it.height = h;
    std::memcpy(it.alignData, t, sizeof t);
    it.transformType = kModelAffine;
    it.alignedRotation = 1;
    ReapplyAlignment(it, 2, true);
    EXPECT_EQ(it.rotation, 2);

    CImageItem manual;
    manual.image = pic.Copy();
    manual.width = w;
    manual.height = h;
    manual.Rotate(1);
    WarpImage8(PixelsOf(manual.image), t, kModelAffine);
    manual.Rotate(1);
    ASSERT_EQ(it.image.GetWidth(), manual.image.GetWidth());
    EXPECT_EQ(std::memcmp(it.image.GetData(), manual.image.GetData(), (size_t)w * h * 3), 0);

    // Not warped when the set was not aligned, only turned.
    CImageItem plain;
    plain.image = pic.Copy();
    plain.width = w;
    plain.height = h;
    std::memcpy(plain.alignData, t, sizeof t);
    plain.transformType = kModelAffine;
    plain.alignedRotation = 0;
    ReapplyAlignment(plain, 0, false);
    EXPECT_EQ(std::memcmp(plain.image.GetData(), pic.GetData(), (size_t)w * h * 3), 0);
}

} // namespace
