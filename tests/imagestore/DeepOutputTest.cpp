#include "imagestore/DeepOutput.h"

#include "core/Version.h"

#include "imagestore/IccProfile.h"
#include "imagestore/RadianceFile.h"
#include "support/DeepPictureFile.h"
#include "support/FileBytes.h"
#include "support/TestFolder.h"
#include "support/TiffProbe.h"

#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {
namespace fs = std::filesystem;

Plane16 Pattern16(int w, int h, unsigned seed)
{
    Plane16 p(w, h, 3);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = (uint16_t)rng();
    // The ends of the range must survive too.
    p[0] = 0;
    p[p.size() - 1] = 65535;
    return p;
}

ExifInfo Shot()
{
    ExifInfo e;
    e.iso = 200;
    e.shutter = 0.008f;
    e.aperture = 5.6f;
    e.focalLength = 50;
    e.make = "Brixel";
    e.model = "Brixel Sample";
    e.artist = "Someone";
    e.description = "Source Images:\n a.tif";
    e.shotTime = wxDateTime((time_t)1559905445);
    return e;
}

bool HaveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string RunTool(const std::string& cmd)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}
} // namespace

TEST(DeepPicture, TiffAndPngDecodeBackExactly)
{
    const fs::path dir = FreshTestFolder("brixel-deep");
    struct Case {
        const char* name;
        PictureFormat format;
        int w, h;
    };
    // One pixel; an odd width; several strips of the TIFF (a strip is about 256 KB).
    const Case cases[] = {{"one.tif", PictureFormat::Tiff, 1, 1},   {"odd.tif", PictureFormat::Tiff, 37, 5},
                          {"strips.tif", PictureFormat::Tiff, 300, 333}, {"one.png", PictureFormat::Png, 1, 1},
                          {"odd.png", PictureFormat::Png, 37, 5},   {"big.png", PictureFormat::Png, 300, 333}};
    const ExifInfo info = Shot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Plane16 in = Pattern16(c.w, c.h, (unsigned)(c.w * 7 + c.h));
        const fs::path path = dir / c.name;
        const SaveOutcome r = SaveDeepPicture(in.View(), path.string(), c.format, &info);
        ASSERT_TRUE(r.written) << r.error;
        EXPECT_TRUE(r.metadata);
        Plane16 back;
        DeepPictureExtras extras;
        ASSERT_TRUE(ReadDeepPictureFile(path.string(), back, &extras));
        if (c.format == PictureFormat::Tiff) {
            EXPECT_EQ(extras.icc, SrgbIccProfile());
        } else {
            EXPECT_TRUE(extras.srgb);
            EXPECT_EQ(extras.software, "Brixel " BRIXEL_VERSION);
        }
        ASSERT_EQ(back.width(), c.w);
        ASSERT_EQ(back.height(), c.h);
        EXPECT_TRUE(std::equal(in.data(), in.data() + in.size(), back.data()));
    }
}

// The deep TIFF carries what our 8-bit TIFF results carry: the texts of IFD0, the resolution
// and the same EXIF directory.
TEST(DeepPicture, TiffHasTheTagsAndExifDirectoryOfOurEightBitTiff)
{
    const fs::path dir = FreshTestFolder("brixel-deep");
    const ExifInfo info = Shot();
    const Plane16 deep = Pattern16(40, 30, 3);
    wxImage flat(40, 30);
    ASSERT_TRUE(SaveDeepPicture(deep.View(), (dir / "d.tif").string(), PictureFormat::Tiff, &info).written);
    ASSERT_TRUE(SavePicture(flat, (dir / "f.tif").string(), PictureFormat::Tiff, 0, &info).metadata);
    const std::vector<uint8_t> d = ReadFileBytes(dir / "d.tif"), f = ReadFileBytes(dir / "f.tif");
    TiffProbe pd(d, 0), pf(f, 0);
    const auto ifdD = pd.Entries(pd.Ifd0()), ifdF = pf.Entries(pf.Ifd0());
    for (uint16_t tag : {270, 271, 272, 282, 283, 296, 305, 315}) {
        const ProbeEntry *a = TiffProbe::Find(ifdD, tag), *b = TiffProbe::Find(ifdF, tag);
        ASSERT_TRUE(a && b) << tag;
        EXPECT_EQ(a->type, b->type) << tag;
        EXPECT_EQ(a->bytes, b->bytes) << tag;
    }
    const auto exifD = pd.Entries(TiffProbe::Find(ifdD, 34665)->valueField);
    const auto exifF = pf.Entries(TiffProbe::Find(ifdF, 34665)->valueField);
    ASSERT_EQ(exifD.size(), exifF.size());
    for (size_t i = 0; i < exifD.size(); ++i) {
        EXPECT_EQ(exifD[i].tag, exifF[i].tag);
        EXPECT_EQ(exifD[i].bytes, exifF[i].bytes) << exifD[i].tag;
    }
    EXPECT_EQ(TiffProbe::Find(ifdD, 258)->bytes, std::vector<uint8_t>({16, 0, 16, 0, 16, 0}));
}

