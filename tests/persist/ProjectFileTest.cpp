#include "core/Warp.h"
#include "imagestore/DeepOutput.h"
#include "persist/ParameterFile.h"
#include "persist/ProjectFile.h"
#include "PersistFixture.h"

#include <wx/log.h>

#include <sys/resource.h>

#include <csignal>
#include <cmath>
#include <limits>

namespace {

// Offsets of the fixed part of a project file.
constexpr size_t kShownAt = 4, kHdrAt = 668, kSumAt = 1376, kAlignedAt = 2852, kCountAt = 2860,
                 kFirstRecordAt = 3084;

class ProjectFileTest : public PersistTest {
protected:
    void TearDown() override
    {
        SetAlignmentReapplier(nullptr);
        PersistTest::TearDown();
    }

    // Adds a photograph file to the set through the normal path.
    CImageItem& AddPicture(CImageArray& set, const std::string& name, int w, int h, int seed = 0)
    {
        const int i = set.AddImage(WritePicture(name, w, h, seed), nullptr);
        EXPECT_GE(i, 0);
        return set[(size_t)i];
    }

    std::string SavedBytes(CImageArray& set, const std::string& name = "set.bxl")
    {
        wxString reason;
        EXPECT_TRUE(SaveProject(set, Path(name), &reason)) << reason;
        return ReadBytes(Path(name));
    }

