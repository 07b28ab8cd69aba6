// The alignment through brixel-cli on the shifted sample set, whose motions are known.
#include "imagestore/Alignment.h"
#include "core/ThLoop.h"
#include "core/Transform.h"
#include "imagestore/ImageItem.h"
#include "imagestore/TempFile.h"
#include "persist/ProjectFile.h"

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
    float dx, dy, degrees, scale;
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
        RunCommand(cli.string() + " sample --shift --night " + (base / "n").string() + " 2>&1", status);
        ASSERT_EQ(status, 0);
        motions = ReadMotions(base / "s" / "sample.txt");
        nightMotions = ReadMotions(base / "n" / "sample.txt");
        ASSERT_EQ(motions.size(), 5u);
        ASSERT_EQ(nightMotions.size(), 5u);
    }
    static std::vector<Motion> ReadMotions(const std::filesystem::path& path)
    {
        std::vector<Motion> out;
        std::ifstream list(path);
        std::string line;
        while (std::getline(list, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream in(line);
            Motion m;
            double t, f, iso;
            in >> m.file >> t >> f >> iso >> m.dx >> m.dy >> m.degrees >> m.scale;
            out.push_back(m);
        }
        return out;
    }
    std::filesystem::path cli;
    std::vector<Motion> motions, nightMotions;
};

// Scene position shown at pixel (x, y) of a frame: the sample scales and turns the frame about
// the picture centre and displaces it (pixel centres at +0.5).
void SceneOf(const Motion& m, float w, float h, float x, float y, float& qx, float& qy)
{
    const float a = m.degrees * 3.14159265f / 180.0f, px = x + 0.5f - w / 2, py = y + 0.5f - h / 2;
    qx = m.scale * (std::cos(a) * px - std::sin(a) * py) + w / 2 + m.dx;
    qy = m.scale * (std::sin(a) * px + std::cos(a) * py) + h / 2 + m.dy;
}
void FrameOf(const Motion& m, float w, float h, float qx, float qy, float& x, float& y)
{
    const float a = -m.degrees * 3.14159265f / 180.0f;
    const float px = (qx - w / 2 - m.dx) / m.scale, py = (qy - h / 2 - m.dy) / m.scale;
    x = std::cos(a) * px - std::sin(a) * py + w / 2 - 0.5f;
    y = std::sin(a) * px + std::cos(a) * py + h / 2 - 0.5f;
}

TEST_F(AlignCommand, RecoversTheKnownMotions)
{
    static wxCriticalSection lock;
    SetLoopContext(8, &lock);
    struct Case {
        const char* folder;
        const std::vector<Motion>& truth;
        bool dark;
    };
    const Case cases[] = {{"s", motions, false}, {"n", nightMotions, true}};
    for (const Case& c : cases) {
        CImageArray set;
        for (const Motion& m : c.truth)
            ASSERT_GE(set.AddImage((base / c.folder / m.file).string(), nullptr), 0);
        NullProgress progress;
        const AlignReport rep = AlignImages(set, progress);
        ASSERT_EQ(rep.status, AlignStatus::Done);
        EXPECT_EQ(rep.darkSet, c.dark) << c.folder;
        const int r = rep.reference;
        const float w = (float)set[r].width, h = (float)set[r].height;
        for (size_t i = 0; i < set.GetCount(); ++i) {
            if ((int)i == r)
                continue;
            ASSERT_GE(set[i].transformType, 1) << c.folder << " " << c.truth[i].file;
            // Over the whole frame, corners included, where a wrong scale or turn shows most.
            float worst = 0;
            double sum = 0;
            int n = 0;
            for (float y = 0; y <= h - 1; y += (h - 1) / 20)
                for (float x = 0; x <= w - 1; x += (w - 1) / 20) {
                    float qx, qy, ex, ey, gx, gy;
                    SceneOf(c.truth[r], w, h, x, y, qx, qy);
                    FrameOf(c.truth[i], w, h, qx, qy, ex, ey);
                    ApplyTransform(set[i].alignData, set[i].transformType, x, y, gx, gy);
                    const float e = std::hypot(gx - ex, gy - ey);
                    worst = std::max(worst, e);
                    sum += e;
                    ++n;
                }
            std::printf("%s/%s: %s; error mean %.3f worst %.3f px\n", c.folder, c.truth[i].file.c_str(),
                        AlignFrameText(rep.images[i]).c_str(), sum / n, worst);
            EXPECT_LT(sum / n, 0.25) << c.folder << " " << c.truth[i].file;
            EXPECT_LT(worst, 0.5f) << c.folder << " " << c.truth[i].file;
        }
    }
}

