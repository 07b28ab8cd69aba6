#include "imagestore/ImageOutput.h"

#include "imagestore/ImageItem.h"
#include "imagestore/ShotData.h"
#include "support/FileBytes.h"
#include "support/TempStoreFixture.h"
#include "support/TiffProbe.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <wx/mstream.h>

#include <csignal>

namespace {
wxImage Pattern(int w, int h)
{
    wxImage img(w, h, false);
    unsigned char* d = img.GetData();
    for (int i = 0; i < w * h * 3; ++i)
        d[i] = (unsigned char)((i * 37 + (i / 3) * 11) & 255);
    return img;
}

std::vector<uint8_t> Encode(const wxImage& img, wxBitmapType type)
{
    wxMemoryOutputStream m;
    wxImage copy = img;
    EXPECT_TRUE(copy.SaveFile(m, type));
    std::vector<uint8_t> v(m.GetLength());
    m.CopyTo(v.data(), v.size());
    return v;
}

ExifInfo Info()
{
    ExifInfo e;
    e.iso = 200;
    e.shutter = 0.008f;
    e.aperture = 5.6f;
    e.focalLength = 50;
    e.width = 64;
    e.height = 48;
    e.make = "Brixel";
    e.model = "Brixel Sample";
    e.artist = "Someone";
    e.description = "Source Images:\n a.jpg";
    e.shotTime = wxDateTime((time_t)1559905445); // 2019-06-07 11:04:05 as the camera's clock
    return e;
}

// The segments of a JPEG stream up to the start of scan: (marker, offset of the 0xFF).
std::vector<std::pair<uint8_t, size_t>> Segments(const std::vector<uint8_t>& j)
{
    std::vector<std::pair<uint8_t, size_t>> s;
    size_t p = 2;
    while (p + 4 <= j.size() && j[p] == 0xFF) {
        const uint8_t m = j[p + 1];
        s.push_back({m, p});
        if (m == 0xDA)
            break;
        p += 2 + (j[p + 2] << 8 | j[p + 3]);
    }
    return s;
}

// Drops the APP0 segment of a toolkit-written JPEG.
std::vector<uint8_t> WithoutApp0(const std::vector<uint8_t>& j)
{
    for (auto [m, p] : Segments(j))
        if (m == 0xE0) {
            std::vector<uint8_t> out(j.begin(), j.begin() + p);
            out.insert(out.end(), j.begin() + p + 2 + (j[p + 2] << 8 | j[p + 3]), j.end());
            return out;
        }
    return j;
}
} // namespace

TEST(ExifBlock, RationalsAndTextsFollowTheTruncationRules)
{
    struct Case {
        float shutter, aperture, focal;
        uint32_t expN, expD, fN, flN;
    };
    const Case cases[] = {
        {0.008f, 5.6f, 50, 1, 124, 55, 500}, // 0.008f lies just above 1/125
        {2.0f, 8.0f, 18, 2, 1, 80, 180},
        {1.0f, 2.8f, 35.5f, 1, 1, 27, 355}, // 2.8f is 2.7999999
        {0.25f, 1.4f, 0, 1, 4, 13, 0},  // 1.4f is 1.3999999
    };
    for (const Case& c : cases) {
        ExifInfo e = Info();
        e.shutter = c.shutter;
        e.aperture = c.aperture;
        e.focalLength = c.focal;
        const std::vector<uint8_t> b = BuildJpegExifBlock(e, "2020:01:02 03:04:05");
        ASSERT_EQ(std::string(b.begin(), b.begin() + 6), std::string("Exif\0\0", 6));
        TiffProbe t(b, 6);
        const auto ifd0 = t.Entries(t.Ifd0()); // Find points into it: it must outlive the pointer
        const ProbeEntry* exifPtr = TiffProbe::Find(ifd0, 0x8769);
        ASSERT_TRUE(exifPtr);
        auto exif = t.Entries(exifPtr->valueField);
        const ProbeEntry* et = TiffProbe::Find(exif, 0x829A);
        const ProbeEntry* fn = TiffProbe::Find(exif, 0x829D);
        const ProbeEntry* fl = TiffProbe::Find(exif, 0x920A);
        ASSERT_TRUE(et && fn && fl);
        EXPECT_EQ(t.Rational(*et), std::make_pair(c.expN, c.expD)) << c.shutter;
        EXPECT_EQ(t.Rational(*fn), std::make_pair(c.fN, 10u)) << c.aperture;
        EXPECT_EQ(t.Rational(*fl), std::make_pair(c.flN, 10u)) << c.focal;
    }
}

