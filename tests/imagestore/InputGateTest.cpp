// The input gate: special files refused without blocking, lying header sizes refused before any
// decoder allocates for them, and the toolkit's own checks kept from the user.
#include "core/ToolkitChecks.h"
#include "imagestore/ImageItem.h"
#include "imagestore/InputGate.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <climits>
#include <functional>

namespace fs = std::filesystem;

namespace {
std::string Encoded(wxBitmapType type, int w = 8, int h = 6)
{
    wxImage img(w, h, false);
    unsigned char* d = img.GetData();
    for (int i = 0; i < w * h * 3; ++i)
        d[i] = (unsigned char)(i * 5);
    wxMemoryOutputStream m;
    EXPECT_TRUE(img.SaveFile(m, type));
    std::string s(m.GetLength(), '\0');
    m.CopyTo(s.data(), s.size());
    return s;
}

void PutLe32(std::string& s, size_t at, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.at(at + i) = (char)((uint32_t)v >> (8 * i) & 0xFF);
}
void PutBe(std::string& s, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s.at(at + i) = (char)(v >> (8 * (bytes - 1 - i)) & 0xFF);
}

std::string Bmp(int32_t w, int32_t h)
{
    std::string s = Encoded(wxBITMAP_TYPE_BMP);
    PutLe32(s, 18, w);
    PutLe32(s, 22, h);
    return s;
}

std::string Png(uint32_t w, uint32_t h)
{
    std::string s = Encoded(wxBITMAP_TYPE_PNG);
    PutBe(s, 16, w, 4);
    PutBe(s, 20, h, 4);
    return s;
}

// The toolkit's JPEG with its frame header changed: `sof` 0xC0 baseline, 0xC2 progressive;
// `garbage` puts stray bytes before the frame header, which the decoder skips over.
std::string Jpeg(uint32_t w, uint32_t h, int sof = 0xC0, bool garbage = false)
{
    std::string s = Encoded(wxBITMAP_TYPE_JPEG);
    const size_t at = s.find("\xFF\xC0");
    EXPECT_NE(at, std::string::npos);
    s[at + 1] = (char)sof;
    PutBe(s, at + 5, h, 2);
    PutBe(s, at + 7, w, 2);
    if (garbage)
        s.insert(at, std::string("\x00\x13\x37\x00", 4));
    return s;
}

// A TIFF directory with only the two size tags, in either byte order.
std::string Tiff(uint32_t w, uint32_t h, bool bigEndian = false)
{
    std::string s = bigEndian ? std::string("MM\0\x2A\0\0\0\x08", 8) : std::string("II\x2A\0\x08\0\0\0", 8);
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s.push_back((char)(v >> (8 * (bigEndian ? bytes - 1 - i : i)) & 0xFF));
    };
    put(2, 2);
    for (auto [tag, v] : {std::pair{256u, w}, std::pair{257u, h}}) {
        put(tag, 2);
        put(4, 2); // LONG
        put(1, 4);
        put(v, 4);
    }
    put(0, 4);
    s += std::string(64, '\0');
    return s;
}
} // namespace

class InputGateTest : public TempStoreTest {
protected:
    void SetUp() override
    {
        TempStoreTest::SetUp();
        dir = base / "in";
        fs::create_directories(dir);
    }
    // Loads `path` in a child under a time limit and an address-space limit; returns the
    // reason the load gave ("" when it loaded), or a line telling how the child ended.
    std::string LoadInChild(const fs::path& path, uint64_t addressSpace = 0)
    {
        const fs::path reasonFile = dir / "reason.txt";
        fs::remove(reasonFile);
        ChildLimits limits;
        limits.seconds = 10;
        limits.addressSpace = addressSpace;
        const ChildOutcome o = RunInChild(
            [&] {
                CImageItem it;
                const bool loaded = it.LoadImage(wxString(path.string()), true);
                WriteFileBytes(reasonFile, std::string(it.loadError.utf8_str()));
                return loaded && it.image.IsOk() ? 0 : 2;
            },
            limits);
        if (!o.exited)
            return o.signal == SIGALRM ? "hung" : "ended by signal " + std::to_string(o.signal);
        const std::string reason = ReadFileString(reasonFile);
        if (o.code == 0 && !reason.empty())
            return "loaded yet gave a reason: " + reason;
        if (o.code != 0 && reason.empty())
            return "failed without a reason";
        return reason;
    }
    fs::path dir;
};

