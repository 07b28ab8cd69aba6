// Shot data and decoding of the real photographs against the values their collection lists.
#include "imagestore/ImageItem.h"
#include "imagestore/ShotData.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {
const std::filesystem::path kData = BRIXEL_TESTDATA;

std::vector<std::filesystem::path> Pictures(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> v;
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "SOURCE.txt")
            v.push_back(e.path());
    std::sort(v.begin(), v.end());
    return v;
}

bool Near(double a, double b, double rel) { return std::fabs(a - b) <= rel * std::fabs(b); }

struct SetFixture {
    const char* dir;
    int width, height;
    float aperture;         // 0: none
    std::vector<float> iso; // sorted; empty: not checked
    const char* make;
    const char* model;
    std::vector<double> shutters; // sorted ascending, nominal values; empty: none
};

const SetFixture kSets[] = {
    {"bracket_exif/rawio_canon70d_kitchen", 1920, 1080, 13, {100, 100, 100, 100, 100}, "Canon", "EOS 70D",
     {1.0 / 60, 1.0 / 8, 1, 8, 30}},
    {"bracket_exif/rawio_olympus_em1ii_kitchen", 1920, 1440, 8, {200, 200, 200, 200, 200}, "Olympus", "E-M1",
     {1.0 / 40, 1.0 / 25, 1.0 / 15, 1.0 / 13, 1.0 / 6}},
    {"bracket_exif/cwz_nikon_e995_window", 1600, 1200, 7.7f, {}, "Nikon", "E995",
     {1.0 / 1000, 1.0 / 500, 1.0 / 250, 1.0 / 125, 1.0 / 60, 1.0 / 30, 1.0 / 15, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2}},
    {"bracket_exif/cwz_xperia_building1_isobracket", 4032, 2268, 0, {100, 250, 640, 800, 1000}, "Sony", "",
     {1.0 / 50, 1.0 / 50, 1.0 / 50, 1.0 / 30, 1.0 / 25}},
    {"handheld/rawio_d800_align", 7360, 4912, 8, {250, 250, 250, 250, 250, 250}, "Nikon", "D800",
     {1.0 / 40, 1.0 / 40, 1.0 / 13, 1.0 / 10, 1.0 / 8, 1.0 / 5}},
    {"night/kim9878_a6400_streetlight", 3008, 2000, 1.4f, {1600, 1600, 1600, 1600, 1600}, "Sony", "",
     {1.0 / 1000, 1.0 / 250, 1.0 / 60, 1.0 / 15, 1.0 / 4}},
    // This camera's maker note is damaged, so its ISO speed is not read (as the decoder's parser
    // gives up on it too).
    {"night/cwz_stlouis_arch", 2816, 2112, 2.7f, {}, "Canon", "S3 IS", {1.0 / 30, 1.0 / 4, 2.5, 15}},
    {"night/mercuryyen_galaxy_a52s_streetlamp", 4624, 2604, 1.8f, {50, 50, 50, 50, 50, 50, 50}, "Samsung", "",
     {1.0 / 1000, 1.0 / 250, 1.0 / 60, 1.0 / 15, 1.0 / 4, 1, 4}},
    {"fusion/Flowers", 1080, 720, 0, {0, 0, 0}, "", "", {}},
    {"handheld/ghostfree_bmw_x5_moving_cars", 1984, 1264, 0, {0, 0, 0}, "", "", {}},
};
} // namespace

class RealPhotoTest : public TempStoreTest {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kData / "MANIFEST.md"))
            GTEST_SKIP() << "no test photographs in " << kData;
        TempStoreTest::SetUp();
    }
};