TEST(ExifBlock, LayoutOfIfd0AndItsDataArea)
{
    ExifInfo e = Info();
    e.make = "ABC";   // three bytes: inside the entry
    e.model = "ABCD"; // four bytes: in the data area
    e.artist = "";
    e.description = "";
    const std::vector<uint8_t> b = BuildJpegExifBlock(e, "2020:01:02 03:04:05");
    TiffProbe t(b, 6);
    ASSERT_EQ(std::string(b.begin() + 6, b.begin() + 10), std::string("II*\0", 4));
    ASSERT_EQ(t.Ifd0(), 8u);
    auto ifd0 = t.Entries(8);
    const std::vector<uint16_t> order = {0x010E, 0x010F, 0x0110, 0x0112, 0x011A, 0x011B,
                                         0x0128, 0x0131, 0x0132, 0x0213, 0x8298, 0x8769};
    ASSERT_EQ(ifd0.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(ifd0[i].tag, order[i]) << i;
    EXPECT_EQ(t.NextIfd(8), 0u);

    const ProbeEntry& desc = ifd0[0];
    EXPECT_EQ(desc.count, 6u);
    EXPECT_EQ(TiffProbe::Text(desc), std::string("     \0", 6));
    const ProbeEntry& make = ifd0[1];
    EXPECT_EQ(make.count, 4u);
    EXPECT_EQ(make.offset, 0u);
    EXPECT_EQ(TiffProbe::Text(make), std::string("ABC\0", 4));
    const ProbeEntry& model = ifd0[2];
    EXPECT_EQ(model.count, 5u);
    EXPECT_NE(model.offset, 0u);
    EXPECT_EQ(TiffProbe::Text(model), std::string("ABCD\0", 5));

    // The data area starts right after the next-IFD offset and holds the values in entry order,
    // each on an even offset.
    uint32_t expected = 8 + 2 + 12 * (uint32_t)ifd0.size() + 4;
    for (const ProbeEntry& x : ifd0) {
        if (!x.offset)
            continue;
        EXPECT_EQ(x.offset, expected) << std::hex << x.tag;
        expected += (uint32_t)(x.bytes.size() + (x.bytes.size() & 1));
    }
    EXPECT_EQ(ifd0.back().valueField, expected); // the EXIF directory follows IFD0's data
    EXPECT_EQ(TiffProbe::Text(*TiffProbe::Find(ifd0, 0x0131)), std::string("Brixel 2.1.3\0", 13));
    EXPECT_EQ(TiffProbe::Text(*TiffProbe::Find(ifd0, 0x0132)), std::string("2020:01:02 03:04:05\0", 20));
    EXPECT_EQ(TiffProbe::Text(*TiffProbe::Find(ifd0, 0x8298)), std::string(17, ' ') + std::string(1, '\0'));

    auto exif = t.Entries(expected);
    ASSERT_EQ(exif.size(), 12u);
    for (size_t i = 1; i < exif.size(); ++i)
        EXPECT_LT(exif[i - 1].tag, exif[i].tag);
    for (uint16_t tag : {0x9000, 0x9101, 0xA000})
        EXPECT_EQ(TiffProbe::Find(exif, tag)->type, 7) << std::hex << tag; // UNDEFINED
    EXPECT_EQ(TiffProbe::Text(*TiffProbe::Find(exif, 0x9000)), "0220");
    EXPECT_EQ(TiffProbe::Text(*TiffProbe::Find(exif, 0x9101)), std::string("\1\2\3\0", 4));
    for (uint16_t tag : {0x9003, 0x9004})
        EXPECT_EQ(TiffProbe::Text(*TiffProbe::Find(exif, tag)), std::string("2019:06:07 11:04:05\0", 20));
    for (const ProbeEntry& x : exif)
        EXPECT_EQ(x.offset % 2, 0u) << std::hex << x.tag;
    EXPECT_EQ(TiffProbe::Find(exif, 0xA002)->valueField, 64u);
    EXPECT_EQ(TiffProbe::Find(exif, 0xA003)->valueField, 48u);
    EXPECT_EQ(b.size(), 6 + expected + 2 + 12 * 12 + 4 + 8 * 3 + 40);
}

TEST(ExifBlock, OptionalEntriesAndMissingDate)
{
    ExifInfo e;
    const std::vector<uint8_t> b = BuildJpegExifBlock(e, "2020:01:02 03:04:05");
    TiffProbe t(b, 6);
    auto ifd0 = t.Entries(8);
    EXPECT_EQ(ifd0.size(), 10u); // no Make, Model or Artist
    auto exif = t.Entries(TiffProbe::Find(ifd0, 0x8769)->valueField);
    EXPECT_EQ(exif.size(), 10u); // no shutter, no aperture
    EXPECT_FALSE(TiffProbe::Find(exif, 0x829A));
    EXPECT_FALSE(TiffProbe::Find(exif, 0x829D));
    EXPECT_EQ(TiffProbe::Text(*TiffProbe::Find(exif, 0x9003)), std::string("    :  :     :  :  \0", 20));

    // A description too long for one segment is cut so that the segment stays valid.
    e.description = wxString('x', 70000);
    EXPECT_LE(BuildJpegExifBlock(e).size() + 2, 65535u);
}

TEST(JpegRewrite, ExifTakesThePlaceOfApp0OrGoesBeforeTheScan)
{
    const std::vector<uint8_t> jfif = Encode(Pattern(40, 30), wxBITMAP_TYPE_JPEG);
    ASSERT_EQ(Segments(jfif).front().first, 0xE0);
    const std::vector<uint8_t> block = BuildJpegExifBlock(Info());

    std::vector<uint8_t> out;
    ASSERT_TRUE(RewriteJpeg(jfif, block, out));
    auto seg = Segments(out);
    ASSERT_GE(seg.size(), 2u);
    EXPECT_EQ(seg[0].first, 0xE1);
    EXPECT_EQ(seg[0].second, 2u);
    for (auto [m, p] : seg)
        EXPECT_NE(m, 0xE0);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin() + 6));

    const std::vector<uint8_t> bare = WithoutApp0(jfif);
    ASSERT_TRUE(RewriteJpeg(bare, block, out));
    seg = Segments(out);
    ASSERT_GE(seg.size(), 2u);
    EXPECT_EQ(seg[seg.size() - 1].first, 0xDA);
    EXPECT_EQ(seg[seg.size() - 2].first, 0xE1);
    EXPECT_EQ(std::count_if(seg.begin(), seg.end(), [](auto s) { return s.first == 0xE1; }), 1);

    // An APP1 that is already there is dropped, not copied beside ours.
    std::vector<uint8_t> twice;
    ASSERT_TRUE(RewriteJpeg(out, block, twice));
    seg = Segments(twice);
    EXPECT_EQ(std::count_if(seg.begin(), seg.end(), [](auto s) { return s.first == 0xE1; }), 1);
    EXPECT_EQ(twice.size(), out.size());
}