TEST_F(AlignCommand, WritesPrefixedPicturesAndReportsModels)
{
    std::string cmd = cli.string() + " align --transforms " + (base / "tr.txt").string() + " -o " + (base / "al_").string();
    for (const Motion& m : motions)
        cmd += " " + (base / "s" / m.file).string();
    int status;
    const std::string out = RunCommand(cmd + " 2>/dev/null", status);
    EXPECT_EQ(status, 0) << out;
    // One line per picture: name, model, that model's coefficients; the reference has none.
    std::ifstream tr(base / "tr.txt");
    std::string line;
    size_t lines = 0;
    int identities = 0;
    while (std::getline(tr, line)) {
        std::istringstream in(line);
        std::string name;
        int model = -1;
        in >> name >> model;
        ASSERT_LT(lines, motions.size());
        EXPECT_EQ(name, motions[lines].file);
        ASSERT_TRUE(model >= 0 && model <= 3) << line;
        int count = 0;
        for (float v; in >> v;)
            ++count;
        EXPECT_EQ(count, TransformCoefficientCount(model)) << line;
        identities += model == 0;
        ++lines;
    }
    EXPECT_EQ(lines, motions.size());
    EXPECT_EQ(identities, 1);
    int references = 0, aligned = 0;
    for (const Motion& m : motions) {
        EXPECT_TRUE(std::filesystem::exists(base / ("al_" + m.file))) << m.file;
        const size_t at = out.find(m.file + ": ");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string line = out.substr(at, out.find('\n', at) - at);
        references += line.find("reference") != std::string::npos;
        aligned += line.find(" point pairs") != std::string::npos && line.find(", measure ") != std::string::npos &&
                   (line.find("affine from ") != std::string::npos || line.find("quadratic from ") != std::string::npos ||
                    line.find("cubic from ") != std::string::npos);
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
        shown.MakeDisplayImage({first.back().data(), it.width, it.height, 3});
        EXPECT_EQ(std::memcmp(shown.image.GetData(), it.image.GetData(), (size_t)it.width * it.height * 3), 0) << i;
        if (it.transformType >= 1) {
            ++warped;
            EXPECT_NE(first.back(), before[i]) << i;
        } else {
            EXPECT_EQ(first.back(), before[i]) << i;
        }
    }
    EXPECT_GE(warped, 3);
    // A second run cancelled after it decoded the files again puts the warped planes and
    // pictures back, in their slots.
    CountingProgress cancelling;
    cancelling.cancelAtStep = 2;
    EXPECT_EQ(AlignImages(set, cancelling).status, AlignStatus::Cancelled);
    EXPECT_TRUE(set.aligned);
    for (size_t i = 0; i < set.GetCount(); ++i) {
        EXPECT_EQ(set[i].planeFile, ids[i]);
        EXPECT_EQ(planeOf(set[i]), first[i]) << i;
        CImageItem shown;
        shown.width = set[i].width;
        shown.height = set[i].height;
        shown.MakeDisplayImage({first[i].data(), set[i].width, set[i].height, 3});
        EXPECT_EQ(std::memcmp(shown.image.GetData(), set[i].image.GetData(), (size_t)set[i].width * set[i].height * 3), 0)
            << i;
    }
    // A second run decodes the files again into the same slots and ends where the first did.
    AlignImages(set, progress);
    for (size_t i = 0; i < set.GetCount(); ++i) {
        EXPECT_EQ(set[i].planeFile, ids[i]);
        EXPECT_EQ(planeOf(set[i]), first[i]) << i;
    }
}

TEST_F(AlignCommand, ProjectReappliesTheRefinedTransformExactly)
{
    static wxCriticalSection lock;
    SetLoopContext(8, &lock);
    CImageArray set;
    for (const Motion& m : motions)
        ASSERT_GE(set.AddImage((base / "s" / m.file).string(), nullptr), 0);
    NullProgress progress;
    const AlignReport rep = AlignImages(set, progress);
    ASSERT_EQ(rep.status, AlignStatus::Done);
    int refined = 0;
    for (const AlignImageReport& r : rep.images)
        refined += r.refined;
    ASSERT_GE(refined, 3);
    const wxString path = (base / "aligned.bxl").string();
    ASSERT_TRUE(WriteProjectFile(set, path));

    CImageArray loaded;
    ASSERT_TRUE(LoadProject(loaded, path, progress));
    ASSERT_EQ(loaded.GetCount(), set.GetCount());
    EXPECT_TRUE(loaded.aligned);
    for (size_t i = 0; i < set.GetCount(); ++i) {
        EXPECT_EQ(loaded[i].transformType, set[i].transformType) << i;
        EXPECT_EQ(std::memcmp(loaded[i].alignData, set[i].alignData, sizeof set[i].alignData), 0) << i;
        ASSERT_EQ(loaded[i].image.GetWidth(), set[i].image.GetWidth());
        // The warped pictures of the load are the pictures the alignment made, bit for bit.
        EXPECT_EQ(std::memcmp(loaded[i].image.GetData(), set[i].image.GetData(),
                              (size_t)set[i].image.GetWidth() * set[i].image.GetHeight() * 3),
                  0)
            << i;
    }
}

} // namespace
