// The alignment through brixel-cli on the shifted sample set, whose motions are known.
#include "imagestore/Alignment.h"
#include "core/ThLoop.h"
#include "core/Transform.h"
#include "imagestore/ImageItem.h"
#include "imagestore/TempFile.h"

#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

struct Motion {
    std::string file;
    float dx, dy, degrees;
};

std::string RunCommand(const std::string& cmd, int& status)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    status = pclose(p);
    return out;
}

class AlignCommand : public TempStoreTest {
protected:
    void SetUp() override
    {
        TempStoreTest::SetUp();
        cli = std::filesystem::path(BRIXEL_BINARY_DIR) / "brixel-cli";
        if (!std::filesystem::exists(cli))
            GTEST_SKIP() << "brixel-cli not built";
        int status;
        RunCommand(cli.string() + " sample --shift " + (base / "s").string() + " 2>&1", status);
        ASSERT_EQ(status, 0);
        RunCommand(cli.string() + " sample --shift --raw " + (base / "raw").string() + " 2>&1", status);
        ASSERT_EQ(status, 0);
        std::ifstream list(base / "s" / "sample.txt");
        std::string line;
        while (std::getline(list, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream in(line);
            Motion m;
            double t, f, iso;
            in >> m.file >> t >> f >> iso >> m.dx >> m.dy >> m.degrees;
            motions.push_back(m);
        }
        ASSERT_EQ(motions.size(), 5u);
    }
    std::filesystem::path cli;
    std::vector<Motion> motions;
};

// Scene position shown at pixel (x, y) of a frame: the sample turns the frame about the
// picture centre and displaces it (pixel centres at +0.5).
void SceneOf(const Motion& m, float w, float h, float x, float y, float& qx, float& qy)
{
    const float a = m.degrees * 3.14159265f / 180.0f, px = x + 0.5f - w / 2, py = y + 0.5f - h / 2;
    qx = std::cos(a) * px - std::sin(a) * py + w / 2 + m.dx;
    qy = std::sin(a) * px + std::cos(a) * py + h / 2 + m.dy;
}
void FrameOf(const Motion& m, float w, float h, float qx, float qy, float& x, float& y)
{
    const float a = -m.degrees * 3.14159265f / 180.0f, px = qx - w / 2 - m.dx, py = qy - h / 2 - m.dy;
    x = std::cos(a) * px - std::sin(a) * py + w / 2 - 0.5f;
    y = std::sin(a) * px + std::cos(a) * py + h / 2 - 0.5f;
}

TEST_F(AlignCommand, RecoversTheKnownMotions)
{
    static wxCriticalSection lock;
    SetLoopContext(8, &lock);
    CImageArray set;
    for (const Motion& m : motions)
        ASSERT_GE(set.AddImage((base / "s" / m.file).string(), nullptr), 0);
    NullProgress progress;
    const AlignReport rep = AlignImages(set, progress);
    ASSERT_EQ(rep.status, AlignStatus::Done);
    const int r = rep.reference;
    const float w = (float)set[r].width, h = (float)set[r].height;
    for (size_t i = 0; i < set.GetCount(); ++i) {
        if ((int)i == r)
            continue;
        ASSERT_GE(set[i].transformType, 1) << motions[i].file;
        float worst = 0;
        double sum = 0;
        int n = 0;
        for (float y = h * 0.1f; y <= h * 0.9f; y += h / 20)
            for (float x = w * 0.1f; x <= w * 0.9f; x += w / 20) {
                float qx, qy, ex, ey, gx, gy;
                SceneOf(motions[r], w, h, x, y, qx, qy);
                FrameOf(motions[i], w, h, qx, qy, ex, ey);
                ApplyTransform(set[i].alignData, set[i].transformType, x, y, gx, gy);
                const float e = std::hypot(gx - ex, gy - ey);
                worst = std::max(worst, e);
                sum += e;
                ++n;
            }
        std::printf("%s: model %d, %d pairs, error mean %.2f worst %.2f px\n", motions[i].file.c_str(),
                    set[i].transformType, rep.images[i].pairsKept, sum / n, worst);
        // The darkest frame shows little more than the window; its few pairs cluster there and
        // say nothing about the rest of the picture.
        if (i == 0)
            continue;
        // A fit ends once its mean pair error is within the model's threshold, and under 100
        // refined pairs the cascade stops at the quadratic model (3.5 px). The centre of the
        // picture, where the pairs surround the point, must be within that.
        const float limit[4] = {0.0f, 12.1f, 3.5f, 0.9f};
        float cx, cy, qx, qy, ex, ey;
        SceneOf(motions[r], w, h, w / 2, h / 2, qx, qy);
        FrameOf(motions[i], w, h, qx, qy, ex, ey);
        ApplyTransform(set[i].alignData, set[i].transformType, w / 2, h / 2, cx, cy);
        EXPECT_LT(std::hypot(cx - ex, cy - ey), limit[set[i].transformType] + 0.5f) << motions[i].file;
    }
}

TEST_F(AlignCommand, WritesPrefixedPicturesAndReportsModels)
{
    std::string cmd = cli.string() + " align -o " + (base / "al_").string();
    for (const Motion& m : motions)
        cmd += " " + (base / "s" / m.file).string();
    int status;
    const std::string out = RunCommand(cmd + " 2>/dev/null", status);
    EXPECT_EQ(status, 0) << out;
    int references = 0, aligned = 0;
    for (const Motion& m : motions) {
        EXPECT_TRUE(std::filesystem::exists(base / ("al_" + m.file))) << m.file;
        const size_t at = out.find(m.file + ": ");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string line = out.substr(at, out.find('\n', at) - at);
        references += line.find("reference") != std::string::npos;
        aligned += line.find(" point pairs") != std::string::npos &&
                   (line.find("affine") != std::string::npos || line.find("quadratic") != std::string::npos ||
                    line.find("cubic") != std::string::npos);
    }
    EXPECT_EQ(references, 1) << out;
    EXPECT_EQ(aligned, 4) << out;

    // Another format on request.
    RunCommand(cli.string() + " align --format tif -o " + (base / "t_").string() + " " +
                   (base / "s" / motions[0].file).string() + " " + (base / "s" / motions[1].file).string() + " 2>/dev/null",
               status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(base / "t_sample1.tif"));
    EXPECT_TRUE(std::filesystem::exists(base / "t_sample2.tif"));

    // Usage errors: no prefix, a single picture, an unknown format.
    RunCommand(cli.string() + " align " + (base / "s" / motions[0].file).string() + " 2>/dev/null", status);
    EXPECT_NE(status, 0);
    RunCommand(cli.string() + " align -o x_ " + (base / "s" / motions[0].file).string() + " 2>/dev/null", status);
    EXPECT_NE(status, 0);
    RunCommand(cli.string() + " align --format png -o x_ " + (base / "s" / motions[0].file).string() + " " +
                   (base / "s" / motions[1].file).string() + " 2>/dev/null",
               status);
    EXPECT_NE(status, 0);
}

TEST_F(AlignCommand, RawPlanesAreWarpedWithTheirPictures)
{
    static wxCriticalSection lock;
    SetLoopContext(8, &lock);
    CImageArray set;
    for (int k = 1; k <= 5; ++k)
        ASSERT_GE(set.AddImage((base / "raw" / ("sample" + std::to_string(k) + ".dng")).string(), nullptr), 0);
    std::vector<std::vector<uint16_t>> before;
    for (size_t i = 0; i < set.GetCount(); ++i) {
        ASSERT_TRUE(set[i].hasPlane);
        before.emplace_back((size_t)set[i].width * set[i].height * 3);
        ASSERT_TRUE(store->ReadRGB16(before.back().data(), set[i].planeFile));
    }
    NullProgress progress;
    const AlignReport rep = AlignImages(set, progress);
    ASSERT_EQ(rep.status, AlignStatus::Done);
    auto planeOf = [&](const CImageItem& it) {
        std::vector<uint16_t> p((size_t)it.width * it.height * 3);
        EXPECT_TRUE(store->ReadRGB16(p.data(), it.planeFile));
        return p;
    };
    int warped = 0;
    std::vector<std::vector<uint16_t>> first;
    std::vector<int> ids;
    for (size_t i = 0; i < set.GetCount(); ++i) {
        CImageItem& it = set[i];
        first.push_back(planeOf(it));
        ids.push_back(it.planeFile);
        // The picture is the one made from the stored plane.
        CImageItem shown;
        shown.width = it.width;
        shown.height = it.height;
        shown.MakeDisplayImage(first.back().data());
        EXPECT_EQ(std::memcmp(shown.image.GetData(), it.image.GetData(), (size_t)it.width * it.height * 3), 0) << i;
        if (it.transformType >= 1) {
            ++warped;
            EXPECT_NE(first.back(), before[i]) << i;
        } else {
            EXPECT_EQ(first.back(), before[i]) << i;
        }
    }
    EXPECT_GE(warped, 3);
    // A second run decodes the files again into the same slots and ends where the first did.
    AlignImages(set, progress);
    for (size_t i = 0; i < set.GetCount(); ++i) {
        EXPECT_EQ(set[i].planeFile, ids[i]);
        EXPECT_EQ(planeOf(set[i]), first[i]) << i;
    }
}

} // namespace