TEST(JpegRewrite, HostileStreamsFailWithoutReadingPastTheEnd)
{
    const std::vector<uint8_t> good = Encode(Pattern(16, 16), wxBITMAP_TYPE_JPEG);
    const std::vector<uint8_t> block = BuildJpegExifBlock(Info());
    std::vector<uint8_t> out;
    const size_t sos = Segments(good).back().second;
    // Every cut before the scan's header is complete must fail; none may crash.
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        const bool ok = RewriteJpeg(cut, block, out);
        if (n < sos + 4) {
            EXPECT_FALSE(ok) << n;
        }
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"not a JPEG", {0x89, 'P', 'N', 'G'}},
        {"segment length 1", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0, 0, 0, 0}},
        {"length beyond the end", {0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xF0, 1, 2, 3}},
        {"eleven stray bytes", {0xFF, 0xD8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF, 0xD9}},
        {"only fill bytes", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(RewriteJpeg(c.bytes, block, out)) << c.what;
}

namespace {
// A baseline RGB TIFF in either byte order: header, pixel strip, then IFD0 with out-of-line
// BitsPerSample, as libtiff lays files out.
std::vector<uint8_t> MakeTiff(bool be, int w, int h, const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> v;
    auto p16 = [&](uint32_t x) { if (be) { v.push_back(x >> 8); v.push_back(x & 255); } else { v.push_back(x & 255); v.push_back(x >> 8); } };
    auto p32 = [&](uint32_t x) { if (be) { p16(x >> 16); p16(x & 0xffff); } else { p16(x & 0xffff); p16(x >> 16); } };
    v.push_back(be ? 'M' : 'I');
    v.push_back(be ? 'M' : 'I');
    p16(42);
    const uint32_t strip = 8, bits = strip + (uint32_t)rgb.size(), ifd = bits + 6;
    p32(ifd);
    v.insert(v.end(), rgb.begin(), rgb.end());
    p16(8); p16(8); p16(8);
    struct E { uint16_t tag, type; uint32_t count, value; };
    const E es[] = {{256, 4, 1, (uint32_t)w}, {257, 4, 1, (uint32_t)h}, {258, 3, 3, bits}, {259, 3, 1, 1},
                    {262, 3, 1, 2}, {273, 4, 1, strip}, {277, 3, 1, 3}, {278, 4, 1, (uint32_t)h},
                    {279, 4, 1, (uint32_t)rgb.size()}, {284, 3, 1, 1}};
    p16(10);
    for (const E& e : es) {
        p16(e.tag); p16(e.type); p32(e.count);
        if (e.type == 3 && e.count == 1) { p16(e.value); p16(0); } else p32(e.value);
    }
    p32(0);
    return v;
}
} // namespace

