// A store that cannot keep what it is given says so: every write and read that fails returns
// its failure, leaves nothing half-written behind and records the first message.
#include "imagestore/ImageItem.h"
#include "support/TempStoreFixture.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TempStoreFaultTest : public TempStoreTest {
protected:
    fs::path Dir() const { return fs::path(store->Dir().ToStdString()); }
    // The .dat and .bmp files of the store (its lock aside).
    std::vector<std::string> DataFiles() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Dir()))
            if (e.path().filename().string()[0] != '.')
                names.push_back(e.path().filename().string());
        return names;
    }
};

wxImage Picture(int w, int h)
{
    wxImage pic(w, h, false);
    for (int i = 0; i < w * h * 3; ++i)
        pic.GetData()[i] = (unsigned char)(i * 13);
    return pic;
}

std::string Full(const wxString& dir) { return "The temporary store is full: " + dir.ToStdString(); }

TEST_F(TempStoreFaultTest, FailedWritesAndReadsAreReportedAndLeaveNothingHalfDone)
{
    const int n = 1000000; // planes of more than one write chunk
    std::vector<float> plane((size_t)n, 0.5f);
    std::vector<uint16_t> rgb(3 * (size_t)n, 7);
    const wxImage pic = Picture(300, 200), other = Picture(301, 200);
    TempFileStore::FaultInjection fullAtOnce, fullHalfWay, pictureHalfWay, ioError, readFault;
    fullAtOnce.writeBytes = 0;
    fullHalfWay.writeBytes = (int64_t)n * 2; // half of the float plane goes out, then no room
    pictureHalfWay.writeBytes = 300 * 200 * 3 / 2;
    ioError.writeBytes = 100;
    ioError.writeError = EIO;
    readFault.readBytes = 1000;

    struct Case {
        const char* what;
        TempFileStore::FaultInjection fault;
        std::function<bool(TempFileStore&)> ok; // the operation, true when it reported success
        std::string message;                   // what the store says; {dir} is its folder
        bool dropsEntry = true;                // false: the entry was made earlier, on the owning thread
    };
    const std::string ioText = std::string(" (") + std::strerror(EIO) + ")";
    const std::vector<Case> cases = {
        {"float plane, no room", fullAtOnce, [&](TempFileStore& s) { int id = -1; return s.WriteFloat(n, plane.data(), id); }, "full"},
        {"float plane, full half-way", fullHalfWay,
         [&](TempFileStore& s) { int id = -1; return s.WriteFloat(n, plane.data(), id); }, "full"},
        {"16-bit plane, I/O error", ioError, [&](TempFileStore& s) { int id = -1; return s.WriteRGB16(rgb.data(), n, id); },
         "The temporary store cannot be written: {dir}" + ioText},
        {"histogram, no room", fullAtOnce,
         [&](TempFileStore& s) { int id = -1; return s.WriteHistogram(reinterpret_cast<const int*>(rgb.data()), id); }, "full"},
        {"picture, full half-way", pictureHalfWay, [&](TempFileStore& s) { int id = -1; return s.WritePicture(pic, id); }, "full"},
        {"pictures side by side, full half-way", pictureHalfWay,
         [&](TempFileStore& s) {
             const std::vector<int> ids = s.WritePictures({&pic, &other, &pic});
             return std::all_of(ids.begin(), ids.end(), [](int id) { return id > 0; });
         },
         "full"},
        {"plane written from another thread, no room", fullAtOnce,
         [&](TempFileStore& s) {
             int id = -1;
             const std::string path = s.PrepareFloat(n, id);
             bool wrote = true;
             std::thread([&] { wrote = s.WriteFile(path, plane.data(), (int64_t)n * 4); }).join();
             return wrote;
         },
         "full", false},
        {"pieces through a held file, full half-way", fullHalfWay,
         [&](TempFileStore& s) {
             int id = -1;
             TempFileStore::PieceFile file;
             if (!file.Open(s, s.PrepareFloat(n, id)))
                 return false;
             bool wrote = true;
             for (int p = 0; p < 4 && wrote; ++p) // the third quarter meets the full device
                 wrote = file.WriteAt(plane.data() + (size_t)p * n / 4, (int64_t)n, (int64_t)p * n);
             file.Close();
             s.Release(id); // what the owner of a failed plane does with it
             return wrote;
         },
         "full"},
        {"pieces read back through a held file, I/O error", readFault,
         [&](TempFileStore& s) {
             s.InjectFaults({});
             int id = -1;
             TempFileStore::PieceFile file;
             if (!file.Open(s, s.PrepareFloat(n, id)) || !file.WriteAt(plane.data(), (int64_t)n * 4, 0))
                 return true; // not the failure under test
             s.InjectFaults(readFault);
             std::vector<float> back((size_t)n);
             return file.ReadAt(back.data(), (int64_t)n * 4, 0);
         },
         "The temporary store cannot be read back: {dir}" + ioText},
        {"plane read back, I/O error", readFault,
         [&](TempFileStore& s) {
             s.InjectFaults({});
             int id = -1;
             s.WriteFloat(n, plane.data(), id);
             s.InjectFaults(readFault);
             std::vector<float> back((size_t)n);
             return s.ReadFloat(back.data(), id);
         },
         "The temporary store cannot be read back: {dir}" + ioText},
        {"picture read back, I/O error", readFault,
         [&](TempFileStore& s) {
             s.InjectFaults({});
             int id = -1;
             s.WritePicture(pic, id);
             s.InjectFaults(readFault);
             wxImage back;
             return s.ReadPicture(back, id);
         },
         "The temporary store cannot be read back: {dir}" + ioText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTempStore();
        InstallTempStore("brixel-fault");
        int kept = -1; // an earlier, good entry
        ASSERT_TRUE(store->WriteFloat(3, plane.data(), kept));
        const std::vector<std::string> before = DataFiles();
        store->InjectFaults(c.fault);
        EXPECT_FALSE(c.ok(*store));
        ASSERT_TRUE(store->Failed());
        std::string expected = c.message == "full" ? Full(store->Dir()) : c.message;
        if (const size_t at = expected.find("{dir}"); at != std::string::npos)
            expected.replace(at, 5, store->Dir().ToStdString());
        EXPECT_EQ(store->FailureMessage().ToStdString(), expected);
        // A failed write keeps neither an entry nor a file; what was there stays readable.
        store->InjectFaults({});
        if (c.fault.readBytes < 0) {
            EXPECT_EQ(DataFiles(), before);
            if (c.dropsEntry) {
                EXPECT_EQ(store->LiveFiles(), 1);
            }
        }
        float back[3] = {};
        EXPECT_TRUE(store->ReadFloat(back, kept));
        EXPECT_EQ(back[2], 0.5f);
        // The first failure is the one told; clearing it lets the store be tried again.
        store->InjectFaults(ioError);
        int refused = -1;
        EXPECT_FALSE(store->WriteFloat(n, plane.data(), refused));
        EXPECT_EQ(refused, 0);
        store->InjectFaults({});
        EXPECT_EQ(store->FailureMessage().ToStdString(), expected);
        store->ClearFailure();
        EXPECT_FALSE(store->Failed());
        int retried = -1;
        EXPECT_TRUE(store->WriteFloat(n, plane.data(), retried));
        EXPECT_GT(retried, 0);
    }
}

// The real thing where we may mount a file system: a small tmpfs that fills up.
TEST_F(TempStoreFaultTest, AFileSystemThatFillsUp)
{
    const fs::path small = base / "small";
    fs::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the injected faults cover this";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{small.string()};
    TempFileStore s;
    wxArrayString parents;
    parents.Add(small.string());
    s.CreateTempDir(false, parents);
    ASSERT_TRUE(s.Ready());
    const int n = 300000; // 1.2 MB a plane: the second one does not fit
    std::vector<float> plane((size_t)n, 0.25f);
    int first = -1, second = -1;
    ASSERT_TRUE(s.WriteFloat(n, plane.data(), first));
    EXPECT_FALSE(s.WriteFloat(n, plane.data(), second));
    EXPECT_EQ(s.FailureMessage().ToStdString(), Full(s.Dir()));
    EXPECT_EQ(s.LiveFiles(), 1);
    // The partial file is gone, so its room is free again.
    struct stat st;
    EXPECT_NE(stat((s.Dir() + "/2.dat").fn_str(), &st), 0);
    wxImage pic = Picture(700, 700); // 1.5 MB
    int picId = -1;
    EXPECT_FALSE(s.WritePicture(pic, picId));
    EXPECT_TRUE(s.Release(first));
    s.ClearFailure();
    EXPECT_TRUE(s.WritePicture(pic, picId));
    EXPECT_FALSE(s.Failed());
}

} // namespace

