// Shot data of XMP-bearing JPEG files read on many threads at once: every load gives the values
// of a load on its own, and nothing inside exiv2 races (this test also runs under TSan).
#include "imagestore/ImageItem.h"
#include "imagestore/ShotData.h"
#include "support/FileBytes.h"
#include "support/TempStoreFixture.h"
#include "support/XmpPicture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

TEST_F(TempStoreTest, XmpBearingJpegsLoadAlikeOnManyThreads)
{
    constexpr int kFiles = 6, kThreads = 8, kRounds = 15;
    std::vector<std::string> paths;
    std::vector<std::vector<uint8_t>> bytes;
    for (int k = 0; k < kFiles; ++k) {
        paths.push_back((base / ("xmp" + std::to_string(k) + ".jpg")).string());
        WriteXmpJpeg(paths.back(), 24 + k, 16, k);
        bytes.push_back(ReadFileBytes(paths.back()));
    }
    {
        // The fixture is what it claims to be: the packet is in the file.
        auto image = Exiv2::ImageFactory::open(paths[3]);
        image->readMetadata();
        auto it = image->xmpData().findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
        ASSERT_NE(it, image->xmpData().end());
        EXPECT_EQ(it->toLong(), 3);
    }

    std::atomic<int> failures{0};
    std::mutex firstLock;
    std::string first;
    auto fail = [&](const std::string& what) {
        if (failures.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> g(firstLock);
            first = what;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r)
                for (int j = 0; j < kFiles; ++j) {
                    const int k = (j + t) % kFiles; // threads start on different files
                    const ExifInfo want = XmpTestShot(k);
                    const std::string where = paths[(size_t)k] + " on thread " + std::to_string(t);
                    CImageItem item;
                    if (!item.LoadImage(paths[(size_t)k], true)) {
                        fail(where + ": not loaded");
                        continue;
                    }
                    if (item.width != 24 + k || item.height != 16 || item.shutter != want.shutter ||
                        item.iso != want.iso || item.make != "Brixel" || item.model != "Bracket" ||
                        item.shotTime.GetTicks() != want.shotTime.GetTicks())
                        fail(where + ": other shot data than its own: " + std::to_string(item.width) + "x" +
                             std::to_string(item.height) + ", shutter " + std::to_string(item.shutter) + ", ISO " +
                             std::to_string(item.iso) + ", " + item.make.ToStdString() + " " +
                             item.model.ToStdString() + ", time " + std::to_string(item.shotTime.GetTicks()));
                    ShotData s;
                    if (!ReadShotData(bytes[(size_t)k].data(), bytes[(size_t)k].size(), s) ||
                        s.shutter != want.shutter || s.owner != "Owner")
                        fail(where + ": other shot data from memory");
                }
        });
    for (std::thread& t : pool)
        t.join();
    EXPECT_EQ(failures.load(), 0) << first;
}
