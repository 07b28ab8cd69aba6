#include "imagestore/ImageItem.h"
#include "support/TempStoreFixture.h"

#include "core/ThLoop.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

wxImage Solid(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    wxImage img(w, h, false);
    for (int i = 0; i < w * h; ++i) {
        img.GetData()[3 * i] = r;
        img.GetData()[3 * i + 1] = g;
        img.GetData()[3 * i + 2] = b;
    }
    return img;
}

std::unique_ptr<CImageItem> ItemOf(const wxImage& img)
{
    auto it = std::make_unique<CImageItem>();
    it->image = img;
    it->width = img.GetWidth();
    it->height = img.GetHeight();
    return it;
}

TEST(ImageItem, HistogramOfGreyAndWhite)
{
    CImageItem grey;
    grey.image = Solid(4, 3, 128, 128, 128);
    grey.ComputeHistogram();
    EXPECT_EQ(grey.histogram[384], 12);
    EXPECT_EQ(grey.cumulativeHistogram[383], 0);
    EXPECT_EQ(grey.cumulativeHistogram[384], 766);
    EXPECT_EQ(grey.cumulativeHistogram[765], 766);
    EXPECT_FLOAT_EQ(grey.meanG, 128.0f);

    CImageItem white;
    white.image = Solid(2, 2, 255, 255, 255);
    white.ComputeHistogram();
    EXPECT_EQ(white.histogram[765], 4);
    EXPECT_EQ(LumaBin(0, 0, 0), 0);
}

TEST(ImageItem, MeansStayAccurateOnLargePictures)
{
    CImageItem big;
    big.image = Solid(5000, 4000, 201, 3, 255); // 20 M pixels: a single float sum would stall
    big.ComputeHistogram();
    EXPECT_NEAR(big.meanR, 201.0f, 0.01f);
    EXPECT_NEAR(big.meanB, 255.0f, 0.01f);
}

TEST(ImageItem, HistogramAndMeansDoNotDependOnTheWorkerCount)
{
    // A varied picture, so that every worker's rows hold different bins and row sums.
    wxImage pic(1500, 700, false);
    unsigned char* p = pic.GetData();
    uint32_t v = 12345;
    for (size_t i = 0; i < (size_t)1500 * 700 * 3; ++i) {
        v = v * 1664525u + 1013904223u;
        p[i] = (unsigned char)(v >> 24);
    }
    wxCriticalSection lock;
    CImageItem one, many;
    one.image = pic;
    many.image = pic;
    SetLoopContext(1, &lock);
    one.ComputeHistogram();
    SetLoopContext(8, &lock);
    many.ComputeHistogram();
    SetLoopContext(1, nullptr);
    int total = 0;
    for (int i = 0; i < kHistogramBins; ++i) {
        ASSERT_EQ(one.histogram[i], many.histogram[i]) << i;
        ASSERT_EQ(one.cumulativeHistogram[i], many.cumulativeHistogram[i]) << i;
        total += many.histogram[i];
    }
    EXPECT_EQ(total, 1500 * 700);
    EXPECT_EQ(std::memcmp(&one.meanR, &many.meanR, sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&one.meanG, &many.meanG, sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&one.meanB, &many.meanB, sizeof(float)), 0);
    EXPECT_NEAR(many.meanR, 127.5f, 1.0f);
}

// The counts and means, bit for bit, of the pixel-by-pixel definition: LumaBin of each pixel and
// per-row float sums added in row order, for widths that leave each remainder of four pixels.
TEST(ImageItem, HistogramAndMeansAreThoseOfEachPixelInTurn)
{
    uint32_t v = 777;
    for (const int w : {1, 2, 3, 6, 1501}) {
        const int h = 37;
        wxImage pic(w, h, false);
        unsigned char* p = pic.GetData();
        for (size_t i = 0; i < (size_t)w * h * 3; ++i) {
            v = v * 1664525u + 1013904223u;
            p[i] = i % 7 == 0 ? 255 : (unsigned char)(v >> 24); // the top bin too
        }
        CImageItem item;
        item.image = pic;
        item.ComputeHistogram();
        std::vector<int> bins(kHistogramBins, 0);
        double sum[3] = {0, 0, 0};
        for (int y = 0; y < h; ++y) {
            float row[3] = {0, 0, 0};
            for (int x = 0; x < w; ++x) {
                const unsigned char* q = p + 3 * ((size_t)y * w + x);
                ++bins[(size_t)LumaBin(q[0], q[1], q[2])];
                for (int c = 0; c < 3; ++c)
                    row[c] += q[c];
            }
            for (int c = 0; c < 3; ++c)
                sum[c] += row[c];
        }
        for (int i = 0; i < kHistogramBins; ++i)
            ASSERT_EQ(item.histogram[i], bins[(size_t)i]) << "width " << w << ", bin " << i;
        const float means[3] = {(float)(sum[0] / (w * h)), (float)(sum[1] / (w * h)), (float)(sum[2] / (w * h))};
        EXPECT_EQ(std::memcmp(&item.meanR, &means[0], sizeof(float)), 0) << w;
        EXPECT_EQ(std::memcmp(&item.meanG, &means[1], sizeof(float)), 0) << w;
        EXPECT_EQ(std::memcmp(&item.meanB, &means[2], sizeof(float)), 0) << w;
    }
}

