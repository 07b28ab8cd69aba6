// Inputs that once broke a reader under the fuzzer (tests/fuzz/regress/<target>-*), run
// through the readers the program uses on a user's file.
#include "imagestore/DeepInput.h"
#include "imagestore/DeepOutput.h"
#include "imagestore/RadianceFile.h"
#include "imagestore/RawDecoder.h"
#include "support/FileBytes.h"
#include "fuzz/DeepInputs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {
std::vector<fs::path> RegressInputs(const std::string& target)
{
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(fs::path(BRIXEL_SOURCE_DIR) / "tests/fuzz/regress"))
        if (e.path().filename().string().rfind(target + "-", 0) == 0)
            found.push_back(e.path());
    return found;
}
} // namespace

TEST(FuzzRegress, RawInputsAreReadWithoutHarm)
{
    const auto inputs = RegressInputs("raw");
    ASSERT_FALSE(inputs.empty());
    for (const fs::path& p : inputs) {
        RawDecodeCall call;
        call.mode = RawDecodeMode::Identify;
        call.path = p.string();
        if (DecodeRaw(call)) {
            EXPECT_GT(PlaneBytes(call.width, call.height), 0u) << p;
        }
        // Developing it either fails or yields exactly the plane it announces.
        Plane16 plane;
        RawDecodeCall develop;
        develop.mode = RawDecodeMode::Decode;
        develop.path = p.string();
        develop.plane = &plane;
        if (DecodeRaw(develop))
            EXPECT_EQ(plane.size() * 2, PlaneBytes(develop.width, develop.height)) << p;
        else
            EXPECT_TRUE(plane.empty() || plane.size() * 2 == PlaneBytes(develop.width, develop.height)) << p;
    }
}

TEST(FuzzRegress, RadianceInputsAreRefusedOrReadWhole)
{
    const auto inputs = RegressInputs("radiance");
    ASSERT_FALSE(inputs.empty());
    for (const fs::path& p : inputs) {
        const std::vector<uint8_t> b = ReadFileBytes(p);
        ASSERT_FALSE(b.empty()) << p;
        FloatPlane rgb;
        wxString why;
        // The first byte picks the reader, as in the fuzz target: even for OpenEXR, odd for .hdr.
        const bool ok = b[0] % 2 == 0 ? DecodeExrImage(b.data() + 1, b.size() - 1, rgb, &why)
                                      : DecodeRadianceFile(b.data() + 1, b.size() - 1, rgb, &why);
        if (ok)
            EXPECT_EQ(rgb.size(), (size_t)rgb.pixels() * 3) << p;
        else
            EXPECT_FALSE(why.empty()) << p;
    }
}

// A header of a few hundred bytes that announced tiles far larger than its picture asked the
// reader for gigabytes of tile buffer before a single tile was read.
TEST(FuzzRegress, DeepInputsAreRefusedBeforeTheirBuffersAreMade)
{
    const auto inputs = RegressInputs("deep");
    ASSERT_FALSE(inputs.empty());
    const fs::path file = fs::temp_directory_path() / ("brixel-deep-regress-" + std::to_string(::getpid()) + ".tif");
    for (const fs::path& p : inputs) {
        const std::vector<uint8_t> b = ReadFileBytes(p);
        ASSERT_FALSE(b.empty()) << p;
        // The first byte picks the reader, as in the fuzz target; these are all TIFF.
        ASSERT_EQ(b[0] % kDeepReaderCount, kDeepTiff) << p;
        WriteFileBytes(file, std::vector<uint8_t>(b.begin() + 1, b.end()));
        DeepPicture pic;
        EXPECT_EQ(ReadDeepTiff(file.string(), b.size() - 1, pic), DeepRead::Failed) << p;
        EXPECT_NE(pic.error.Find("tiles have no usable size"), wxNOT_FOUND) << p << ": " << pic.error;
        EXPECT_TRUE(pic.plane.empty()) << p;
    }
    fs::remove(file);
}