TEST_F(InputGateTest, SpecialFilesAreRefusedWithoutWaiting)
{
    const fs::path fifo = dir / "x.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path folder = dir / "folder.tif";
    fs::create_directories(folder);
    const fs::path empty = dir / "empty.jpg";
    WriteFileBytes(empty, std::string());
    const struct {
        const char* what;
        fs::path path;
        const char* reason;
    } cases[] = {
        {"FIFO named like a JPEG", fifo, "not a regular file"},
        {"device", "/dev/null", "not a regular file"},
        {"directory", folder, "is a directory"},
        {"missing file", dir / "gone.jpg", "no such file"},
        {"empty file", empty, "empty file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadInChild(c.path), c.reason) << c.what;
}

TEST_F(InputGateTest, AnUnreadableFileIsRefused)
{
    // Root reads a mode-000 file anyway: then the child that loads it gives up root for the
    // unprivileged "nobody" first, in a folder anyone may enter, so the file's mode is what
    // refuses it.
    char tmpl[] = "/tmp/brixel-unreadable-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path folder = tmpl;
    ::chmod(folder.c_str(), 0755);
    const fs::path p = folder / "locked.jpg";
    WriteFileBytes(p, Encoded(wxBITMAP_TYPE_JPEG));
    ::chmod(p.c_str(), 0);
    const fs::path reasonFile = folder / "reason.txt";
    WriteFileBytes(reasonFile, std::string());
    ::chmod(reasonFile.c_str(), 0666);
    ChildLimits limits;
    limits.seconds = 10;
    const ChildOutcome o = RunInChild(
        [&] {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                return 3;
            if (::access(p.c_str(), R_OK) == 0)
                return 4; // a user that can read it anyway: nothing to show
            CImageItem it;
            const bool loaded = it.LoadImage(wxString(p.string()), true);
            WriteFileBytes(reasonFile, std::string(it.loadError.utf8_str()));
            return loaded ? 0 : 2;
        },
        limits);
    const std::string reason = ReadFileString(reasonFile);
    fs::remove_all(folder);
    ASSERT_TRUE(o.exited) << "signal " << o.signal;
    if (o.code == 3 || o.code == 4)
        GTEST_SKIP() << "no unprivileged user to read the file as; the refusal cannot be shown here";
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(reason, "permission denied");
}

TEST_F(InputGateTest, HeaderSizesAreCheckedBeforeDecoding)
{
    const std::string positive = "no positive picture size", tooMany = "more than the 268435456";
    const struct {
        const char* name;
        std::string bytes;
        std::string reason; // "" : loads
    } cases[] = {
        {"neg-width.bmp", Bmp(-8, 6), positive},
        {"zero-width.bmp", Bmp(0, 6), positive},
        {"zero-height.bmp", Bmp(8, 0), positive},
        {"int-min-height.bmp", Bmp(8, INT_MIN), positive},
        {"huge.bmp", Bmp(65000, 65000), tooMany},
        {"top-down.bmp", Bmp(8, -6), ""},
        {"zero.png", Png(0, 6), positive},
        {"negative.png", Png(0x80000000u, 6), positive},
        {"huge.png", Png(70000, 70000), tooMany},
        {"huge.jpg", Jpeg(65000, 65000), tooMany},
        {"huge-progressive.jpg", Jpeg(65000, 65000, 0xC2), tooMany},
        {"hidden-behind-garbage.jpg", Jpeg(65000, 65000, 0xC2, true), tooMany},
        {"zero-height.jpg", Jpeg(8, 0), positive},
        {"huge.tif", Tiff(65000, 65000), tooMany},
        {"huge-big-endian.tif", Tiff(65000, 65000, true), tooMany},
        {"zero-width.tif", Tiff(0, 64), positive},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / c.name;
        WriteFileBytes(p, c.bytes);
        const std::string got = LoadInChild(p, uint64_t(2) << 30);
        if (c.reason.empty())
            EXPECT_EQ(got, "") << c.name;
        else
            EXPECT_NE(got.find(c.reason), std::string::npos) << c.name << ": " << got;
    }
    EXPECT_LT(Jpeg(65000, 65000, 0xC2).size(), 4096u) << "the hostile JPEG is a small file";
}

TEST(PictureSizeLimit, HoldsAtTheEdges)
{
    const struct {
        int64_t w, h;
        bool ok;
    } cases[] = {
        {16384, 16384, true}, {16384, 16385, false}, {1, int64_t(1) << 28, true},
        {(int64_t(1) << 28) + 1, 1, false}, {1, 1, true}, {0, 1, false}, {1, -1, false},
        {INT_MAX, INT_MAX, false}, {INT64_MIN, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckPictureSize(c.w, c.h).empty(), c.ok) << c.w << " x " << c.h;
}

TEST_F(InputGateTest, TheGateReadsTheSizeOfEachKind)
{
    const struct {
        const char* name;
        std::string bytes;
        HeaderKind kind;
    } cases[] = {
        {"a.jpg", Jpeg(123, 45, 0xC2), HeaderKind::Jpeg},
        {"a.png", Png(123, 45), HeaderKind::Png},
        {"a.bmp", Bmp(123, -45), HeaderKind::Bmp},
        {"a.tif", Tiff(123, 45, true), HeaderKind::Tiff},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / c.name;
        WriteFileBytes(p, c.bytes);
        InputGate g(p.string());
        ASSERT_TRUE(g.Ok()) << c.name << ": " << g.Reason();
        EXPECT_EQ(g.Kind(), c.kind) << c.name;
        EXPECT_EQ(g.Width(), 123) << c.name;
        EXPECT_EQ(g.Height(), 45) << c.name;
        // The decoders read the very file that was checked.
        struct stat a {}, b {};
        ASSERT_EQ(::stat(p.c_str(), &a), 0);
        ASSERT_EQ(::stat(g.DecoderPath().c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino) << c.name;
    }
}

TEST_F(InputGateTest, OtherFormatsNeverReachTheToolkit)
{
    // A format the toolkit could guess and would size from its header.
    const fs::path p = dir / "huge.jpg";
    WriteFileBytes(p, std::string("P6\n65000 65000\n255\n") + std::string(64, '\0'));
    EXPECT_EQ(LoadInChild(p, uint64_t(2) << 30), "not a readable picture");
}

TEST(ToolkitChecks, AFailedCheckIsCountedAndDoesNotStop)
{
    const unsigned before = ToolkitChecksFailedOnThisThread();
    const wxImage none;
    EXPECT_EQ(none.GetWidth(), 0); // a check inside the library: an invalid picture has no width
    EXPECT_GT(ToolkitChecksFailedOnThisThread(), before);
}
