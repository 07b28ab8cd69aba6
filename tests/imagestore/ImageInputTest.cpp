#include "imagestore/DngWriter.h"
#include "imagestore/ImageItem.h"
#include "imagestore/ImageOutput.h"
#include "imagestore/RawDecoder.h"
#include "imagestore/ShotData.h"
#include "support/FileBytes.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>
#include <wx/mstream.h>


namespace {
wxImage Gradient(int w, int h)
{
    wxImage img(w, h, false);
    unsigned char* d = img.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = d + (y * w + x) * 3;
            p[0] = (unsigned char)(x * 4);
            p[1] = (unsigned char)(y * 4);
            p[2] = 128;
        }
    return img;
}

ExifInfo Shot()
{
    ExifInfo e;
    e.iso = 400;
    e.shutter = 1.0f / 256; // a power of two: written as exactly 1/256
    e.aperture = 8;
    e.focalLength = 35;
    e.make = "Brixel";
    e.model = "Sample";
    e.artist = "Owner";
    e.shotTime = wxDateTime((time_t)1717243200);
    return e;
}

// Radiance of a picture whose top half is one colour and bottom half another.
std::vector<float> TwoColours(int w, int h, const float top[3], const float bottom[3])
{
    std::vector<float> r((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                r[((size_t)y * w + x) * 3 + c] = y < h / 2 ? top[c] : bottom[c];
    return r;
}

void MeanRgb(const wxImage& img, int x0, int y0, int x1, int y1, double m[3])
{
    m[0] = m[1] = m[2] = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n)
            for (int c = 0; c < 3; ++c)
                m[c] += img.GetData()[(y * img.GetWidth() + x) * 3 + c];
    for (int c = 0; c < 3; ++c)
        m[c] /= n;
}
} // namespace

