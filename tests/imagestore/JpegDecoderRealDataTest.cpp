// The photographs' pixels through the band decoder and through the toolkit's loader, as an item
// loads them: phone, compact and 36-megapixel camera files with their own markers and sampling.
#include "imagestore/ImageItem.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {
const std::filesystem::path kData = BRIXEL_TESTDATA;

class JpegBandsRealDataTest : public TempStoreTest {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(kData / "MANIFEST.md"))
            GTEST_SKIP() << "no test photographs in " << kData;
        TempStoreTest::SetUp();
    }
};

// The first JPEG of a folder, or an empty path.
std::filesystem::path FirstJpeg(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> v;
    if (std::filesystem::is_directory(dir))
        for (auto& e : std::filesystem::directory_iterator(dir)) {
            std::string ext = e.path().extension().string();
            for (char& ch : ext)
                ch = (char)std::tolower((unsigned char)ch);
            if (ext == ".jpg")
                v.push_back(e.path());
        }
    std::sort(v.begin(), v.end());
    return v.empty() ? std::filesystem::path() : v.front();
}

TEST_F(JpegBandsRealDataTest, ItemsLoadTheSamePixelsInBands)
{
    const char* dirs[] = {
        "night/mercuryyen_galaxy_a52s_streetlamp", "handheld/rawio_d800_align", "bracket_exif/cwz_nikon_e995_window",
        "night/kim9878_a6400_streetlight", "bracket_exif/cwz_xperia_building1_isobracket", "fusion/Flowers",
        "handheld/syclin_iphone6_window",
    };
    int compared = 0;
    for (const char* dir : dirs) {
        const std::filesystem::path path = FirstJpeg(kData / dir);
        if (path.empty())
            continue;
        SCOPED_TRACE(path.string());
        CImageItem whole, banded;
        ASSERT_TRUE(whole.LoadImage(wxString(path.string()), true));
        ASSERT_TRUE(banded.LoadImage(wxString(path.string()), true, nullptr, 5));
        ASSERT_EQ(banded.width, whole.width);
        ASSERT_EQ(banded.height, whole.height);
        const size_t n = 3 * (size_t)whole.width * whole.height;
        EXPECT_EQ(0, std::memcmp(banded.image.GetData(), whole.image.GetData(), n));
        EXPECT_EQ(banded.iso, whole.iso);
        EXPECT_EQ(banded.loadWarning, whole.loadWarning);
        ++compared;
    }
    EXPECT_GE(compared, 5);
}

} // namespace
