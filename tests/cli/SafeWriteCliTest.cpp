// The command line's writers against links planted beside their targets by another user: the
// linked files stay as they were, the targets are written, nothing is left beside them.
#include "CliProcess.h"
#include "support/FileBytes.h"

#include <set>

namespace fs = std::filesystem;

namespace {
std::set<std::string> Entries(const fs::path& dir)
{
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir))
        s.insert(e.path().filename().string());
    return s;
}
} // namespace

class SafeWriteCliTest : public CliFolderTest {
protected:
    // Links at the names the writers of old used (NAME.part, NAME.tmp, NAME_t.EXT), each to a
    // victim file of its own outside the folder.
    void Plant(const fs::path& target)
    {
        const fs::path victims = dir / "victims";
        fs::create_directories(victims);
        const std::string stem = (target.parent_path() / target.stem()).string();
        for (const std::string& name : {target.string() + ".part", target.string() + ".tmp",
                                        stem + "_t" + target.extension().string()}) {
            const fs::path v = victims / std::to_string(planted.size());
            WriteFileBytes(v, std::string("chosen by someone else"));
            fs::create_symlink(v, name);
            planted.push_back(v);
        }
    }
    void ExpectVictimsUntouched()
    {
        for (const fs::path& v : planted)
            EXPECT_EQ(ReadFileString(v), "chosen by someone else") << v;
    }
    std::vector<fs::path> planted;
};

TEST_F(SafeWriteCliTest, SampleRawAndSavedRadianceNeverWriteThroughALink)
{
    const fs::path s = dir / "s";
    fs::create_directories(s);
    for (int k = 1; k <= 5; ++k)
        Plant(s / ("sample" + std::to_string(k) + ".dng"));
    Plant(s / "sample.bxl");
    Plant(s / "sample.txt");
    const std::set<std::string> before = Entries(s);
    const CliRun r = Run("sample --raw --width 64 " + Quoted(s));
    ASSERT_EQ(r.rc, 0) << r.err;
    ExpectVictimsUntouched();
    std::set<std::string> now = Entries(s);
    for (const char* made : {"sample1.dng", "sample2.dng", "sample3.dng", "sample4.dng", "sample5.dng",
                                    "sample.bxl", "sample.txt"})
        EXPECT_EQ(now.erase(made), 1u) << made;
    EXPECT_EQ(now, before) << "only the targets are new";

    const fs::path out = dir / "out";
    fs::create_directories(out);
    Plant(out / "scene.hdr");
    Plant(out / "result.jpg");
    const CliRun h = Run("hdr --save-radiance " + Quoted(out / "scene.hdr") + " -o " + Quoted(out / "result.jpg") +
                         " " + Quoted(s / "sample1.dng") + " " + Quoted(s / "sample3.dng"));
    ASSERT_EQ(h.rc, 0) << h.err;
    ExpectVictimsUntouched();
    EXPECT_EQ(ReadFileString(out / "scene.hdr").rfind("#?RADIANCE", 0), 0u);
    EXPECT_FALSE(fs::is_symlink(out / "result.jpg"));
}