TEST(DisplayImage, SixteenToEightBitTable)
{
    const std::pair<uint16_t, unsigned char> cases[] = {
        {0, 0}, {255, 0}, {256, 1}, {511, 1}, {512, 2}, {32768, 128}, {65279, 254}, {65280, 255}, {65535, 255}};
    std::vector<uint16_t> plane;
    for (auto [v, e] : cases)
        plane.insert(plane.end(), {v, v, v});
    CImageItem it;
    it.width = (int)std::size(cases);
    it.height = 1;
    it.image = wxImage(3, 3); // replaced, whatever it held
    it.MakeDisplayImage({plane.data(), it.width, it.height, 3});
    ASSERT_EQ(it.image.GetWidth(), it.width);
    ASSERT_EQ(it.image.GetHeight(), 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(it.image.GetData()[i * 3 + c], cases[i].second) << cases[i].first;
}

TEST_F(TempStoreTest, ToolkitFormatsByExtensionWithTheirShotData)
{
    const wxImage pic = Gradient(40, 30);
    const ExifInfo shot = Shot();
    ASSERT_TRUE(SavePicture(pic, (base / "IMG_0001.JPG").string(), PictureFormat::Jpeg, 95, &shot).metadata);
    ASSERT_TRUE(SavePicture(pic, (base / "photo.TIFF").string(), PictureFormat::Tiff, 0, &shot).metadata);
    ASSERT_TRUE(SavePicture(pic, (base / "pic.bmp").string(), PictureFormat::Bmp, 0, nullptr).written);
    wxImage(pic).SaveFile((base / "plain.jpg").string(), wxBITMAP_TYPE_JPEG);
    // A JPEG under a RAW name fails the decoder's identify pass and is read by the toolkit.
    std::filesystem::copy_file(base / "IMG_0001.JPG", base / "camera.nef");

    struct Case {
        const char* name;
        bool hasShot;
        bool timeValid;
    };
    const Case cases[] = {{"IMG_0001.JPG", true, true}, {"photo.TIFF", true, true}, {"camera.nef", true, true},
                          {"plain.jpg", false, true}, {"pic.bmp", false, false}};
    for (const Case& c : cases) {
        CImageItem it;
        ASSERT_TRUE(it.LoadImage((base / c.name).string(), true)) << c.name;
        EXPECT_EQ(it.fileName, c.name);
        EXPECT_EQ(it.width, 40) << c.name;
        EXPECT_EQ(it.height, 30) << c.name;
        EXPECT_FALSE(it.hasPlane) << c.name;
        EXPECT_EQ(it.planeFile, -1) << c.name;
        EXPECT_EQ(it.image.GetWidth(), 40) << c.name;
        EXPECT_EQ(it.shotTime.IsValid(), c.timeValid) << c.name;
        if (c.hasShot) {
            EXPECT_FLOAT_EQ(it.shutter, 1.0f / 256) << c.name;
            EXPECT_FLOAT_EQ(it.aperture, 8) << c.name;
            EXPECT_FLOAT_EQ(it.iso, 400) << c.name;
            EXPECT_FLOAT_EQ(it.focalLength, 35) << c.name;
            EXPECT_EQ(it.make, "Brixel") << c.name;
            EXPECT_EQ(it.model, "Sample") << c.name;
            EXPECT_EQ(it.owner, "Owner") << c.name;
            EXPECT_EQ(it.shotTime.GetTicks(), 1717243200) << c.name;
        } else {
            EXPECT_EQ(it.shutter + it.aperture + it.iso + it.focalLength, 0) << c.name;
            EXPECT_TRUE(it.make.empty()) << c.name;
            if (c.timeValid) { // no EXIF at all: the decoder's zero time, 1970-01-01
                EXPECT_EQ(it.shotTime.GetTicks(), 0) << c.name;
            }
        }
    }
    EXPECT_EQ(store->LiveFiles(), 0);
}

TEST_F(TempStoreTest, ExifAfterAJfifSegmentIsFound)
{
    const ExifInfo shot = Shot();
    ASSERT_TRUE(SavePicture(Gradient(16, 16), (base / "exif.jpg").string(), PictureFormat::Jpeg, 90, &shot).metadata);
    std::vector<uint8_t> j = ReadFileBytes(base / "exif.jpg");
    ASSERT_EQ(j[2], 0xFF);
    ASSERT_EQ(j[3], 0xE1);
    const uint8_t app0[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    j.insert(j.begin() + 2, std::begin(app0), std::end(app0));
    WriteFileBytes(base / "jfif_exif.jpg", j);
    CImageItem it;
    ASSERT_TRUE(it.LoadImage((base / "jfif_exif.jpg").string(), true));
    EXPECT_FLOAT_EQ(it.shutter, 1.0f / 256);
    EXPECT_EQ(it.make, "Brixel");
}

TEST_F(TempStoreTest, RawFileDevelopsIntoAStoredPlane)
{
    const int w = 64, h = 32;
    const float red[3] = {0.8f, 0.1f, 0.1f}, blue[3] = {0.1f, 0.1f, 0.8f};
    const ExifInfo shot = Shot();
    for (int orientation : {1, 6}) {
        DngOptions opt;
        opt.orientation = orientation;
        const auto path = base / ("o" + std::to_string(orientation) + ".dng");
        ASSERT_TRUE(WriteBayerDng(path.string(), w, h, TwoColours(w, h, red, blue), 1.0f, shot, opt));
        CImageItem it;
        ASSERT_TRUE(it.LoadImage(path.string(), true)) << orientation;
        EXPECT_TRUE(it.hasPlane);
        EXPECT_EQ(it.rotation, 0);
        EXPECT_FLOAT_EQ(it.shutter, 1.0f / 256);
        EXPECT_FLOAT_EQ(it.aperture, 8);
        EXPECT_FLOAT_EQ(it.iso, 400);
        EXPECT_EQ(it.make, "Brixel");
        EXPECT_EQ(it.shotTime.GetTicks(), 1717243200);
        ASSERT_TRUE(store->Holds(it.planeFile));
        EXPECT_EQ(store->Count(it.planeFile), (int64_t)it.width * it.height);
        ASSERT_EQ(it.image.GetWidth(), it.width);
        ASSERT_EQ(it.image.GetHeight(), it.height);

        // The stored plane and the display picture agree through the 8-bit table.
        std::vector<uint16_t> plane((size_t)it.width * it.height * 3);
        ASSERT_TRUE(store->ReadRGB16(plane.data(), it.planeFile));
        CImageItem again;
        again.width = it.width;
        again.height = it.height;
        again.MakeDisplayImage({plane.data(), again.width, again.height, 3});
        const unsigned char* fromPlane = again.image.GetData();
        EXPECT_TRUE(std::equal(fromPlane, fromPlane + plane.size(), it.image.GetData()));

        double a[3], b[3];
        if (orientation == 1) {
            EXPECT_EQ(it.width, w);
            EXPECT_EQ(it.height, h);
            MeanRgb(it.image, 8, 4, w - 8, h / 2 - 4, a);     // top: red
            MeanRgb(it.image, 8, h / 2 + 4, w - 8, h - 4, b); // bottom: blue
        } else {
            // Stored rows are the picture's columns seen from the right: upright it is portrait,
            // the stored top half now on the right.
            EXPECT_EQ(it.width, h);
            EXPECT_EQ(it.height, w);
            MeanRgb(it.image, h / 2 + 4, 8, h - 4, w - 8, a); // right: red
            MeanRgb(it.image, 4, 8, h / 2 - 4, w - 8, b);     // left: blue
        }
        EXPECT_GT(a[0], a[2] + 60) << orientation;
        EXPECT_GT(b[2], b[0] + 60) << orientation;
        store->Release(it.planeFile);
    }
}

// A cancel reaches into a RAW decode through the decoder's stage callback: the decode stops
// and leaves no plane behind. The same file decodes when nobody cancels.
TEST_F(TempStoreTest, ACancelStopsARawDecodeBetweenItsStages)
{
    const int w = 64, h = 32;
    const float red[3] = {0.8f, 0.1f, 0.1f}, blue[3] = {0.1f, 0.1f, 0.8f};
    const auto path = (base / "c.dng").string();
    ASSERT_TRUE(WriteBayerDng(path, w, h, TwoColours(w, h, red, blue), 1.0f, Shot()));

    RawDecodeCall call;
    call.mode = RawDecodeMode::Decode;
    call.path = path;
    Plane16 plane;
    call.plane = &plane;
    int asked = 0;
    call.cancelled = [&] { return ++asked >= 2; };
    EXPECT_FALSE(DecodeRaw(call));
    EXPECT_EQ(asked, 2) << "the decode went on after the cancel";
    EXPECT_TRUE(plane.empty());

    const int heldBefore = store->LiveFiles();
    for (bool cancel : {true, false}) {
        CountingProgress progress;
        if (cancel)
            progress.RequestCancel();
        CImageItem it;
        EXPECT_EQ(it.LoadImage(path, true, &progress), !cancel) << cancel;
        EXPECT_EQ(it.hasPlane, !cancel) << cancel;
        EXPECT_EQ(it.loadError, cancel ? "cancelled" : "") << cancel;
        if (it.hasPlane)
            store->Release(it.planeFile);
    }
    EXPECT_EQ(store->LiveFiles(), heldBefore) << "a cancelled decode left a plane in the store";
}

TEST_F(TempStoreTest, WhiteBalanceSwitchTakesEffectAtTheNextDecode)
{
    const int w = 64, h = 64;
    // A warm scene under a camera white balance that is far from grey.
    const float warm[3] = {0.5f, 0.25f, 0.12f};
    DngOptions opt;
    opt.asShotNeutral[0] = 0.5f;
    opt.asShotNeutral[2] = 0.7f;
    const auto path = base / "wb.dng";
    ASSERT_TRUE(WriteBayerDng(path.string(), w, h, TwoColours(w, h, warm, warm), 1.0f, Shot(), opt));
    const int saved = RawWhiteBalance();
    auto decode = [&](int mode, double m[3]) {
        SetRawWhiteBalance(mode);
        CImageItem it;
        ASSERT_TRUE(it.LoadImage(path.string(), true));
        MeanRgb(it.image, 8, 8, w - 8, h - 8, m);
        store->Release(it.planeFile);
    };
    double camera1[3], autoWb[3], camera2[3];
    decode(1, camera1);
    decode(0, autoWb);
    decode(1, camera2);
    SetRawWhiteBalance(saved);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(camera1[c], camera2[c]) << c;
    // The camera's balance keeps the scene warm; the automatic one pulls it towards grey.
    EXPECT_GT(camera1[0] / camera1[2], 1.5);
    EXPECT_LT(std::fabs(autoWb[0] / autoWb[2] - 1.0), std::fabs(camera1[0] / camera1[2] - 1.0) / 2);
}

TEST_F(TempStoreTest, UnreadableFilesFailAndLeaveTheSetUnchanged)
{
    const ExifInfo shot = Shot();
    ASSERT_TRUE(SavePicture(Gradient(64, 64), (base / "good.jpg").string(), PictureFormat::Jpeg, 90, &shot).written);
    const float grey[3] = {0.3f, 0.3f, 0.3f};
    ASSERT_TRUE(WriteBayerDng((base / "good.dng").string(), 32, 32, TwoColours(32, 32, grey, grey), 1, shot));
    const std::vector<uint8_t> jpg = ReadFileBytes(base / "good.jpg"), dng = ReadFileBytes(base / "good.dng");

    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"empty.jpg", {}}, {"empty.tif", {}}, {"empty.bmp", {}}, {"empty.nef", {}},
        {"half.jpg", std::vector<uint8_t>(jpg.begin(), jpg.begin() + jpg.size() / 8)},
        {"half.dng", std::vector<uint8_t>(dng.begin(), dng.begin() + dng.size() / 2)},
        {"header.dng", std::vector<uint8_t>(dng.begin(), dng.begin() + 600)},
        {"raw_named.jpg", dng},
        {"noise.nef", std::vector<uint8_t>(5000, 0x5A)},
        {"bmp_header.bmp", {'B', 'M', 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                            0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 24, 0}},
    };
    // A TIFF and a DNG whose headers claim enormous pictures.
    {
        std::vector<uint8_t> big = dng;
        for (size_t p = 10; p + 12 <= 8 + 2 + 12 * 28; p += 12) {
            const uint16_t tag = big[p] | big[p + 1] << 8;
            if (tag == 256 || tag == 257 || tag == 278) {
                big[p + 8] = 0x40; big[p + 9] = 0x9C; big[p + 10] = 0; big[p + 11] = 0; // 40000
            }
        }
        files.push_back({"huge.dng", big});
        std::vector<uint8_t> tif = {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0,
                                    0, 1, 4, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F,
                                    1, 1, 4, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F,
                                    2, 1, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
        files.push_back({"huge.tif", tif});
    }
    for (auto& [name, bytes] : files)
        WriteFileBytes(base / name, bytes);
    std::filesystem::create_directory(base / "folder.jpg");
    files.push_back({"folder.jpg", {}});
    files.push_back({"missing.tif", {}});

    CImageArray set;
    for (auto& [name, bytes] : files) {
        CImageItem it;
        EXPECT_FALSE(it.LoadImage((base / name).string(), true)) << name;
        wxImage out(2, 2);
        EXPECT_EQ(set.AddImage((base / name).string(), &out), -1) << name;
        EXPECT_EQ(set.GetCount(), 0u) << name;
        EXPECT_FALSE(set.modified) << name;
        EXPECT_EQ(out.GetWidth(), 2) << name; // the out picture is untouched
    }
    EXPECT_EQ(store->LiveFiles(), 0);

    // The good ones still load after all that.
    EXPECT_EQ(set.AddImage((base / "good.jpg").string(), nullptr), 0);
    EXPECT_EQ(set.AddImage((base / "good.dng").string(), nullptr), 1);
    EXPECT_TRUE(set.modified);
    EXPECT_GT(set[0].exifExposure, 0);
    EXPECT_FLOAT_EQ(set[0].exifExposure, 400 * (1.0f / 256) / 8);
    EXPECT_TRUE(set[1].hasPlane);
}

TEST(PlaneSize, OverflowingSizesAreRefused)
{
    EXPECT_EQ(PlaneBytes(4000, 3000), 72000000u);
    EXPECT_EQ(PlaneBytes(0, 10), 0u);
    EXPECT_EQ(PlaneBytes(-5, 10), 0u);
    EXPECT_EQ(PlaneBytes(1ll << 31, 1ll << 31), 0u);
    EXPECT_EQ(PlaneBytes(65535, 65535), (size_t)65535 * 65535 * 6);
    EXPECT_EQ(PlaneBytes(65536, 2), 0u);
    EXPECT_EQ(PlaneBytes(1ll << 40, 1), 0u);
}

TEST(ShotDataText, DatesAndCameraNames)
{
    const std::pair<const char*, int64_t> dates[] = {
        {"2019:05:25 13:04:10", 1558789450}, {"1970:01:01 00:00:01", 1},
        {"2019:13:25 13:04:10", 0},          {"    :  :     :  :  ", 0},
        {"2019:05:25", 0},                   {"", 0},
        {"garbage text here!!", 0}};
    for (auto [t, v] : dates)
        EXPECT_EQ(ParseExifDate(t), v) << t;

    struct Names {
        const char *make, *model, *expMake, *expModel;
    };
    const Names names[] = {{"NIKON CORPORATION", "NIKON D800", "Nikon", "D800"},
                           {"Canon", "Canon EOS 70D", "Canon", "EOS 70D"},
                           {"OLYMPUS CORPORATION  ", "E-M1MarkII", "Olympus", "E-M1MarkII"},
                           {"Brixel", "Sample", "Brixel", "Sample"},
                           {"", "", "", ""}};
    for (const Names& n : names) {
        std::string make = n.make, model = n.model;
        NormaliseCameraNames(make, model);
        EXPECT_EQ(make, n.expMake);
        EXPECT_EQ(model, n.expModel);
    }
}

TEST_F(TempStoreTest, CaptureTimeIsTheCameraClockInEveryZone)
{
    const ExifInfo shot = Shot(); // 2024-06-01 12:00:00 on the camera's clock
    const float grey[3] = {0.3f, 0.3f, 0.3f};
    ASSERT_TRUE(WriteBayerDng((base / "t.dng").string(), 32, 32, TwoColours(32, 32, grey, grey), 1, shot));
    ASSERT_TRUE(SavePicture(Gradient(16, 16), (base / "t.jpg").string(), PictureFormat::Jpeg, 90, &shot).metadata);
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    // POSIX zone strings need no zone database: east and west of UTC, with summer time.
    for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (const char* name : {"t.dng", "t.jpg"}) {
            CImageItem it;
            ASSERT_TRUE(it.LoadImage((base / name).string(), false)) << name;
            EXPECT_EQ(it.shotTime.GetTicks(), 1717243200) << zone << " " << name;
            EXPECT_EQ(ExifDateText(it.shotTime), "2024:06:01 12:00:00 ") << zone << " " << name;
            store->Release(it.planeFile);
        }
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
