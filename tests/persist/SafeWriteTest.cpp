// Every writer of the program against a hostile folder: links planted at every temporary name a
// writer could predict, and writes that fail half-way.
#include "PersistFixture.h"

#include "core/FileNames.h"
#include "imagestore/DngWriter.h"
#include "imagestore/ImageOutput.h"
#include "imagestore/SafeWrite.h"
#include "persist/ParameterFile.h"
#include "persist/ProjectFile.h"
#include "support/ChildProcess.h"
#include "tonemap/RadianceFile.h"

#include <sys/stat.h>

#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {
struct Writer {
    const char* what;
    const char* target; // file name in the work folder
    // What the target must hold before the write (nothing: a plain old file is put there).
    std::function<void(const std::string& path)> prepare;
    // Writes the target; false when the writer reports a failure.
    std::function<bool(const std::string& path)> write;
};

wxImage Stripes(int w, int h)
{
    wxImage img(w, h, false);
    unsigned char* d = img.GetData();
    for (int i = 0; i < w * h * 3; ++i)
        d[i] = (unsigned char)(i * 7);
    return img;
}

std::vector<Writer> AllWriters()
{
    ExifInfo info;
    info.make = "Marlbeck";
    info.iso = 100;
    auto picture = [info](PictureFormat f) {
        return [info, f](const std::string& p) {
            return SavePicture(Stripes(40, 30), PathFromNative(p), f, 90, &info).written;
        };
    };
    return {
        {"JPEG result", "result.jpg", {}, picture(PictureFormat::Jpeg)},
        {"TIFF result", "result.tif", {}, picture(PictureFormat::Tiff)},
        {"BMP result", "result.bmp", {}, picture(PictureFormat::Bmp)},
        {"metadata rewrite", "shot.jpg",
         // The picture is in place, as the toolkit leaves it; the rewrite is what is tested.
         [](const std::string& p) { ASSERT_TRUE(Stripes(24, 16).SaveFile(PathFromNative(p), wxBITMAP_TYPE_JPEG)); },
         [info](const std::string& p) {
             bool embedded = false;
             return WriteMetadata(PathFromNative(p), info, kMetadataJpeg, &embedded) && embedded;
         }},
        {"DNG", "frame.dng", {},
         [info](const std::string& p) {
             return WriteBayerDng(p, 16, 12, std::vector<float>(16 * 12 * 3, 0.5f), 1.0f, info);
         }},
        {"radiance", "scene.hdr", {},
         [](const std::string& p) {
             std::vector<float> rgb(64 * 8 * 3);
             for (size_t i = 0; i < rgb.size(); ++i)
                 rgb[i] = (float)(i % 97) / 13.0f;
             return WriteRadianceFile(p, rgb.data(), 64, 8);
         }},
        {"project", "set.bxl", {},
         [](const std::string& p) {
             CImageArray set;
             return WriteProjectFile(set, PathFromNative(p));
         }},
        {"parameters", "look.prm", {},
         [](const std::string& p) {
             CImageArray set;
             return SaveParameters(set, PathFromNative(p));
         }},
        {"listing", "sample.txt", {}, [](const std::string& p) { return SafeWriteFile(p, std::string(300, 'l')); }},
    };
}

// Every name beside `target` that a writer of ours has used or could be expected to use.
std::vector<std::string> PredictableNames(const fs::path& target)
{
    const std::string dir = target.parent_path().string() + "/";
    const std::string name = target.filename().string();
    const std::string stem = target.stem().string(), ext = target.extension().string();
    std::vector<std::string> names = {
        target.string() + ".part", target.string() + ".tmp", target.string() + "~",
        dir + stem + "_t" + ext, dir + "." + name + ".tmp", dir + "." + name + ".part",
    };
    for (int k = 1; k <= 40; ++k)
        names.push_back(dir + "." + stem + "." + std::to_string(::getpid()) + "-" + std::to_string(k) + ext);
    return names;
}

std::set<std::string> Entries(const fs::path& dir)
{
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir))
        s.insert(e.path().filename().string());
    return s;
}

struct FileState {
    std::string bytes;
    mode_t mode = 0;
    bool operator==(const FileState&) const = default;
};

FileState StateOf(const fs::path& p)
{
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return {ReadFileString(p), st.st_mode};
}
} // namespace

class SafeWriteTest : public PersistTest {
protected:
    void SetUp() override
    {
        PersistTest::SetUp();
        outside = base / "someone-else";
        fs::create_directories(outside);
    }
    // The file the writer replaces: what a rewrite starts from, otherwise `bytes`. Returns what
    // it holds.
    static std::string PrepareTarget(const Writer& w, const fs::path& target, const std::string& bytes)
    {
        if (w.prepare)
            w.prepare(target.string());
        else
            WriteFileBytes(target, bytes);
        return ReadFileString(target);
    }
    fs::path outside;
};