    // Offset of the width field of the record starting at `at`.
    static size_t WidthOffset(const std::string& b, size_t at)
    {
        for (int t = 0; t < 3; ++t)
            at += 4 + (size_t)Int32At(b, at);
        return at;
    }
};

TEST_F(ProjectFileTest, LayoutOfThreeImagesWithEmptyNotes)
{
    CImageArray set;
    set.hdrParams.mode = HdrMode::Piano;
    set.sumParams.imageWeights[24] = 77;
    std::string names[3] = {"a.png", "bb.png", "ccc.png"};
    for (int i = 0; i < 3; ++i)
        AddPicture(set, names[i], 5 + i, 4, i);
    set.shownIndex = 2;
    set.aligned = true;
    const std::string b = SavedBytes(set);

    size_t texts = 0;
    for (size_t i = 0; i < 3; ++i)
        texts += 4 + EncodeText(set[i].path).size() + 4 + EncodeText(set[i].fileName).size() + 5;
    EXPECT_EQ(b.size(), 3084 + 3 * 6788 + texts + 660);
    EXPECT_EQ(Int32At(b, 0), 902211);
    EXPECT_EQ(Int32At(b, kShownAt), 2);
    EXPECT_EQ(Int32At(b, 8), 1);                   // first reserved integer
    EXPECT_EQ(Int32At(b, 8 + 120 + 120), 10);       // first reserved text: ten spaces
    EXPECT_EQ(b.substr(8 + 244, 10), std::string(10, ' '));
    EXPECT_EQ(Int32At(b, kHdrAt), 1);
    EXPECT_FLOAT_EQ(FloatAt(b, kHdrAt + 8), set.hdrParams.radius);
    EXPECT_EQ(Int32At(b, kHdrAt + 48), 1);          // reduceGhosts
    EXPECT_FLOAT_EQ(FloatAt(b, kHdrAt + 168), set.hdrParams.ghostLevel);
    EXPECT_EQ(Int32At(b, kSumAt + 4 + 24 * 4), 77); // weight of image 25
    EXPECT_FLOAT_EQ(FloatAt(b, kSumAt + 104 + 12 * 4), set.sumParams.histSaturation);
    EXPECT_EQ(Int32At(b, kAlignedAt), 1);
    EXPECT_EQ(Int32At(b, kCountAt), 3);

    // First record: the three texts, the empty note as one space, then the size.
    const std::string path = EncodeText(set[0].path);
    EXPECT_EQ(Int32At(b, kFirstRecordAt), (int32_t)path.size());
    EXPECT_EQ(b.substr(kFirstRecordAt + 4, path.size()), path);
    const size_t w = WidthOffset(b, kFirstRecordAt);
    EXPECT_EQ(b.substr(w - 5, 5), std::string("\x01\x00\x00\x00 ", 5));
    EXPECT_EQ(Int32At(b, w), 5);
    EXPECT_EQ(Int32At(b, w + 4), 4);
    EXPECT_EQ(Int32At(b, w + 6248), 1); // checked
    EXPECT_EQ(b.substr(b.size() - 10), std::string(10, ' '));
}

TEST_F(ProjectFileTest, EveryFieldRoundTrips)
{
    CImageArray set;
    DistinctParams(set.hdrParams, set.sumParams);
    for (int i = 0; i < 3; ++i) {
        CImageItem& it = AddPicture(set, "p" + std::to_string(i) + ".png", 6, 4, i);
        it.note = i == 1 ? wxString("a note") : wxString();
        it.reserved1 = 40 + i;
        for (int k = 0; k < kHistogramBins; ++k) {
            it.histogram[k] = k * 3 + i;
            it.cumulativeHistogram[k] = 1000 - k;
        }
        it.histLow = 5 + i;
        it.histHigh = 700 - i;
        it.meanR = 10.5f + i;
        it.meanG = 0.1f;
        it.meanB = 254.75f;
        for (int k = 0; k < 15; ++k)
            it.reserved3[k] = 0.5f * k;
        it.brightnessExposure = 0.077f * (i + 1);
        it.exposure = 1.3f;
        it.exifExposure = 2.0f / 3.0f;
        it.checked = i == 2 ? 0 : 1;
        for (int k = 0; k < 20; ++k)
            it.alignData[k] = 0.01f * k - 0.05f * i;
        it.transformType = i;
    }
    set.flagA = true;
    set.shownIndex = 2;
    set.hasResult = true;
    SavedBytes(set);

    CImageArray loaded;
    CountingProgress progress;
    std::vector<int> added;
    ASSERT_TRUE(LoadProject(loaded, Path("set.bxl"), progress, [&](int i) { added.push_back(i); }));
    ASSERT_EQ(loaded.GetCount(), 3u);
    EXPECT_EQ(loaded.hdrParams, set.hdrParams);
    EXPECT_EQ(loaded.sumParams, set.sumParams);
    EXPECT_TRUE(loaded.flagA);
    EXPECT_FALSE(loaded.aligned);
    EXPECT_EQ(loaded.shownIndex, 0);
    EXPECT_EQ(loaded.countAtChange, 3);
    EXPECT_FALSE(loaded.modified);
    EXPECT_FALSE(loaded.hasResult);
    EXPECT_EQ(added, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(progress.starts, 1);
    EXPECT_EQ(progress.ends, 1);
    EXPECT_EQ(progress.steps, 1 + 3);
    for (size_t i = 0; i < 3; ++i) {
        const CImageItem& a = set[i];
        const CImageItem& b = loaded[i];
        EXPECT_EQ(b.path, a.path);
        EXPECT_EQ(b.fileName, a.fileName);
        EXPECT_EQ(b.note, i == 1 ? wxString("a note") : wxString(" "));
        EXPECT_EQ(b.reserved1, a.reserved1);
        EXPECT_TRUE(std::equal(a.histogram, a.histogram + kHistogramBins, b.histogram));
        EXPECT_TRUE(std::equal(a.cumulativeHistogram, a.cumulativeHistogram + kHistogramBins,
                               b.cumulativeHistogram));
        EXPECT_TRUE(std::equal(a.reserved3, a.reserved3 + 15, b.reserved3));
        EXPECT_TRUE(std::equal(a.alignData, a.alignData + 20, b.alignData));
        EXPECT_EQ(b.histLow, a.histLow);
        EXPECT_EQ(b.histHigh, a.histHigh);
        EXPECT_EQ(b.meanR, a.meanR);
        EXPECT_EQ(b.meanG, a.meanG);
        EXPECT_EQ(b.meanB, a.meanB);
        EXPECT_EQ(b.brightnessExposure, a.brightnessExposure);
        EXPECT_EQ(b.exposure, a.exposure);
        EXPECT_EQ(b.exifExposure, a.exifExposure);
        EXPECT_EQ(b.checked, a.checked);
        EXPECT_EQ(b.transformType, a.transformType);
        EXPECT_EQ(b.width, 6);
        EXPECT_EQ(b.height, 4);
        ASSERT_TRUE(b.image.IsOk());
        EXPECT_EQ(0, std::memcmp(a.image.GetData(), b.image.GetData(), 6 * 4 * 3));
    }
}

// A photograph turned after it was aligned: back to the aligned orientation, warp, then on to
// the stored rotation. The fake warp marks the top-left pixel, so the final position of the mark
// shows which orientation the warp saw.
TEST_F(ProjectFileTest, RotatedAfterAlignmentIsReloadedInOrder)
{
    CImageArray set;
    CImageItem& it = AddPicture(set, "turned.png", 6, 4);
    it.Rotate(1); // aligned while turned left once
    it.alignedRotation = 1;
    it.transformType = 2;
    it.alignData[0] = 0.25f;
    it.Rotate(2); // then turned on to a right turn
    set.aligned = true;
    ASSERT_EQ(it.rotation, 3);
    SavedBytes(set);

    static int seenRotation, seenW, seenH, calls;
    seenRotation = seenW = seenH = calls = 0;
    SetAlignmentReapplier([](CImageItem& item) {
        ++calls;
        seenRotation = item.rotation;
        seenW = item.image.GetWidth();
        seenH = item.image.GetHeight();
        unsigned char* p = item.image.GetData();
        p[0] = 1, p[1] = 2, p[2] = 3;
    });
    CImageArray loaded;
    CountingProgress progress;
    ASSERT_TRUE(LoadProject(loaded, Path("set.bxl"), progress));
    const CImageItem& b = loaded[0];
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenRotation, 1);
    EXPECT_EQ(seenW, 4);
    EXPECT_EQ(seenH, 6);
    EXPECT_EQ(b.rotation, 3);
    EXPECT_EQ(b.alignedRotation, 1);
    EXPECT_EQ(b.alignData[0], 0.25f);
    ASSERT_EQ(b.image.GetWidth(), 4);
    ASSERT_EQ(b.image.GetHeight(), 6);
    // A half turn from the aligned orientation carries the mark to the bottom-right pixel.
    const unsigned char* last = b.image.GetData() + (4 * 6 - 1) * 3;
    EXPECT_EQ(last[0], 1);
    EXPECT_EQ(last[1], 2);
    EXPECT_EQ(last[2], 3);
    EXPECT_EQ(progress.steps, 1 + 1 + 1);
}

TEST_F(ProjectFileTest, AlignmentIsReappliedOnlyToAlignedItemsWithPixels)
{
    struct Case {
        bool setAligned;
        int transformType;
        bool photoPresent;
        int expectedCalls;
    };
    const Case cases[] = {{true, 1, true, 1}, {true, 3, true, 1}, {false, 1, true, 0},
                          {true, 0, true, 0}, {true, 1, false, 0}};
    static int calls;
    SetAlignmentReapplier([](CImageItem&) { ++calls; });
    for (const Case& c : cases) {
        CImageArray set;
        CImageItem& it = AddPicture(set, "one.png", 3, 3);
        it.transformType = c.transformType;
        set.aligned = c.setAligned;
        SavedBytes(set);
        if (!c.photoPresent)
            std::filesystem::remove(work / "one.png");
        calls = 0;
        CImageArray loaded;
        NullProgress progress;
        ASSERT_TRUE(LoadProject(loaded, Path("set.bxl"), progress));
        EXPECT_EQ(calls, c.expectedCalls) << c.setAligned << " " << c.transformType << " " << c.photoPresent;
    }
}

// With the alignment's own warp: the reloaded picture is the stored photograph, turned to its
// aligned orientation, warped, and turned on.
TEST_F(ProjectFileTest, StoredTransformIsWarpedIntoTheReloadedPicture)
{
    CImageArray set;
    CImageItem& it = AddPicture(set, "warp.png", 9, 6, 5);
    it.Rotate(1);
    it.alignedRotation = 1;
    it.transformType = 1;
    const float shift[6] = {1.5f, 1.0f, 0.0f, -2.0f, 0.0f, 1.0f};
    std::copy(shift, shift + 6, it.alignData);
    it.Rotate(1);
    set.aligned = true;
    SavedBytes(set);

    CImageItem expected;
    ASSERT_TRUE(expected.LoadImage(Path("warp.png"), true));
    const wxImage unwarped = expected.image.Copy();
    expected.Rotate(1);
    WarpImage8(PixelsOf(expected.image), shift, 1);
    expected.Rotate(1); // and on to a half turn after the alignment

    CImageArray loaded;
    NullProgress progress;
    ASSERT_TRUE(LoadProject(loaded, Path("set.bxl"), progress));
    const wxImage& got = loaded[0].image;
    ASSERT_EQ(got.GetWidth(), 9);
    ASSERT_EQ(got.GetHeight(), 6);
    EXPECT_EQ(loaded[0].rotation, 2);
    EXPECT_EQ(0, std::memcmp(got.GetData(), expected.image.GetData(), 9 * 6 * 3));
    CImageItem turned;
    turned.image = unwarped;
    turned.Rotate(2);
    EXPECT_NE(0, std::memcmp(got.GetData(), turned.image.GetData(), 9 * 6 * 3));
}

TEST_F(ProjectFileTest, MovedPhotographKeepsStoredValuesWithoutPixels)
{
    CImageArray set;
    CImageItem& it = AddPicture(set, "gone.png", 7, 5);
    it.Rotate(1);
    it.note = "kept";
    it.meanG = 99.5f;
    SavedBytes(set);
    std::filesystem::remove(work / "gone.png");

    CImageArray loaded;
    NullProgress progress;
    wxLogNull quiet;
    ASSERT_TRUE(LoadProject(loaded, Path("set.bxl"), progress));
    ASSERT_EQ(loaded.GetCount(), 1u);
    const CImageItem& b = loaded[0];
    EXPECT_FALSE(b.image.IsOk() && b.image.GetWidth() > 0);
    EXPECT_EQ(b.path, it.path);
    EXPECT_EQ(b.fileName, "gone.png");
    EXPECT_EQ(b.note, "kept");
    EXPECT_EQ(b.width, 5);
    EXPECT_EQ(b.height, 7);
    EXPECT_EQ(b.meanG, 99.5f);
    EXPECT_EQ(b.rotation, 1);
    EXPECT_FALSE(b.hasPlane);
    EXPECT_EQ(b.planeFile, -1);
}

TEST_F(ProjectFileTest, NonAsciiPathsAreFoundAgain)
{
    CImageArray set;
    AddPicture(set, "Zürich été.png", 3, 2);
    const std::string b = SavedBytes(set);
    const std::string utf8 = EncodeText(Path("Zürich été.png"));
    EXPECT_EQ(Int32At(b, kFirstRecordAt), (int32_t)utf8.size());

    // The same project as a Windows code page writer leaves it: one byte per character.
    const std::string dir = EncodeText(Path(""));
    std::string cp1252 = dir + "Z\xFCrich \xE9t\xE9.png";
    std::string patched = b.substr(0, kFirstRecordAt);
    ByteWriter count;
    count.Int32((int32_t)cp1252.size());
    patched += count.Bytes() + cp1252 + b.substr(kFirstRecordAt + 4 + utf8.size());
    WriteBytes(Path("cp1252.bxl"), patched);

    for (const char* name : {"set.bxl", "cp1252.bxl"}) {
        CImageArray loaded;
        NullProgress progress;
        ASSERT_TRUE(LoadProject(loaded, Path(name), progress)) << name;
        ASSERT_EQ(loaded.GetCount(), 1u);
        EXPECT_EQ(loaded[0].path, Path("Zürich été.png")) << name;
        EXPECT_TRUE(loaded[0].image.IsOk()) << name;
    }
}

TEST(ProjectText, DecodingFallsBackToWindows1252)
{
    const std::pair<std::string, wxString> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", wxString::FromUTF8("\xC3\xA9t\xC3\xA9")},
        {"\xE9t\xE9", wxString::FromUTF8("\xC3\xA9t\xC3\xA9")},
        {"\x80 \x9F", wxString::FromUTF8("\xE2\x82\xAC \xC5\xB8")},
        {"\xC3", wxString::FromUTF8("\xC3\x83")},                   // cut-off sequence
        {"\xED\xA0\x80", wxString::FromUTF8("\xC3\xAD\xC2\xA0\xE2\x82\xAC")}, // surrogate
        {"\xC0\xAF", wxString::FromUTF8("\xC3\x80\xC2\xAF")},       // overlong
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(DecodeText(bytes), text) << bytes;
}

TEST_F(ProjectFileTest, FilesThatAreNotProjectsChangeNothing)
{
    CImageArray one;
    AddPicture(one, "x.png", 2, 2);
    const std::string valid = SavedBytes(one);
    std::string wrongMagic = valid;
    PutInt32At(wrongMagic, 0, 902212);
    CImageArray params;
    ASSERT_TRUE(SaveParameters(params, Path("look.prm")));
    const std::pair<const char*, std::string> files[] = {
        {"empty.bxl", ""}, {"short.bxl", "\x43\xC4\x0D"}, {"magic.bxl", wrongMagic},
        {"look.prm", ReadBytes(Path("look.prm"))}};

    for (const auto& [name, bytes] : files) {
        WriteBytes(Path(name), bytes);
        CImageArray set;
        set.hdrParams.radius = 0.9f;
        CountingProgress progress;
        EXPECT_FALSE(LoadProject(set, Path(name), progress)) << name;
        EXPECT_TRUE(set.IsEmpty());
        EXPECT_EQ(set.hdrParams.radius, 0.9f);
        EXPECT_EQ(progress.starts, 0);
    }
    wxLogNull quiet;
    CImageArray set;
    NullProgress progress;
    EXPECT_FALSE(LoadProject(set, Path("missing.bxl"), progress));
}

TEST_F(ProjectFileTest, EveryTruncationIsRejected)
{
    CImageArray set;
    AddPicture(set, "t.png", 2, 2);
    const std::string b = SavedBytes(set);
    ProjectContents whole;
    MemorySource all(b.data(), b.size());
    ASSERT_TRUE(ReadProject(all, whole));
    for (size_t len = 0; len < b.size(); ++len) {
        MemorySource src(b.data(), len);
        ProjectContents c;
        c.shownIndex = 12345;
        ASSERT_FALSE(ReadProject(src, c)) << len;
        ASSERT_EQ(c.shownIndex, 12345) << len;
        ASSERT_TRUE(c.items.empty()) << len;
    }
    for (size_t len : {size_t(0), size_t(4), size_t(3084), b.size() - 1}) {
        WriteBytes(Path("cut.bxl"), b.substr(0, len));
        CImageArray loaded;
        NullProgress progress;
        EXPECT_FALSE(LoadProject(loaded, Path("cut.bxl"), progress)) << len;
        EXPECT_TRUE(loaded.IsEmpty()) << len;
    }
}

TEST_F(ProjectFileTest, HostileCountsAndValuesAreRejected)
{
    CImageArray set;
    AddPicture(set, "h.png", 2, 2);
    const std::string b = SavedBytes(set);
    const size_t w = WidthOffset(b, kFirstRecordAt);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int32_t nanBits;
    std::memcpy(&nanBits, &nan, 4);
    const struct {
        const char* what;
        size_t at;
        int32_t value;
    } cases[] = {
        {"image count -1", kCountAt, -1},
        {"image count 2^31-1", kCountAt, INT32_MAX},
        {"image count past the records", kCountAt, 2},
        {"path count -1", kFirstRecordAt, -1},
        {"path count 2^31-1", kFirstRecordAt, INT32_MAX},
        {"path count past the end", kFirstRecordAt, (int32_t)b.size()},
        {"reserved text count near 2^31", 8 + 240, INT32_MAX - 3},
        {"reserved text count -1", 8 + 240, -1},
        {"HDR mode 3", kHdrAt, 3},
        {"summation mode -1", kSumAt, -1},
        {"NaN radius", kHdrAt + 8, nanBits},
        {"negative width", w, -4},
        {"NaN alignment", w + 6252, nanBits},
        {"transform type 4", w + 6332, 4},
        {"aligned rotation 7", w + 6336, 7},
        {"rotation -1", w + 6344, -1},
    };
    for (const auto& c : cases) {
        std::string bad = b;
        PutInt32At(bad, c.at, c.value);
        MemorySource src(bad.data(), bad.size());
        ProjectContents contents;
        EXPECT_FALSE(ReadProject(src, contents)) << c.what;
        WriteBytes(Path("bad.bxl"), bad);
        CImageArray loaded;
        loaded.sumParams.radius = 0.4f;
        NullProgress progress;
        EXPECT_FALSE(LoadProject(loaded, Path("bad.bxl"), progress)) << c.what;
        EXPECT_TRUE(loaded.IsEmpty()) << c.what;
        EXPECT_EQ(loaded.sumParams.radius, 0.4f) << c.what;
    }
}

TEST_F(ProjectFileTest, SaveMarksTheSetSavedAndStoresTheParameters)
{
    CImageArray set;
    AddPicture(set, "s.png", 2, 2);
    set.hdrParams.halo = 0.875f;
    ASSERT_TRUE(set.modified);
    SavedBytes(set);
    EXPECT_FALSE(set.modified);
    CImageArray fresh;
    LoadSettings(fresh);
    EXPECT_EQ(fresh.hdrParams.halo, 0.875f);
}

// A write that fails half-way (here: the file size limit) leaves the old project as it was,
// reports the reason and keeps the set marked as modified.
TEST_F(ProjectFileTest, FailedWriteKeepsTheOldFile)
{
    CImageArray set;
    AddPicture(set, "f.png", 2, 2);
    const std::string old = SavedBytes(set);
    AddPicture(set, "g.png", 2, 2);
    ASSERT_TRUE(set.modified);

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    wxString reason;
    const bool ok = SaveProject(set, Path("set.bxl"), &reason);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(ok);
    EXPECT_TRUE(reason.Contains("set.bxl")) << reason;
    EXPECT_TRUE(set.modified);
    EXPECT_EQ(ReadBytes(Path("set.bxl")), old);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(work))
        entries += e.path().extension() != ".png";
    EXPECT_EQ(entries, 1); // no temporary file left behind
}

