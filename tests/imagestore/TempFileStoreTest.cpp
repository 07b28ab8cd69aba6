#include "support/TempStoreFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <numeric>
#include <vector>

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const fs::path& p)
{
    struct stat st;
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

class TempFileStoreTest : public TempStoreTest {};

TEST_F(TempFileStoreTest, DirectoryAndFilesArePrivate)
{
    fs::path dir(store->Dir().ToStdString());
    EXPECT_EQ(dir.filename(), "ftemp");
    EXPECT_EQ(ModeOf(dir.parent_path()), 0700u);
    EXPECT_EQ(ModeOf(dir), 0700u);
    float v[4] = {1, 2, 3, 4};
    int id = -1;
    ASSERT_TRUE(store->WriteFloat(4, v, id));
    EXPECT_EQ(ModeOf(dir / (std::to_string(id) + ".dat")), 0600u);
}

TEST_F(TempFileStoreTest, IdsAreReusedAfterRelease)
{
    float v[2] = {1, 2};
    // The id a write leaves in its argument.
    auto write = [&](int id) {
        EXPECT_TRUE(store->WriteFloat(2, v, id));
        return id;
    };
    const int a = write(-1), b = write(0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_TRUE(store->Release(a));
    EXPECT_FALSE(store->Release(a));
    EXPECT_EQ(write(-1), 1);
    // Writing under a released id takes a fresh entry (here the next free number).
    EXPECT_TRUE(store->Release(b));
    EXPECT_EQ(write(b), 2);
    // Rewriting a live id keeps it.
    EXPECT_EQ(write(1), 1);
}

TEST_F(TempFileStoreTest, PlaneRoundTripsAcrossChunks)
{
    const int n = 1000000; // 480 000 + 480 000 + 40 000
    std::vector<uint16_t> plane(3 * (size_t)n);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = (uint16_t)(i * 2654435761u >> 16);
    int id = -1;
    ASSERT_TRUE(store->WriteRGB16(plane.data(), n, id));
    EXPECT_EQ(fs::file_size(fs::path(store->Dir().ToStdString()) / (std::to_string(id) + ".dat")), 6u * n);
    std::vector<uint16_t> back(plane.size(), 7);
    ASSERT_TRUE(store->ReadRGB16(back.data(), id));
    EXPECT_EQ(back, plane);
    EXPECT_EQ(store->Count(id), n);
}

// A plane that is never whole in memory: its pieces go out through one open file, from several
// threads and in no order, and come back as they went (a piece that overlaps two writes too).
TEST_F(TempFileStoreTest, PiecesOfAHeldFileRoundTripFromManyThreads)
{
    const int rows = 64, w = 1000;
    int id = -1;
    const std::string path = store->PrepareFloat((int64_t)rows * w, id);
    ASSERT_FALSE(path.empty());
    TempFileStore::PieceFile file;
    ASSERT_TRUE(file.Open(*store, path));
    const auto value = [&](int y, int x) { return (float)(y * 7919 + x) * 0.25f; };
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            std::vector<float> piece(4 * (size_t)w);
            for (int p = 15 - t; p >= 0; p -= 4) { // pieces of 4 rows, from the end down
                for (int i = 0; i < 4 * w; ++i)
                    piece[(size_t)i] = value(4 * p + i / w, i % w);
                EXPECT_TRUE(file.WriteAt(piece.data(), (int64_t)piece.size() * 4, (int64_t)4 * p * w * 4));
            }
        });
    for (std::thread& t : writers)
        t.join();
    std::vector<float> back(3 * (size_t)w);
    ASSERT_TRUE(file.ReadAt(back.data(), (int64_t)back.size() * 4, (int64_t)6 * w * 4)); // rows 6-8
    for (int i = 0; i < 3 * w; ++i)
        ASSERT_EQ(back[(size_t)i], value(6 + i / w, i % w)) << i;
    EXPECT_FALSE(file.ReadAt(back.data(), 8, (int64_t)rows * w * 4)); // past the end
    EXPECT_TRUE(store->Failed());
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(fs::file_size(path), (uintmax_t)rows * w * 4);
}