TEST(DeepPicture, ExternalToolsReadTheTiffTags)
{
    const bool tiffinfo = HaveTool("tiffinfo"), exiftool = HaveTool("exiftool");
    if (!tiffinfo && !exiftool)
        GTEST_SKIP() << "neither tiffinfo (libtiff-tools) nor exiftool is installed";
    const fs::path dir = FreshTestFolder("brixel-deep");
    const fs::path path = dir / "tools.tif";
    const ExifInfo info = Shot();
    ASSERT_TRUE(SaveDeepPicture(Pattern16(20, 10, 1).View(), path.string(), PictureFormat::Tiff, &info).written);
    if (tiffinfo) {
        const std::string out = RunTool("tiffinfo '" + path.string() + "' 2>&1");
        for (const char* want : {"Bits/Sample: 16", "Samples/Pixel: 3", "Make: Brixel", "Model: Brixel Sample",
                                 "Artist: Someone", "Software: Brixel " BRIXEL_VERSION, "ICC Profile",
                                 "Sample Format: unsigned integer"})
            EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    }
    if (exiftool) {
        const std::string out = RunTool("exiftool -s -s -s -BitsPerSample -ISO -ExposureTime -FNumber -FocalLength "
                                    "-DateTimeOriginal -ProfileDescription '" + path.string() + "' 2>&1");
        EXPECT_EQ(out, "16 16 16\n200\n1/124\n5.5\n50.0 mm\n2019:06:07 11:04:05\nsRGB (Brixel)\n");
    }
}