TEST_F(TempStoreTest, TiffRewriteInBothByteOrdersKeepsPixelsAndAddsTags)
{
    const int w = 6, h = 4;
    std::vector<uint8_t> rgb(w * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (uint8_t)(i * 7);
    ExifInfo info = Info();
    info.description = "";
    for (bool be : {false, true}) {
        const std::vector<uint8_t> in = MakeTiff(be, w, h, rgb);
        std::vector<uint8_t> out;
        ASSERT_TRUE(RewriteTiff(in, info, out)) << be;
        TiffProbe t(out, 0);
        ASSERT_EQ(t.Ifd0(), TiffProbe(in, 0).Ifd0());
        auto ifd0 = t.Entries(t.Ifd0());
        ASSERT_EQ(ifd0.size(), 19u); // with a resolution the toolkit's file lacks
        for (size_t i = 1; i < ifd0.size(); ++i)
            EXPECT_LT(ifd0[i - 1].tag, ifd0[i].tag);
        EXPECT_EQ(TiffProbe::Find(ifd0, 270)->count, 1u); // empty description stays empty
        EXPECT_EQ(TiffProbe::Text(*TiffProbe::Find(ifd0, 305)), std::string("Brixel 2.1.3\0", 13));
        EXPECT_EQ(TiffProbe::Text(*TiffProbe::Find(ifd0, 272)), std::string("Brixel Sample\0", 14));
        const ProbeEntry* bits = TiffProbe::Find(ifd0, 258);
        ASSERT_TRUE(bits);
        EXPECT_EQ(bits->offset, t.Ifd0() + 2 + 12 * 19 + 4); // first value of the data area
        EXPECT_EQ(t.Rational(*TiffProbe::Find(ifd0, 282)), std::make_pair(350u, 1u));
        for (const ProbeEntry& x : ifd0)
            EXPECT_EQ(x.offset % 2, 0u) << std::hex << x.tag;
        auto exif = t.Entries(TiffProbe::Find(ifd0, 34665)->valueField);
        ASSERT_EQ(exif.size(), 9u);
        EXPECT_EQ(t.Rational(*TiffProbe::Find(exif, 33434)), std::make_pair(1u, 124u));
        EXPECT_FALSE(TiffProbe::Find(exif, 0xA002)); // the pixel size is the TIFF's own
        EXPECT_EQ(TiffProbe::Find(exif, 0x9000)->type, 7);

        // Another reader sees the same pixels and our shot data.
        const auto file = base / (be ? "mm.tif" : "ii.tif");
        WriteFileBytes(file, out);
        wxImage back;
        ASSERT_TRUE(back.LoadFile(file.string(), wxBITMAP_TYPE_TIFF));
        ASSERT_EQ(back.GetWidth(), w);
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), back.GetData()));
        ShotData s;
        ASSERT_TRUE(ReadShotData(file.string(), s));
        EXPECT_FLOAT_EQ(s.shutter, 1.0f / 124);
        EXPECT_FLOAT_EQ(s.aperture, 5.5f);
        EXPECT_FLOAT_EQ(s.iso, 200);
        EXPECT_FLOAT_EQ(s.focalLength, 50);
        EXPECT_EQ(s.make, "Brixel");
        EXPECT_EQ(s.owner, "Someone");
        EXPECT_EQ(s.timestamp, 1559905445);
    }
}