TEST_F(ProjectFileTest, SaveIntoAMissingFolderFails)
{
    CImageArray set;
    AddPicture(set, "m.png", 2, 2);
    wxString reason;
    EXPECT_FALSE(SaveProject(set, Path("no/such/folder/set.bxl"), &reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(set.modified);
}

} // namespace

// A project of 16-bit sources opens them at 16 bits again: the planes come back sample for
// sample, from TIFF and PNG alike.
TEST_F(ProjectFileTest, DeepSourcesReopenAtSixteenBits)
{
    Plane16 deep(9, 7, 3);
    for (size_t i = 0; i < deep.size(); ++i)
        deep[i] = (uint16_t)(i * 2741 + 13); // not a multiple of 257: an 8-bit path would lose it
    CImageArray set;
    for (const char* name : {"deep.tif", "deep.png"}) {
        ASSERT_TRUE(SaveDeepPicture(deep.View(), Path(name), PictureFormatOf(name), nullptr).written);
        ASSERT_GE(set.AddImage(Path(name), nullptr), 0) << name;
    }
    SavedBytes(set);
    CImageArray loaded;
    CountingProgress progress;
    ASSERT_TRUE(LoadProject(loaded, Path("set.bxl"), progress));
    ASSERT_EQ(loaded.GetCount(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const CImageItem& it = loaded[k];
        ASSERT_TRUE(it.hasPlane) << it.fileName;
        Plane16 back(it.width, it.height, 3);
        ASSERT_TRUE(TempStore().ReadPlane(back, it.planeFile)) << it.fileName;
        EXPECT_TRUE(std::equal(deep.data(), deep.data() + deep.size(), back.data())) << it.fileName;
    }
}