TEST_F(TempFileStoreTest, PlanesGoBackOnlyIntoAPlaneOfTheirSize)
{
    FloatPlane rgb(4, 3, 3), grey(4, 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (float)i;
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = -(float)i;
    Plane16 raw(2, 2, 3);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = (uint16_t)(1000 * i);
    int rgbId = -1, greyId = -1, rawId = -1;
    ASSERT_TRUE(store->WritePlane(rgb, rgbId) && store->WritePlane(grey, greyId) && store->WritePlane(raw, rawId));
    EXPECT_EQ(store->Count(rgbId), 12);
    EXPECT_EQ(store->Count(greyId), 12);

    FloatPlane rgbBack(4, 3, 3), greyBack(3, 4);
    ASSERT_TRUE(store->ReadPlane(rgbBack, rgbId));
    ASSERT_TRUE(store->ReadPlane(greyBack, greyId)); // the same pixel count in another shape
    for (size_t i = 0; i < rgb.size(); ++i)
        ASSERT_EQ(rgbBack[i], rgb[i]) << i;
    for (size_t i = 0; i < grey.size(); ++i)
        ASSERT_EQ(greyBack[i], grey[i]) << i;
    Plane16 rawBack(2, 2, 3);
    ASSERT_TRUE(store->ReadPlane(rawBack, rawId));
    EXPECT_EQ(rawBack[11], 11000);

    // Too few or too many pixels, a missing entry, or a 16-bit plane that is not RGB: refused,
    // and nothing is written into the plane.
    FloatPlane small(2, 3, 3), large(5, 3, 3);
    small.Fill(7.0f);
    large.Fill(7.0f);
    Plane16 mono(2, 2);
    mono.Fill(7);
    EXPECT_FALSE(store->ReadPlane(small, rgbId));
    EXPECT_FALSE(store->ReadPlane(large, rgbId));
    EXPECT_FALSE(store->ReadPlane(large, 42));
    EXPECT_FALSE(store->ReadPlane(mono, rawId));
    EXPECT_EQ(small[small.size() - 1], 7.0f);
    EXPECT_EQ(large[0], 7.0f);
    EXPECT_EQ(mono[0], 7);
}

TEST_F(TempFileStoreTest, ReadsOfUnknownIdsAndShortFiles)
{
    float buf[4] = {9, 9, 9, 9};
    EXPECT_FALSE(store->ReadFloat(buf, 0));
    EXPECT_FALSE(store->ReadFloat(buf, -1));
    EXPECT_FALSE(store->ReadFloat(buf, 42));
    EXPECT_EQ(buf[0], 9);
    float v[4] = {1, 2, 3, 4};
    int id = -1;
    ASSERT_TRUE(store->WriteFloat(4, v, id));
    EXPECT_FALSE(store->Failed()) << "asking for what the store does not hold is no failure";
    fs::resize_file(fs::path(store->Dir().ToStdString()) / (std::to_string(id) + ".dat"), 8);
    EXPECT_FALSE(store->ReadFloat(buf, id));
    EXPECT_TRUE(store->Failed());
    EXPECT_EQ(store->FailureMessage(),
              "The temporary store cannot be read back: " + store->Dir() + " (a file is shorter than written)");
}

TEST_F(TempFileStoreTest, HistogramAndPictureRoundTrip)
{
    std::vector<int> h(766);
    std::iota(h.begin(), h.end(), -3);
    int hid = -1;
    ASSERT_TRUE(store->WriteHistogram(h.data(), hid));
    std::vector<int> hb(766, 0);
    ASSERT_TRUE(store->ReadHistogram(hb.data(), hid));
    EXPECT_EQ(hb, h);

    wxImage pic(5, 3, false);
    for (int i = 0; i < 45; ++i)
        pic.GetData()[i] = (unsigned char)(i * 5);
    int pid = -1;
    ASSERT_TRUE(store->WritePicture(pic, pid));
    EXPECT_EQ(store->Count(pid), 0);
    wxImage back;
    ASSERT_TRUE(store->ReadPicture(back, pid));
    ASSERT_EQ(back.GetWidth(), 5);
    EXPECT_EQ(0, memcmp(back.GetData(), pic.GetData(), 45));
}

std::string FileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The batch forms must leave the store as the one-at-a-time calls would: the same ids in the
// same order, the same bytes on disk, the same ids free again afterwards.
TEST_F(TempFileStoreTest, BatchWritesAndReleasesMatchSingleCalls)
{
    const fs::path dir(store->Dir().ToStdString());
    auto file = [&](int id) { return dir / (std::to_string(id) + ".dat"); };
    float v[3] = {1, 2, 3};
    int first = -1;
    ASSERT_TRUE(store->WriteFloat(3, v, first));
    std::vector<wxImage> pics;
    for (int k = 0; k < 3; ++k) {
        wxImage pic(7 + k, 4, false);
        for (int i = 0; i < pic.GetWidth() * 4 * 3; ++i)
            pic.GetData()[i] = (unsigned char)(i * 7 + k * 31);
        pics.push_back(pic);
    }
    const std::vector<int> ids = store->WritePictures({&pics[0], &pics[1], &pics[2]});
    ASSERT_EQ(ids, (std::vector<int>{first + 1, first + 2, first + 3}));
    for (int k = 0; k < 3; ++k) {
        int single = -1;
        ASSERT_TRUE(store->WritePicture(pics[(size_t)k], single));
        EXPECT_EQ(FileBytes(file(ids[(size_t)k])), FileBytes(file(single))) << k;
        wxImage back;
        ASSERT_TRUE(store->ReadPicture(back, ids[(size_t)k]));
        ASSERT_EQ(back.GetWidth(), pics[(size_t)k].GetWidth());
        EXPECT_EQ(0, memcmp(back.GetData(), pics[(size_t)k].GetData(), (size_t)back.GetWidth() * 4 * 3));
        EXPECT_TRUE(store->Release(single));
    }

    // The two-step plane write: the entry first, then the bytes from another thread.
    int planeId = -1;
    const std::string path = store->PrepareFloat(3, planeId);
    EXPECT_EQ(planeId, first + 4);
    bool wrote = false;
    std::thread([&] { wrote = store->WriteFile(path, v, sizeof v); }).join();
    EXPECT_TRUE(wrote);
    float back[3] = {};
    ASSERT_TRUE(store->ReadFloat(back, planeId));
    EXPECT_EQ(back[2], 3.0f);
    EXPECT_EQ(store->Count(planeId), 3);

    // Unknown ids are skipped; released files are gone and their ids are handed out again.
    EXPECT_EQ(store->ReleaseMany({ids[0], 999, ids[2], planeId}), 3);
    EXPECT_FALSE(fs::exists(file(ids[0])));
    EXPECT_FALSE(fs::exists(file(ids[2])));
    EXPECT_TRUE(fs::exists(file(ids[1])));
    EXPECT_FALSE(store->Holds(planeId));
    int again = -1;
    EXPECT_TRUE(store->WriteFloat(3, v, again));
    EXPECT_EQ(again, ids[0]);
}

// Entries within the memory allowance live in memory, the rest in files; either way the bytes
// come back as written, and a rewrite or release moves the entry between the two.
TEST_F(TempFileStoreTest, EntriesStayInMemoryWithinTheAllowance)
{
    const fs::path dir(store->Dir().ToStdString());
    auto file = [&](int id) { return dir / (std::to_string(id) + ".dat"); };
    const int64_t n = 5000;
    std::vector<float> rgb(3 * n), grey(n), more(2 * n);
    std::vector<uint16_t> deep(3 * n);
    for (int64_t i = 0; i < 3 * n; ++i) {
        rgb[(size_t)i] = (float)i * 0.25f - 7.0f;
        deep[(size_t)i] = (uint16_t)(i * 13);
    }
    std::iota(grey.begin(), grey.end(), 1.0f);
    std::iota(more.begin(), more.end(), -50.0f);
    wxImage pic(50, 20, false);
    for (int i = 0; i < 3000; ++i)
        pic.GetData()[i] = (unsigned char)(i * 7);

    // Room for the first three entries (60000 + 20000 + 30000 bytes), not for the picture after them.
    store->SetMemoryAllowance(110000);
    int a = -1, b = -1, c = -1, d = -1;
    ASSERT_TRUE(store->WriteRGBFloat(rgb.data(), n, a));
    ASSERT_TRUE(store->WriteFloat(n, grey.data(), b));
    ASSERT_TRUE(store->WriteRGB16(deep.data(), n, c));
    ASSERT_TRUE(store->WritePicture(pic, d));
    struct Kept {
        int id;
        bool resident;
    };
    for (const Kept& k : {Kept{a, true}, Kept{b, true}, Kept{c, true}, Kept{d, false}}) {
        EXPECT_EQ(store->Resident(k.id), k.resident) << k.id;
        EXPECT_EQ(fs::exists(file(k.id)), !k.resident) << k.id;
    }
    EXPECT_EQ(store->ResidentBytes(), 110000);
    std::vector<float> rgbBack(3 * n), greyBack(n);
    std::vector<uint16_t> deepBack(3 * n);
    wxImage picBack;
    ASSERT_TRUE(store->ReadRGBFloat(rgbBack.data(), a));
    ASSERT_TRUE(store->ReadFloat(greyBack.data(), b));
    ASSERT_TRUE(store->ReadRGB16(deepBack.data(), c));
    ASSERT_TRUE(store->ReadPicture(picBack, d));
    EXPECT_EQ(rgbBack, rgb);
    EXPECT_EQ(greyBack, grey);
    EXPECT_EQ(deepBack, deep);
    EXPECT_EQ(0, memcmp(picBack.GetData(), pic.GetData(), 3000));
    EXPECT_EQ(store->Count(a), n);
    // A kept plane is no picture, and a kept picture no plane.
    EXPECT_FALSE(store->ReadPicture(picBack, b));

    // Grown beyond the allowance, the kept entry goes to a file; released, its room is free
    // again and the picture fits when it is written anew.
    const int bBefore = b;
    ASSERT_TRUE(store->WriteFloat(2 * n, more.data(), b));
    EXPECT_EQ(b, bBefore);
    EXPECT_FALSE(store->Resident(b));
    EXPECT_TRUE(fs::exists(file(b)));
    EXPECT_EQ(store->ResidentBytes(), 90000);
    std::vector<float> moreBack(2 * n);
    ASSERT_TRUE(store->ReadFloat(moreBack.data(), b));
    EXPECT_EQ(moreBack, more);
    EXPECT_TRUE(store->Release(a));
    EXPECT_EQ(store->ResidentBytes(), 30000);
    const int dBefore = d;
    ASSERT_TRUE(store->WritePicture(pic, d));
    EXPECT_EQ(d, dBefore);
    EXPECT_TRUE(store->Resident(d));
    EXPECT_FALSE(fs::exists(file(d))); // the older file of the picture is gone
    EXPECT_EQ(store->ReleaseMany({c, d}), 2);
    EXPECT_EQ(store->ResidentBytes(), 0);

    // A failing device fails reads of kept bytes as well, and keeps nothing new in memory.
    int e = -1;
    ASSERT_TRUE(store->WriteFloat(n, grey.data(), e));
    ASSERT_TRUE(store->Resident(e));
    TempFileStore::FaultInjection f;
    f.readBytes = 100;
    store->InjectFaults(f);
    EXPECT_FALSE(store->ReadFloat(greyBack.data(), e));
    EXPECT_TRUE(store->Failed());
    int g = -1;
    store->WriteFloat(n, grey.data(), g);
    EXPECT_GT(g, 0);
    EXPECT_FALSE(store->Resident(g));
    store->InjectFaults({});
}

TEST_F(TempFileStoreTest, ClipboardNamesCount)
{
    store->NewClipboardName();
    store->NewClipboardName();
    EXPECT_TRUE(store->NewClipboardName().EndsWith("/clipboard3.tif"));
}

TEST_F(TempFileStoreTest, DestructorRemovesEverything)
{
    fs::path dir(store->Dir().ToStdString());
    float v[1] = {1};
    int id = -1;
    store->WriteFloat(1, v, id);
    std::ofstream(store->NewClipboardName().ToStdString()) << "x";
    store.reset();
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(TempFileStoreTest, StaleStoresCleanedOnlyWhenOurs)
{
    fs::path parent = fs::path(store->Dir().ToStdString()).parent_path();
    store.reset();
    fs::create_directories(parent / "ftemp");
    fs::create_directories(parent / "ftemp3");
    std::ofstream(parent / "ftemp3" / "1.dat") << "old";
    fs::create_directories(parent / "ftemp_keep");      // not our name pattern
    fs::create_directories(base / "ftemp");             // beside the private parent: not ours
    std::ofstream(base / "ftemp" / "precious") << "keep";

    TempFileStore second;
    second.CreateTempDir(false); // another instance running: never cleans
    EXPECT_TRUE(second.Dir().EndsWith("/ftemp1"));
    EXPECT_TRUE(fs::exists(parent / "ftemp3"));

    TempFileStore first;
    first.CreateTempDir(true);
    EXPECT_FALSE(fs::exists(parent / "ftemp3"));
    // The live store of the instance that is still running is not stale.
    EXPECT_TRUE(fs::is_directory(second.Dir().ToStdString()));
    EXPECT_TRUE(fs::exists(parent / "ftemp_keep"));
    EXPECT_TRUE(fs::exists(base / "ftemp" / "precious"));
    EXPECT_TRUE(first.Dir().EndsWith("/ftemp"));
}

TEST_F(TempFileStoreTest, RefusesALinkedParent)
{
    store.reset();
    fs::path parent = base / ("brixel-" + std::to_string(geteuid()));
    fs::remove_all(parent);
    fs::create_directories(base / "elsewhere");
    fs::create_directory_symlink(base / "elsewhere", parent);
    TempFileStore s;
    s.CreateTempDir(false); // falls back to the next candidate; never clean a shared one here
    EXPECT_FALSE(s.Dir().StartsWith(wxString(parent.string()) + "/"));
    EXPECT_FALSE(fs::exists(base / "elsewhere" / "ftemp"));
}

TEST(TmpFileArray, BadIndexChangesNothing)
{
    TmpFileArray a;
    a.Add(std::make_unique<TmpFileEntry>(TmpFileEntry{"1.dat", 4, 1, 1}));
    a.RemoveAt(5);
    EXPECT_EQ(a.GetCount(), 1u);
    a.RemoveAt(0);
    EXPECT_EQ(a.GetCount(), 0u);
}

} // namespace