TEST_F(SafeWriteTest, PlantedLinksAreNeverWrittenThrough)
{
    for (const Writer& w : AllWriters()) {
        SCOPED_TRACE(w.what);
        const fs::path target = work / w.target;
        const std::string old = PrepareTarget(w, target, "old contents");
        ::chmod(target.c_str(), 0640);
        // One victim per planted link, so a write through any of them shows.
        std::vector<fs::path> victims;
        const std::vector<std::string> planted = PredictableNames(target);
        for (size_t i = 0; i < planted.size(); ++i) {
            victims.push_back(outside / ("chosen" + std::to_string(i)));
            WriteFileBytes(victims.back(), std::string("the other user's file"));
            ::chmod(victims.back().c_str(), 0600);
            fs::create_symlink(victims.back(), planted[i]);
        }
        const std::set<std::string> before = Entries(work);

        ASSERT_TRUE(w.write(target.string()));

        for (size_t i = 0; i < victims.size(); ++i) {
            EXPECT_EQ(StateOf(victims[i]), (FileState{"the other user's file", S_IFREG | 0600})) << planted[i];
            EXPECT_TRUE(fs::is_symlink(planted[i])) << planted[i];
        }
        EXPECT_EQ(Entries(work), before) << "a temporary file was left beside the target";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_NE(ReadFileString(target), old);
        struct stat st {};
        ::stat(target.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its permissions";
        for (const std::string& p : planted)
            fs::remove(p);
        fs::remove(target);
    }
}

TEST_F(SafeWriteTest, ALinkAtTheTargetIsReplacedNotFollowed)
{
    const fs::path victim = outside / "chosen";
    WriteFileBytes(victim, std::string("keep"));
    for (const Writer& w : AllWriters()) {
        if (w.prepare)
            continue; // a rewrite reads what the link points at: it has no picture to go on
        SCOPED_TRACE(w.what);
        const fs::path target = work / w.target;
        fs::create_symlink(victim, target);
        ASSERT_TRUE(w.write(target.string()));
        EXPECT_EQ(ReadFileString(victim), "keep");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        fs::remove(target);
    }
}

TEST_F(SafeWriteTest, AWriteThatFailsHalfWayKeepsTheOldFileAndLeavesNothing)
{
    // Each writer runs in a child whose writes may not go past 64 bytes: a disk that fills up.
    for (const Writer& w : AllWriters()) {
        SCOPED_TRACE(w.what);
        const fs::path target = work / w.target;
        const std::string old = PrepareTarget(w, target, std::string(200, 'o'));
        const std::set<std::string> before = Entries(work);
        ChildLimits limits;
        limits.fileSize = 64;
        const ChildOutcome o = RunInChild([&] { return w.write(target.string()) ? 0 : 1; }, limits);
        ASSERT_TRUE(o.exited) << "signal " << o.signal;
        EXPECT_EQ(o.code, 1) << "the writer must report the failure";
        EXPECT_EQ(ReadFileString(target), old);
        EXPECT_EQ(Entries(work), before);
        fs::remove(target);
    }
}

TEST_F(SafeWriteTest, NewFilesTakeTheUsualPermissions)
{
    const mode_t mask = ::umask(027);
    const fs::path target = work / "fresh.txt";
    EXPECT_TRUE(SafeWriteFile(target.string(), std::string("x")));
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SafeWriteTest, FailuresNameTheTargetAndTheCause)
{
    const struct {
        std::string target;
        const char* cause;
    } cases[] = {
        {(work / "no" / "such" / "folder.bxl").string(), "No such file"},
        {work.string() + "/", "Is a directory"},
    };
    for (const auto& c : cases) {
        wxString reason;
        EXPECT_FALSE(SafeWriteFile(c.target, std::string("x"), &reason)) << c.target;
        EXPECT_TRUE(reason.Contains(c.cause)) << reason;
        EXPECT_TRUE(reason.Contains(PathFromNative(c.target))) << reason;
    }
    // A folder in place of the target: the rename is refused and nothing stays behind.
    fs::create_directories(work / "taken.prm");
    const std::set<std::string> before = Entries(work);
    wxString reason;
    EXPECT_FALSE(SafeWriteFile((work / "taken.prm").string(), std::string("x"), &reason));
    EXPECT_TRUE(reason.Contains("taken.prm")) << reason;
    EXPECT_EQ(Entries(work), before);
}

TEST_F(SafeWriteTest, PendingTemporaryFilesAreRemovedForASignal)
{
    const fs::path target = work / "big.hdr";
    WriteFileBytes(target, std::string("old"));
    SafeWrite w(target.string());
    ASSERT_TRUE(w.Open());
    ASSERT_TRUE(w.Write(std::string(1000, 'n')));
    const std::string tmp = w.TemporaryPath();
    ASSERT_TRUE(fs::exists(tmp));
    EXPECT_EQ(fs::path(tmp).parent_path(), work);

    RemovePendingSafeWrites();
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_FALSE(w.Commit());
    EXPECT_EQ(ReadFileString(target), "old");

    // A finished write is no longer pending: the handler leaves the new file alone.
    ASSERT_TRUE(SafeWriteFile(target.string(), std::string("new")));
    RemovePendingSafeWrites();
    EXPECT_EQ(ReadFileString(target), "new");
}

TEST_F(SafeWriteTest, ManyWritesAtOnceAllLand)
{
    // More writes in flight than the pending table holds: the ones beyond it still write safely.
    std::vector<std::unique_ptr<SafeWrite>> open;
    for (int i = 0; i < 40; ++i) {
        open.push_back(std::make_unique<SafeWrite>((work / ("f" + std::to_string(i))).string()));
        ASSERT_TRUE(open.back()->Open()) << i;
        ASSERT_TRUE(open.back()->Write(std::to_string(i)));
    }
    for (auto& w : open)
        EXPECT_TRUE(w->Commit());
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(ReadFileString(work / ("f" + std::to_string(i))), std::to_string(i));
    EXPECT_EQ(Entries(work).size(), 40u);
}