namespace {

// Parents that give no private store: nothing is ever written outside one (least of all at
// the file system's top), and the message names every folder tried.
TEST_F(TempStoreFaultTest, NoUsableParentRefusesEveryWrite)
{
    const std::string user = "brixel-" + std::to_string(geteuid());
    const bool root = geteuid() == 0;
    struct Parent {
        const char* what;
        std::function<void(const fs::path&)> make; // makes the candidate folder's content
        bool needsRoot = false;
    };
    const std::vector<Parent> kinds = {
        {"a folder that does not exist", [](const fs::path& p) { fs::remove_all(p); }},
        {"our folder is a file", [&](const fs::path& p) { std::ofstream(p / user) << "x"; }},
        {"our folder is a link", [&](const fs::path& p) {
             fs::create_directories(p.parent_path() / "elsewhere");
             fs::create_directory_symlink(p.parent_path() / "elsewhere", p / user);
         }},
        {"our folder belongs to someone else", [&](const fs::path& p) {
             fs::create_directories(p / user);
             ASSERT_EQ(chown((p / user).c_str(), 54321, 54321), 0);
         }, true},
    };
    std::vector<size_t> rows;
    for (size_t k = 0; k < kinds.size(); ++k)
        rows.push_back(k);
    // Each kind alone, then all of them in one list.
    std::vector<std::vector<size_t>> lists;
    for (size_t k : rows)
        lists.push_back({k});
    lists.push_back(rows);
    for (const auto& list : lists) {
        const fs::path root0 = base / ("case" + std::to_string(&list - lists.data()));
        wxArrayString candidates;
        std::string tried;
        bool skip = false;
        for (size_t k : list) {
            SCOPED_TRACE(kinds[k].what);
            skip = skip || (kinds[k].needsRoot && !root);
            const fs::path p = root0 / ("p" + std::to_string(k));
            fs::create_directories(p);
            kinds[k].make(p);
            candidates.Add(p.string());
            tried += (tried.empty() ? "" : ", ") + (p / user).string();
        }
        if (skip)
            continue; // only root can give a folder to someone else
        SCOPED_TRACE(tried);
        TempFileStore s;
        s.CreateTempDir(true, candidates);
        EXPECT_FALSE(s.Ready());
        EXPECT_EQ(s.Dir(), "");
        const std::string message = "No private temporary folder could be made or verified (tried: " + tried + ")";
        EXPECT_EQ(s.FailureMessage().ToStdString(), message);
        float v[2] = {1, 2};
        wxImage pic = Picture(4, 4);
        int planeId = -1, picId = -1;
        EXPECT_FALSE(s.WriteFloat(2, v, planeId));
        EXPECT_FALSE(s.WritePicture(pic, picId));
        EXPECT_EQ(planeId, 0);
        EXPECT_EQ(s.WritePictures({&pic}), std::vector<int>{0});
        EXPECT_EQ(s.NewClipboardName(), "");
        EXPECT_EQ(s.LiveFiles(), 0);
        // Telling the user does not make a store.
        s.ClearFailure();
        EXPECT_EQ(s.FailureMessage().ToStdString(), message);
        // Nothing was made in any candidate, nor in what a link points to.
        for (const auto& e : fs::recursive_directory_iterator(root0))
            EXPECT_EQ(e.path().filename().string().rfind("ftemp", 0), std::string::npos) << e.path();
    }
    if (!root)
        GTEST_SKIP() << "not root: the folder that belongs to someone else was left out";
}

TEST_F(TempStoreFaultTest, AGoodParentAfterBadOnesIsTaken)
{
    const std::string user = "brixel-" + std::to_string(geteuid());
    const fs::path bad = base / "bad", good = base / "good";
    fs::create_directories(bad);
    fs::create_directories(good);
    std::ofstream(bad / user) << "x";
    wxArrayString candidates;
    candidates.Add((base / "missing").string());
    candidates.Add(bad.string());
    candidates.Add(good.string());
    TempFileStore s;
    s.CreateTempDir(false, candidates);
    ASSERT_TRUE(s.Ready());
    EXPECT_FALSE(s.Failed());
    EXPECT_EQ(s.Dir().ToStdString(), (good / user / "ftemp1").string());
    float v[2] = {1, 2};
    int id = -1;
    EXPECT_TRUE(s.WriteFloat(2, v, id));
}

} // namespace