TEST(TiffRewrite, HostileDirectoriesFailWithoutCrashing)
{
    std::vector<uint8_t> rgb(2 * 2 * 3, 100);
    const std::vector<uint8_t> good = MakeTiff(false, 2, 2, rgb);
    std::vector<uint8_t> out;
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        EXPECT_FALSE(RewriteTiff(cut, ExifInfo(), out)) << n;
    }
    const size_t ifd = TiffProbe(good, 0).Ifd0();
    struct Case {
        const char* what;
        size_t pos;
        std::vector<uint8_t> patch;
    };
    const Case cases[] = {
        {"IFD offset beyond the end", 4, {0xF0, 0xFF, 0xFF, 0x7F}},
        {"IFD offset inside the header", 4, {2, 0, 0, 0}},
        {"huge entry count", ifd, {0xFF, 0xFF}},
        {"huge value count", ifd + 2 + 12 * 2 + 4, {0xFF, 0xFF, 0xFF, 0x3F}},
        {"value offset beyond the end", ifd + 2 + 12 * 2 + 8, {0xF0, 0xFF, 0xFF, 0xFF}},
        {"unknown type", ifd + 2 + 12 * 2 + 2, {99, 0}},
        {"bad magic", 2, {43, 0}},
        {"bad byte order", 0, {'X', 'X'}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        std::copy(c.patch.begin(), c.patch.end(), bad.begin() + c.pos);
        EXPECT_FALSE(RewriteTiff(bad, ExifInfo(), out)) << c.what;
    }
}

TEST_F(TempStoreTest, SavedJpegAndTiffReadBackWithOurReader)
{
    for (const char* name : {"out.jpg", "out.tif"}) {
        const auto path = base / name;
        const ExifInfo info = Info();
        SaveOutcome r = SavePicture(Pattern(64, 48), path.string(), PictureFormatOf(path.string()), 90, &info);
        ASSERT_TRUE(r.written) << name << " " << r.error;
        EXPECT_TRUE(r.metadata) << name;
        CImageItem it;
        ASSERT_TRUE(it.LoadImage(path.string(), true)) << name;
        EXPECT_EQ(it.width, 64);
        EXPECT_FLOAT_EQ(it.shutter, 1.0f / 124);
        EXPECT_FLOAT_EQ(it.aperture, 5.5f);
        EXPECT_FLOAT_EQ(it.iso, 200);
        EXPECT_FLOAT_EQ(it.focalLength, 50);
        EXPECT_EQ(it.make, "Brixel");
        EXPECT_EQ(it.owner, "Someone");
        EXPECT_EQ(it.shotTime.GetTicks(), 1559905445);
        EXPECT_EQ(ExifDateText(it.shotTime), "2019:06:07 11:04:05 ");
    }
    // No temporary file is left beside the results.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(base))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2);
}