TEST(DeepPicture, RefusedSavesLeaveTheTargetAlone)
{
    const fs::path dir = FreshTestFolder("brixel-deep");
    const fs::path old = dir / "old.tif";
    WriteFileBytes(old, std::vector<uint8_t>{1, 2, 3});
    const Plane16 good = Pattern16(4, 4, 9);
    const Plane16 grey(4, 4, 1);
    struct Case {
        const char* what;
        PlaneView<const uint16_t> plane;
        fs::path path;
        PictureFormat format;
    };
    const Case cases[] = {{"a JPEG is no deep format", good.View(), old, PictureFormat::Jpeg},
                          {"one channel", grey.View(), old, PictureFormat::Tiff},
                          {"no pixels", PlaneView<const uint16_t>(), old, PictureFormat::Tiff},
                          {"missing folder", good.View(), dir / "no" / "x.tif", PictureFormat::Tiff},
                          {"a folder", good.View(), dir, PictureFormat::Png}};
    for (const Case& c : cases) {
        const SaveOutcome r = SaveDeepPicture(c.plane, c.path.string(), c.format, nullptr);
        EXPECT_FALSE(r.written) << c.what;
        EXPECT_FALSE(r.error.empty()) << c.what;
    }
    EXPECT_EQ(ReadFileBytes(old), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(RadianceImage, ReadBackWithinEachFormatsPrecision)
{
    const fs::path dir = FreshTestFolder("brixel-deep");
    const int w = 61, h = 9;
    FloatPlane in(w, h, 3);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> decades(-5.0f, 0.0f);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::pow(10.0f, decades(rng));
    for (int x = 0; x < 12; ++x) // a flat stretch, which the RGBE writer run-length encodes
        for (int c = 0; c < 3; ++c)
            in.Row(2)[x * 3 + c] = 0.25f;
    in[0] = in[1] = in[2] = 0.0f;
    in[3] = 1.0f;
    struct Case {
        const char* name;
        double relative, absolute; // allowed error: relative to the value or its pixel's largest
        bool perPixel;
    };
    // Half floats keep 11 significant bits; RGBE 8 bits of the pixel's largest component.
    const Case cases[] = {{"r.exr", 1.0 / 2048, 1.0 / (1 << 24), false}, {"r.hdr", 1.0 / 256, 0.0, true}};
    const ExifInfo info = Shot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        const SaveOutcome r = SaveRadianceImage(in.View(), path.string(), &info);
        ASSERT_TRUE(r.written) << r.error;
        FloatPlane back;
        wxString why;
        ASSERT_TRUE(LoadRadianceImage(path.string(), back, &why)) << why;
        ASSERT_EQ(back.width(), w);
        ASSERT_EQ(back.height(), h);
        int bad = 0;
        for (size_t p = 0; p < in.size() / 3; ++p) {
            const float* a = &in[p * 3];
            const float* b = &back[p * 3];
            const double top = std::max({a[0], a[1], a[2]});
            for (int k = 0; k < 3; ++k) {
                const double scale = c.perPixel ? top : std::fabs(a[k]);
                if (std::fabs((double)a[k] - b[k]) > scale * c.relative + c.absolute && bad++ < 5)
                    ADD_FAILURE() << "pixel " << p << " channel " << k << ": " << a[k] << " read back as " << b[k];
            }
        }
    }
}

TEST(RadianceImage, ExrCarriesTheShotDataAsHeaderTexts)
{
    const fs::path dir = FreshTestFolder("brixel-deep");
    const fs::path path = dir / "shot.exr";
    FloatPlane in(3, 2, 3);
    in.Fill(0.5f);
    const ExifInfo info = Shot();
    ASSERT_TRUE(SaveRadianceImage(in.View(), path.string(), &info).written);
    Imf::InputFile file(path.c_str());
    auto text = [&](const char* name) {
        const auto* a = file.header().findTypedAttribute<Imf::StringAttribute>(name);
        return a ? a->value() : std::string("(none)");
    };
    const std::pair<const char*, const char*> want[] = {
        {"Make", "Brixel"},          {"Model", "Brixel Sample"},  {"owner", "Someone"},
        {"ExposureTime", "0.008"},   {"FNumber", "5.6"},          {"ISOSpeedRatings", "200"},
        {"FocalLength", "50.0"},     {"capDate", "2019:06:07 11:04:05"},
        {"comments", "Source Images:\n a.tif"}, {"Software", "Brixel " BRIXEL_VERSION}};
    for (auto [name, value] : want)
        EXPECT_EQ(text(name), value) << name;
    EXPECT_EQ(file.header().channels().findChannel("G")->type, Imf::HALF);
}

TEST(RadianceImage, RefusedNamesAndDamagedFiles)
{
    const fs::path dir = FreshTestFolder("brixel-deep");
    FloatPlane in(16, 4, 3);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (float)(i % 7) / 7.0f;
    EXPECT_FALSE(SaveRadianceImage(in.View(), (dir / "r.tif").string(), nullptr).written);
    EXPECT_FALSE(SaveRadianceImage(in.View(), (dir / "none" / "r.exr").string(), nullptr).written);
    ASSERT_TRUE(SaveRadianceImage(in.View(), (dir / "r.exr").string(), nullptr).written);
    ASSERT_TRUE(SaveRadianceImage(in.View(), (dir / "r.hdr").string(), nullptr).written);

    // Every prefix of a good file is refused without harm, and so are headers that lie.
    for (const char* name : {"r.exr", "r.hdr"}) {
        const std::vector<uint8_t> whole = ReadFileBytes(dir / name);
        const bool exr = name[2] == 'e';
        for (size_t cut = 0; cut < whole.size(); cut += 1 + cut / 8) {
            FloatPlane out;
            wxString why;
            const bool ok = exr ? DecodeExrImage(whole.data(), cut, out, &why)
                                : DecodeRadianceFile(whole.data(), cut, out, &why);
            EXPECT_FALSE(ok) << name << " cut at " << cut;
            EXPECT_FALSE(why.empty()) << name << " cut at " << cut;
        }
    }
    const std::string lies[] = {
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n",
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 0 +X 8\n",
        "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\nabcd",
        "#?RADIANCE\n\n+Y 1 +X 1\nabcd",
        // A run that would write past the end of its scanline.
        std::string("#?RADIANCE\n\n-Y 1 +X 8\n\x02\x02\x00\x08\xff\x01", 29),
    };
    for (const std::string& s : lies) {
        FloatPlane out;
        wxString why;
        EXPECT_FALSE(DecodeRadianceFile((const uint8_t*)s.data(), s.size(), out, &why)) << s;
        EXPECT_FALSE(why.empty());
    }
    // An EXR whose first attribute claims two gigabytes: refused before the library reads it.
    std::vector<uint8_t> exr = ReadFileBytes(dir / "r.exr");
    const size_t sizeField = 8 + std::strlen((const char*)exr.data() + 8) + 1;
    const size_t at = sizeField + std::strlen((const char*)exr.data() + sizeField) + 1;
    ASSERT_LT(at + 4, exr.size());
    exr[at] = 0, exr[at + 1] = 0, exr[at + 2] = 0, exr[at + 3] = 0x7f;
    FloatPlane none;
    wxString reason;
    EXPECT_FALSE(DecodeExrImage(exr.data(), exr.size(), none, &reason));
    EXPECT_NE(reason.find("past the end"), wxNOT_FOUND) << reason;

    WriteFileBytes(dir / "fifo-less.exr", std::vector<uint8_t>{0x76, 0x2f, 0x31, 0x01});
    FloatPlane out;
    wxString why;
    EXPECT_FALSE(LoadRadianceImage((dir / "fifo-less.exr").string(), out, &why));
    EXPECT_FALSE(LoadRadianceImage((dir / "r.png").string(), out, &why));
}