TEST_F(RealPhotoTest, ShotDataOfTheBracketsAgreesWithTheirListing)
{
    for (const SetFixture& s : kSets) {
        SCOPED_TRACE(s.dir);
        const auto files = Pictures(kData / s.dir);
        ASSERT_FALSE(files.empty());
        std::vector<double> shutters;
        std::vector<float> isos;
        for (const auto& f : files) {
            CImageItem it;
            // Pixels of one file per set are enough; the shot data of every file is checked.
            if (&f == &files.front()) {
                ASSERT_TRUE(it.LoadImage(f.string(), false)) << f;
                EXPECT_EQ(it.width, s.width);
                EXPECT_EQ(it.height, s.height);
            }
            ShotData d;
            const bool hasExif = ReadShotData(f.string(), d);
            if (!s.shutters.empty()) {
                ASSERT_TRUE(hasExif) << f;
            }
            if (!hasExif) {
                EXPECT_EQ(d.shutter + d.aperture + d.iso, 0) << f;
                continue;
            }
            shutters.push_back(d.shutter);
            isos.push_back(d.iso);
            if (s.aperture > 0) {
                EXPECT_NEAR(d.aperture, s.aperture, 0.051) << f;
            }
            EXPECT_NE(d.make.find(s.make), std::string::npos) << f << " " << d.make;
            EXPECT_NE(d.model.find(s.model), std::string::npos) << f << " " << d.model;
            if (!s.shutters.empty()) {
                EXPECT_GT(d.timestamp, 946684800) << f; // taken after 2000
            }
        }
        std::sort(shutters.begin(), shutters.end());
        std::sort(isos.begin(), isos.end());
        if (!s.shutters.empty()) {
            ASSERT_EQ(shutters.size(), s.shutters.size());
            // Nominal values (1/60, 1/125) stand for the powers of two that cameras record.
            for (size_t i = 0; i < shutters.size(); ++i)
                EXPECT_TRUE(Near(shutters[i], s.shutters[i], 0.1)) << i << ": " << shutters[i];
        }
        if (!s.iso.empty() && !isos.empty()) {
            ASSERT_EQ(isos.size(), s.iso.size());
            for (size_t i = 0; i < isos.size(); ++i)
                EXPECT_FLOAT_EQ(isos[i], s.iso[i]) << i;
        }
    }
}

TEST_F(RealPhotoTest, NoExifMeansBrightnessExposures)
{
    CImageArray set;
    for (const auto& f : Pictures(kData / "fusion/Flowers"))
        ASSERT_GE(set.AddImage(f.string(), nullptr), 0);
    set.ChooseExposures();
    for (size_t i = 0; i < set.GetCount(); ++i) {
        EXPECT_EQ(set[i].exifExposure, 0);
        EXPECT_EQ(set[i].exposure, set[i].brightnessExposure);
        EXPECT_EQ(set[i].shotTime.GetTicks(), 0); // the decoder's zero time: 1970-01-01
    }
}

TEST_F(RealPhotoTest, EveryRawFileDecodesAtItsSize)
{
    struct Raw {
        const char* file;
        int width, height; // the file's active area (or full size when it has none)
        const char* make;
    };
    const Raw raws[] = {
        {"raw/magiclantern_canon550d_colorchart_dng/colorchart.dng", 1734, 1156, "Canon"},
        {"raw/blackmagic_pocket4k_dng/Blackmagic.dng", 4128, 2176, "Blackmagic"},
        {"raw/nikon_coolscan_scanner_nef/Nikon_uncompressed.nef", 869, 593, "Nikon"},
    };
    for (const Raw& r : raws) {
        SCOPED_TRACE(r.file);
        CImageItem it;
        ASSERT_TRUE(it.LoadImage((kData / r.file).string(), true));
        EXPECT_TRUE(it.hasPlane);
        EXPECT_EQ(it.width, r.width);
        EXPECT_EQ(it.height, r.height);
        EXPECT_EQ(store->Count(it.planeFile), (int64_t)r.width * r.height);
        EXPECT_EQ(it.image.GetWidth(), r.width);
        EXPECT_TRUE(it.make.StartsWith(r.make)) << it.make;
        it.ComputeHistogram();
        EXPECT_GT(it.meanG, 0); // a picture, not a black frame
        store->Release(it.planeFile);
    }
}