TEST_F(TempStoreTest, WriteMetadataReplacesThroughTheTemporaryNameOrLeavesTheFile)
{
    const auto jpg = base / "x.jpg";
    const std::vector<uint8_t> plain = Encode(Pattern(32, 32), wxBITMAP_TYPE_JPEG);
    WriteFileBytes(jpg, plain);
    bool embedded = false;
    EXPECT_TRUE(WriteMetadata(jpg.string(), Info(), kMetadataJpeg, &embedded));
    EXPECT_TRUE(embedded);
    EXPECT_FALSE(std::filesystem::exists(base / "x_t.jpg"));
    ShotData s;
    ASSERT_TRUE(ReadShotData(jpg.string(), s));
    EXPECT_EQ(s.make, "Brixel");
    EXPECT_EQ(s.model, "Sample"); // the maker's name in front of the model is dropped on reading

    // A file the rewrite cannot parse stays as it was and the temporary file goes away.
    const auto bad = base / "bad.jpg";
    const std::vector<uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 7, 7};
    WriteFileBytes(bad, junk);
    EXPECT_TRUE(WriteMetadata(bad.string(), Info(), kMetadataJpeg, &embedded));
    EXPECT_FALSE(embedded);
    EXPECT_EQ(ReadFileBytes(bad), junk);
    EXPECT_FALSE(std::filesystem::exists(base / "bad_t.jpg"));
    EXPECT_FALSE(WriteMetadata((base / "missing.jpg").string(), Info(), kMetadataJpeg));
}

namespace {
// In a child process: files may grow to `limit` bytes only. 0 when the save failed cleanly.
int SaveUnderFileSizeLimit(const std::string& target, PictureFormat format, rlim_t limit)
{
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = limit;
    setrlimit(RLIMIT_FSIZE, &lim);
    SaveOutcome r = SavePicture(Pattern(300, 300), target, format, 100, nullptr);
    return !r.written && r.error.StartsWith("the file could not be written") ? 0 : 1;
}
} // namespace

TEST_F(TempStoreTest, FailedSaveLeavesTheOldFileAndNoLeftovers)
{
    const auto target = base / "result.jpg";
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    // The child may write at most 4 KB per file: the encoded picture does not fit. A JPEG is
    // written once encoded, a BMP as the toolkit encodes it, so it fails half-way through.
    for (const auto& [name, format] : {std::pair{"result.jpg", PictureFormat::Jpeg}, {"result.bmp", PictureFormat::Bmp}}) {
        const auto to = base / name;
        WriteFileBytes(to, old);
        EXPECT_EXIT(std::_Exit(SaveUnderFileSizeLimit(to.string(), format, 4096)), ::testing::ExitedWithCode(0), "")
            << name;
        EXPECT_EQ(ReadFileBytes(to), old) << name;
    }
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(base))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2);

    struct Case {
        const char* what;
        wxImage picture;
        std::string path;
        PictureFormat format;
    };
    const Case cases[] = {
        {"no picture", wxImage(), target.string(), PictureFormat::Jpeg},
        {"unknown format", Pattern(8, 8), target.string(), PictureFormat::Unknown},
        {"missing folder", Pattern(8, 8), (base / "no" / "x.jpg").string(), PictureFormat::Jpeg},
        {"target is a folder", Pattern(8, 8), base.string(), PictureFormat::Bmp},
    };
    for (const Case& c : cases) {
        SaveOutcome r = SavePicture(c.picture, c.path, c.format, 90, nullptr);
        EXPECT_FALSE(r.written) << c.what;
        EXPECT_FALSE(r.error.empty()) << c.what;
    }
    EXPECT_EQ(ReadFileBytes(target), old);
}

TEST(PictureFormat, ByExtensionInAnyCase)
{
    const std::pair<const char*, PictureFormat> cases[] = {
        {"a.jpg", PictureFormat::Jpeg}, {"a.JPEG", PictureFormat::Jpeg}, {"a.Tif", PictureFormat::Tiff},
        {"a.tiff", PictureFormat::Tiff}, {"a.BMP", PictureFormat::Bmp},   {"a.PNG", PictureFormat::Png},
        {"a.Exr", PictureFormat::Exr},  {"a.hdr", PictureFormat::Hdr},   {"a.gif", PictureFormat::Unknown},
        {"dir.jpg/a", PictureFormat::Unknown}, {"noext", PictureFormat::Unknown}};
    for (auto [name, f] : cases)
        EXPECT_EQ(PictureFormatOf(name), f) << name;
}