TEST(ImageItem, ExposureFromBrightnessTable)
{
    const std::pair<int, float> cases[] = {
        {-5, 0.00001f}, {0, 0.00001f}, {25, 0.012f}, {37, 0.01584f}, {756, 11.0f}, {1000, 11.0f}, {399, 0.8f}};
    for (auto [b, e] : cases)
        EXPECT_NEAR(ExposureFromBrightness(b), e, 1e-5f) << b;
}

TEST(ImageItem, RotateMapsPixelsForEveryTurn)
{
    // 3 x 2 picture with distinct pixels; value = 10 * row + column.
    wxImage src(3, 2, false);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                src.GetData()[(y * 3 + x) * 3 + c] = (unsigned char)(10 * y + x);
    auto at = [](const wxImage& im, int y, int x) { return (int)im.GetData()[(y * im.GetWidth() + x) * 3]; };

    CImageItem left;
    left.image = src.Copy();
    left.width = 3, left.height = 2;
    left.Rotate(1);
    ASSERT_EQ(left.image.GetWidth(), 2);
    EXPECT_EQ(left.width, 2);
    EXPECT_EQ(left.height, 3);
    EXPECT_EQ(at(left.image, 3 - 1 - 2, 0), at(src, 0, 2)); // (y,x) -> (w-1-x, y)
    EXPECT_EQ(at(left.image, 2, 1), at(src, 1, 0));
    EXPECT_EQ(left.rotation, 1);

    CImageItem half;
    half.image = src.Copy();
    half.width = 3, half.height = 2;
    half.Rotate(2);
    EXPECT_EQ(at(half.image, 1, 2), at(src, 0, 0));
    EXPECT_EQ(at(half.image, 0, 0), at(src, 1, 2));

    CImageItem right;
    right.image = src.Copy();
    right.width = 3, right.height = 2;
    right.Rotate(-1);
    EXPECT_EQ(right.rotation, 3);
    EXPECT_EQ(at(right.image, 0, 2 - 1 - 0), at(src, 0, 0)); // (y,x) -> (x, h-1-y)
    EXPECT_EQ(at(right.image, 2, 0), at(src, 1, 2));

    CImageItem round;
    round.image = src.Copy();
    round.width = 3, round.height = 2;
    for (int i = 0; i < 4; ++i)
        round.Rotate(1);
    EXPECT_EQ(round.rotation, 0);
    EXPECT_EQ(0, memcmp(round.image.GetData(), src.GetData(), 18));

    CImageItem empty;
    empty.Rotate(-1);
    EXPECT_EQ(empty.rotation, 3);
}

class ImageSetTest : public TempStoreTest {};

TEST_F(ImageSetTest, RotateTurnsTheStoredPlaneToo)
{
    CImageItem it;
    it.image = Solid(3, 2, 1, 2, 3);
    it.width = 3, it.height = 2;
    std::vector<uint16_t> plane(18);
    for (int i = 0; i < 6; ++i)
        plane[3 * i] = plane[3 * i + 1] = plane[3 * i + 2] = (uint16_t)(1000 * i);
    it.planeFile = -1;
    EXPECT_TRUE(store->WriteRGB16(plane.data(), 6, it.planeFile));
    it.hasPlane = true;
    const int id = it.planeFile;
    it.Rotate(1);
    EXPECT_EQ(it.planeFile, id);
    std::vector<uint16_t> back(18);
    ASSERT_TRUE(store->ReadRGB16(back.data(), id));
    // New picture 2 wide, 3 high; source (0, 2) = 2000 goes to row 0, column 0.
    EXPECT_EQ(back[0], 2000);
    // Source (1, 0) = 3000 goes to row 2, column 1.
    EXPECT_EQ(back[(2 * 2 + 1) * 3], 3000);
}

TEST_F(ImageSetTest, CheckedQueries)
{
    CImageArray set;
    EXPECT_EQ(set.NextChecked(0, -1), -1);
    EXPECT_TRUE(set.AllCheckedSameSize());
    set.Add(ItemOf(Solid(4, 4, 0, 0, 0)));
    set.Add(ItemOf(Solid(8, 4, 0, 0, 0)));
    set.Add(ItemOf(Solid(4, 4, 0, 0, 0)));
    set[1].checked = 0;
    EXPECT_TRUE(set.AllCheckedSameSize());
    EXPECT_EQ(set.CountChecked(), 2);
    EXPECT_EQ(set.NextChecked(0, -1), 0);
    EXPECT_EQ(set.NextChecked(0, 0), 2);
    EXPECT_EQ(set.NextChecked(2, 0), -1);
    EXPECT_EQ(set.NextChecked(0, 2), -1);
    set[1].checked = 1;
    EXPECT_FALSE(set.AllCheckedSameSize());
    set[0].checked = set[2].checked = 0;
    EXPECT_TRUE(set.AllCheckedSameSize()); // one checked image
    set[1].checked = 0;
    EXPECT_EQ(set.NextChecked(0, -1), -1);
}

