// sum, hdr and align with inputs that cannot take part (a file that is not there, a project
// record whose photograph has gone, a record whose stored alignment moves the picture out of
// the frame): each is named, the result of the others is still written, and the exit code is 1.
#include "imagestore/ImageItem.h"
#include "persist/PersistFixture.h"
#include "persist/ProjectFile.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace {
class MissingInputsCliTest : public PersistTest {
protected:
    struct Run {
        int code = -1;
        std::string err;
    };
    Run Cli(const std::string& args)
    {
        const fs::path err = base / "stderr.txt";
        const std::string cmd = "cd '" + work.string() + "' && BRIXEL_CONFIG_FILE='" + settingsPath.string() +
                                "' TEMP='" + base.string() + "' " BRIXEL_BINARY_DIR "/brixel-cli " + args +
                                " >/dev/null 2>'" + err.string() + "' </dev/null";
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileString(err.string())};
    }
    std::string W(const std::string& name) const { return (work / name).string(); }

    void SetUp() override
    {
        PersistTest::SetUp();
        Run r = Cli("sample --width 64 s");
        ASSERT_EQ(r.code, 0) << r.err;
        fs::create_directories(work / "g");
        for (const char* n : {"a", "b", "c"})
            fs::copy_file(work / "s" / (std::string("sample") + (n[0] == 'a' ? "2" : n[0] == 'b' ? "3" : "4") + ".jpg"),
                          work / "g" / (std::string(n) + ".jpg"));
        r = Cli("project abc.bxl g/a.jpg g/b.jpg g/c.jpg");
        ASSERT_EQ(r.code, 0) << r.err;
        r = Cli("project ac.bxl g/a.jpg g/c.jpg");
        ASSERT_EQ(r.code, 0) << r.err;

        // The same project, aligned, with b's stored transform far outside any picture.
        CImageArray set;
        NullProgress progress;
        ASSERT_TRUE(LoadProject(set, Path("abc.bxl"), progress));
        ASSERT_EQ(set.GetCount(), 3u);
        set.aligned = true;
        set[1].transformType = 1;
        const float far[6] = {1, 0, 1e7f, 0, 1, -1e7f};
        std::copy(far, far + 6, set[1].alignData);
        ASSERT_TRUE(WriteProjectFile(set, Path("far.bxl")));
        // Shown turned by a quarter, b aligned before the turn by a shift that keeps part of the
        // 64-pixel width, which the turned picture's 42-pixel width could not.
        ASSERT_EQ(set[1].width, 64);
        ASSERT_LT(set[1].height, 51);
        const float shift[6] = {1, 0, 50, 0, 1, 0};
        std::copy(shift, shift + 6, set[1].alignData);
        for (size_t i = 0; i < set.GetCount(); ++i)
            set[i].rotation = 1;
        ASSERT_TRUE(WriteProjectFile(set, Path("turned.bxl")));

        // And one whose b has gone from its folder.
        fs::create_directories(work / "h");
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
            fs::copy_file(work / "g" / n, work / "h" / n);
        r = Cli("project gone.bxl h/a.jpg h/b.jpg h/c.jpg");
        ASSERT_EQ(r.code, 0) << r.err;
        fs::remove(work / "h" / "b.jpg");
    }
};

TEST_F(MissingInputsCliTest, EveryLeftOutInputIsNamedAndFailsTheRun)
{
    struct Case {
        std::string args;
        int code;
        std::string named;                // "" when nothing may be reported
        std::vector<std::string> written; // files the run must still write
    };
    const std::string missing = W("g/none.jpg");
    const Case cases[] = {
        {"sum -o o1.jpg g/a.jpg g/b.jpg g/c.jpg", 0, "", {"o1.jpg"}},
        {"sum -o o2.jpg g/a.jpg " + missing + " g/c.jpg", 1, missing, {"o2.jpg"}},
        {"hdr --preview -o o3.jpg g/a.jpg " + missing + " g/c.jpg", 1, missing, {"o3.jpg"}},
        {"align -o al_ g/a.jpg " + missing + " g/c.jpg", 1, missing, {"al_a.jpg", "al_c.jpg"}},
        {"sum --project abc.bxl -o o4.jpg", 0, "", {"o4.jpg"}},
        {"sum --project gone.bxl -o o5.jpg", 1, "photograph not found: " + W("h/b.jpg"), {"o5.jpg"}},
        {"hdr --preview --project gone.bxl -o o6.jpg", 1, "photograph not found: " + W("h/b.jpg"), {"o6.jpg"}},
        {"sum --project turned.bxl -o o11.jpg", 0, "", {"o11.jpg"}},
        {"sum --project far.bxl -o o7.jpg", 1, "out of the frame: " + W("g/b.jpg"), {"o7.jpg"}},
        {"hdr --preview --project far.bxl -o o8.jpg", 1, "out of the frame: " + W("g/b.jpg"), {"o8.jpg"}},
        // Left out from a project and from the command line at once: both are named.
        {"sum --project gone.bxl -o o9.jpg " + missing, 1, missing, {"o9.jpg"}},
        {"sum --project gone.bxl -o o10.jpg " + missing, 1, W("h/b.jpg"), {"o10.jpg"}},
    };
    for (const Case& c : cases) {
        const Run r = Cli(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        if (c.named.empty())
            EXPECT_EQ(r.err, "") << c.args;
        else
            EXPECT_NE(r.err.find(c.named), std::string::npos) << c.args << "\n" << r.err;
        for (const std::string& f : c.written)
            EXPECT_TRUE(fs::exists(work / f)) << c.args << ": " << f << " not written";
    }
}

// What is left out takes no part: the result is the one of the other images alone, not one
// with a black or empty picture blended in.
TEST_F(MissingInputsCliTest, TheResultIsThatOfTheOtherImages)
{
    for (const char* op : {"sum", "hdr --preview"}) {
        ASSERT_EQ(Cli(std::string(op) + " --project ac.bxl -o ac.bmp").code, 0) << op;
        for (const char* project : {"far.bxl", "gone.bxl"}) {
            EXPECT_EQ(Cli(std::string(op) + " --project " + project + " -o left.bmp").code, 1) << op << " " << project;
            EXPECT_EQ(ReadFileString(W("left.bmp")), ReadFileString(W("ac.bmp"))) << op << " " << project;
        }
    }
}
} // namespace