TEST(PictureFormat, ExactMatchKnowsOnlyTheResultDialogsExtensions)
{
    const std::pair<const char*, PictureFormat> cases[] = {
        {"a.jpg", PictureFormat::Jpeg},     {"a.tif", PictureFormat::Tiff},       {"a.bmp", PictureFormat::Bmp},
        {"a.TIF", PictureFormat::Unknown},  {"a.tiff", PictureFormat::Unknown},   {"a.jpeg", PictureFormat::Unknown},
        {"a.Bmp", PictureFormat::Unknown},  {"d.tif/a", PictureFormat::Unknown},  {"a.b.tif", PictureFormat::Tiff},
        {"a.png", PictureFormat::Png},      {"a.exr", PictureFormat::Exr},        {"a.hdr", PictureFormat::Hdr},
        {"a.PNG", PictureFormat::Unknown}};
    for (auto [name, f] : cases)
        EXPECT_EQ(PictureFormatOf(name, ExtensionMatch::Exact), f) << name;
}

TEST(ResultExif, FirstCheckedItemAndDifferingValuesCleared)
{
    CImageArray set;
    const float shutters[] = {0.004f, 0.01f, 0.02f};
    for (int i = 0; i < 3; ++i) {
        auto* it = new CImageItem;
        it->fileName = wxString::Format("f%d.jpg", i);
        it->shutter = shutters[i];
        it->aperture = 5.6f;
        it->iso = 100;
        it->focalLength = 18;
        it->make = "Mk";
        it->model = "Md";
        it->checked = i != 0;
        set.Add(std::unique_ptr<CImageItem>(it));
    }
    set.resultOperator = "Summator";
    ExifInfo e = ResultExifInfo(set);
    EXPECT_FLOAT_EQ(e.shutter, 0);  // 0.01 and 0.02 differ
    EXPECT_FLOAT_EQ(e.aperture, 5.6f);
    EXPECT_EQ(e.model, "Mk Md");
    EXPECT_EQ(e.description, "Source Images:\n f1.jpg (Av: F5.6; Tv: 1/100 sec.; ISO: 100; FL: 18.0 mm) \n "
                             "f2.jpg (Av: F5.6; Tv: 1/50 sec.; ISO: 100; FL: 18.0 mm) \n "
                             "Processing:\n Brixel 2.1.3 (Summator)   ");
    for (size_t i = 0; i < set.GetCount(); ++i)
        set[i].checked = 0;
    e = ResultExifInfo(set);
    EXPECT_TRUE(e.description.empty());
    EXPECT_FALSE(e.shotTime.IsValid());
}

namespace {
std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}
} // namespace

// A standard reader finds nothing to fault in the metadata of a saved JPEG or TIFF, and reads
// back the values we wrote.
TEST_F(TempStoreTest, SavedMetadataPassesAStandardValidator)
{
    if (std::system("command -v exiftool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed (libimage-exiftool-perl); metadata not validated";
    const ExifInfo info = Info();
    for (auto [name, format] : {std::pair{"v.jpg", PictureFormat::Jpeg}, std::pair{"v.tif", PictureFormat::Tiff}}) {
        const std::string path = (base / name).string();
        ASSERT_TRUE(SavePicture(Pattern(64, 48), path, format, 90, &info).metadata) << name;
        const std::string report = RunCommand("exiftool -validate -warning -error -a -s '" + path + "' 2>&1");
        EXPECT_NE(report.find("Validate"), std::string::npos) << report;
        EXPECT_EQ(report.find("Warning"), std::string::npos) << name << "\n" << report;
        EXPECT_EQ(report.find("Error"), std::string::npos) << name << "\n" << report;

        const std::string values = RunCommand("exiftool -s -s -s -ExifVersion -DateTimeOriginal -CreateDate -ExposureTime "
                                       "-FNumber -ISO -FocalLength -Make -Model -Artist -Software '" + path + "' 2>&1");
        EXPECT_EQ(values, "0220\n2019:06:07 11:04:05\n2019:06:07 11:04:05\n1/124\n5.5\n200\n50.0 mm\n"
                          "Brixel\nBrixel Sample\nSomeone\nBrixel 2.1.3\n") << name;
    }
}