TEST_F(ImageSetTest, ChooseExposuresNeverMixesSources)
{
    CImageArray set;
    for (int i = 0; i < 3; ++i) {
        auto it = ItemOf(Solid(2, 2, 0, 0, 0));
        it->brightnessExposure = 0.1f * (i + 1);
        it->exifExposure = 10.0f * (i + 1);
        set.Add(std::move(it));
    }
    set.ChooseExposures();
    EXPECT_FLOAT_EQ(set[2].exposure, 30.0f);
    set[1].exifExposure = 0; // aperture 0 on one image
    set.ChooseExposures();
    EXPECT_FLOAT_EQ(set[0].exposure, 0.1f);
    EXPECT_FLOAT_EQ(set[2].exposure, 0.3f);
}

TEST_F(ImageSetTest, RemoveReleasesPlaneAndBadIndexChangesNothing)
{
    CImageArray set;
    auto it = ItemOf(Solid(2, 2, 9, 9, 9));
    uint16_t plane[12] = {};
    it->planeFile = -1;
    EXPECT_TRUE(store->WriteRGB16(plane, 4, it->planeFile));
    it->hasPlane = true;
    set.Add(std::move(it));
    set.Add(ItemOf(Solid(2, 2, 1, 1, 1)));
    set.RemoveAt(7);
    EXPECT_EQ(set.GetCount(), 2u);
    EXPECT_EQ(store->LiveFiles(), 1);
    set.hdrValid = true;
    set.RemoveImage(0);
    EXPECT_EQ(set.GetCount(), 1u);
    EXPECT_EQ(store->LiveFiles(), 0);
    EXPECT_TRUE(set.modified);
    EXPECT_FALSE(set.hdrValid);
    EXPECT_EQ(set.countAtChange, 1);
}

TEST_F(ImageSetTest, AddImageFailureLeavesSetUnchanged)
{
    CImageArray set;
    wxImage out;
    EXPECT_EQ(set.AddImage((base / "missing.jpg").string(), &out), -1);
    EXPECT_EQ(set.GetCount(), 0u);
    EXPECT_FALSE(set.modified);

    Solid(6, 4, 128, 128, 128).SaveFile((base / "grey.bmp").string(), wxBITMAP_TYPE_BMP);
    set.hdrValid = true;
    EXPECT_EQ(set.AddImage((base / "grey.bmp").string(), &out), 0);
    EXPECT_EQ(out.GetWidth(), 6);
    EXPECT_EQ(set.shownIndex, 0);
    EXPECT_TRUE(set.modified);
    EXPECT_FALSE(set.hdrValid);
    EXPECT_EQ(set[0].histogram[384], 24);
    EXPECT_NEAR(set[0].brightnessExposure, ExposureFromBrightness(384), 1e-6f);
}

TEST_F(ImageSetTest, ParkAndRestoreResult)
{
    CImageArray set;
    set.result = Solid(3, 3, 10, 20, 30);
    set.resultHistogram[5] = 77;
    set.ParkResultImage();
    EXPECT_GT(set.savedResultFile, 0);
    const int keep = set.savedResultFile;
    set.result = Solid(1, 1, 0, 0, 0);
    set.resultHistogram[5] = 0;
    set.RestoreResultImage();
    EXPECT_EQ(set.result.GetWidth(), 3);
    EXPECT_EQ(set.result.GetData()[1], 20);
    EXPECT_EQ(set.resultHistogram[5], 77);
    set.ParkResultImage();
    EXPECT_EQ(set.savedResultFile, keep); // the id is reused
    set.Clear();
    EXPECT_EQ(set.savedResultFile, -1);
    EXPECT_EQ(store->LiveFiles(), 0);
    EXPECT_FALSE(set.modified);
}

TEST_F(ImageSetTest, SetParamsMarksModifiedOnlyOnChange)
{
    CImageArray set;
    SumParams s;
    set.GetSumParams(s);
    set.SetSumParams(s);
    EXPECT_FALSE(set.modified);
    s.imageWeights[24] = 3;
    set.SetSumParams(s);
    EXPECT_TRUE(set.modified);
    set.modified = false;
    HdrParams h;
    set.GetHdrParams(h);
    h.ghostLevel = 4.0f;
    set.SetHdrParams(h);
    EXPECT_TRUE(set.modified);
}

struct RecordingListener : ImageArrayListener {
    std::vector<int> removed;
    int cleared = 0;
    void OnItemRemoved(int i) override { removed.push_back(i); }
    void OnCleared() override { ++cleared; }
};

TEST_F(ImageSetTest, ClearTellsTheListenerLastToFirst)
{
    CImageArray set;
    RecordingListener l;
    set.SetListener(&l);
    for (int i = 0; i < 3; ++i)
        set.Add(ItemOf(Solid(1, 1, 0, 0, 0)));
    set.Clear();
    EXPECT_EQ(l.removed, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(l.cleared, 1);
    EXPECT_EQ(set.GetCount(), 0u);
}

} // namespace