namespace {

// Turning a RAW item rewrites its plane; a store that fails meanwhile leaves picture, plane and
// size as they were, never one turned without the other.
TEST_F(TempStoreFaultTest, AFailedRewriteLeavesTheItemAsItWas)
{
    CImageItem it;
    it.image = Picture(3, 2);
    it.width = 3, it.height = 2;
    std::vector<uint16_t> plane(18);
    for (int i = 0; i < 18; ++i)
        plane[(size_t)i] = (uint16_t)(1000 * i);
    it.planeFile = -1;
    ASSERT_TRUE(store->WriteRGB16(plane.data(), 6, it.planeFile));
    it.hasPlane = true;
    const std::vector<unsigned char> picture(it.image.GetData(), it.image.GetData() + 18);
    for (const int error : {ENOSPC, EIO}) {
        TempFileStore::FaultInjection f;
        f.writeBytes = 10;
        f.writeError = error;
        store->InjectFaults(f);
        it.Rotate(1);
        store->InjectFaults({});
        EXPECT_TRUE(store->Failed());
        store->ClearFailure();
        EXPECT_EQ(it.rotation, 0);
        EXPECT_EQ(it.width, 3);
        EXPECT_EQ(it.image.GetWidth(), 3);
        EXPECT_EQ(std::vector<unsigned char>(it.image.GetData(), it.image.GetData() + 18), picture);
        std::vector<uint16_t> back(18);
        ASSERT_TRUE(store->ReadRGB16(back.data(), it.planeFile));
        EXPECT_EQ(back, plane);
        EXPECT_EQ(DataFiles(), std::vector<std::string>{std::to_string(it.planeFile) + ".dat"});
    }
    it.Rotate(1); // and with room it turns
    EXPECT_EQ(it.rotation, 1);
    EXPECT_EQ(it.width, 2);
}

} // namespace
