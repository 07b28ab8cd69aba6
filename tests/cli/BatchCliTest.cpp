// brixel-cli batch on the synthetic card: the grouping, one result per bracket as sum and hdr
// make it, resuming, failures, Ctrl+C, and two shards run by GNU parallel.
#include "CliProcess.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The card's brackets as written down from its schedule: a single frame, five frames 2 s apart,
// a single frame, three frames, and two more that start again at the first exposure of those.
const std::vector<std::vector<std::string>> kCardBrackets = {
    {"card02", "card03", "card04", "card05", "card06"}, {"card08", "card09", "card10"}, {"card11", "card12"}};
const std::vector<std::string> kCardSingles = {"card01", "card07"};

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> n;
    if (fs::is_directory(folder))
        for (const auto& e : fs::directory_iterator(folder))
            n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

// bracket number -> status, reason, from the report.
std::map<int, std::pair<std::string, std::string>> ReportRows(const std::string& csv)
{
    std::map<int, std::pair<std::string, std::string>> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "bracket,frames,output,operator,status,seconds,reason");
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::string field;
        std::istringstream ls(line);
        while (std::getline(ls, field, ','))
            f.push_back(field);
        if (f.size() < 6)
            continue;
        rows[std::stoi(f[0])] = {f[4], f.size() > 6 ? f[6] : ""};
    }
    return rows;
}

class BatchCliTest : public CliFolderTest {
protected:
    void SetUp() override
    {
        CliFolderTest::SetUp();
        env = PrivateTempAndHome();
    }
    void MakeCard(int width = 96)
    {
        ASSERT_EQ(Run("sample --card --width " + std::to_string(width) + " " + Quoted(dir / "card"), env).rc, 0);
    }
    std::string Frames(const std::vector<std::string>& bracket, const char* ext = ".jpg") const
    {
        std::string s;
        for (const std::string& f : bracket)
            s += " " + Quoted(dir / "card" / (f + ext));
        return s;
    }
    std::vector<fs::path> Stores() const
    {
        std::vector<fs::path> s;
        const fs::path parent = dir / "temp" / ("brixel-" + std::to_string(::geteuid()));
        if (fs::is_directory(parent))
            for (const auto& e : fs::directory_iterator(parent))
                if (e.path().filename().string().rfind("ftemp", 0) == 0)
                    s.push_back(e.path());
        return s;
    }
    std::string env;
};

TEST_F(BatchCliTest, ListsTheBracketsOfTheCard)
{
    MakeCard();
    const CliRun r = Run("batch --list " + Quoted(dir / "card"), env);
    ASSERT_EQ(r.rc, 0) << r.err;
    std::vector<std::vector<std::string>> brackets;
    std::vector<std::string> singles;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("bracket ", 0) == 0)
            brackets.emplace_back();
        else if (line.rfind("  card", 0) == 0 && !brackets.empty())
            brackets.back().push_back(line.substr(2, 6));
        else if (line.rfind("no bracket: ", 0) == 0)
            singles.push_back(line.substr(12, 6));
    }
    EXPECT_EQ(brackets, kCardBrackets) << r.out;
    EXPECT_EQ(singles, kCardSingles) << r.out;
    EXPECT_NE(r.out.find("bracket 2: 3 frames, 96 x 64"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1/256"), std::string::npos) << "the exposures are listed";

    // Fixed groups ignore the shot data; what is left over forms no bracket.
    const CliRun fixed = Run("batch --list --bracket-size 11 " + Quoted(dir / "card"), env);
    EXPECT_NE(fixed.out.find("bracket 1: 11 frames"), std::string::npos) << fixed.out;
    EXPECT_NE(fixed.out.find("no bracket: card12.jpg"), std::string::npos) << fixed.out;
    EXPECT_EQ(fixed.out.find("bracket 2:"), std::string::npos) << fixed.out;
}

TEST_F(BatchCliTest, MakesTheResultSumAndHdrMakeAndResumes)
{
    MakeCard();
    const fs::path out = dir / "out", report = dir / "report.csv";
    const std::string batch = "batch --format bmp -o " + Quoted(out) + " --report " + Quoted(report) + " " +
                              Quoted(dir / "card");
    CliRun r = Run(batch, env);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(Names(out), (std::vector<std::string>{"card02_sum.bmp", "card08_sum.bmp", "card11_sum.bmp"}));
    for (size_t b = 0; b < kCardBrackets.size(); ++b) {
        ASSERT_EQ(Run("sum -o " + Quoted(dir / "direct.bmp") + Frames(kCardBrackets[b]), env).rc, 0);
        EXPECT_EQ(SlurpFile(out / (kCardBrackets[b][0] + "_sum.bmp")), SlurpFile(dir / "direct.bmp")) << b;
    }
    auto rows = ReportRows(SlurpFile(report));
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& [n, row] : rows)
        EXPECT_EQ(row.first, "done") << n;
    EXPECT_TRUE(Stores().empty());

    // Up to date: nothing is redone; a frame that changed redoes its bracket only; --force all.
    const auto before = fs::last_write_time(out / "card11_sum.bmp");
    r = Run(batch, env);
    EXPECT_NE(r.out.find("0 done, 3 up to date, 0 failed"), std::string::npos) << r.out;
    EXPECT_EQ(fs::last_write_time(out / "card11_sum.bmp"), before);
    rows = ReportRows(SlurpFile(report));
    EXPECT_EQ(rows[1].first, "up to date");
    fs::last_write_time(dir / "card" / "card09.jpg", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    r = Run(batch, env);
    EXPECT_NE(r.out.find("1 done, 2 up to date"), std::string::npos) << r.out;
    EXPECT_EQ(ReportRows(SlurpFile(report))[2].first, "done");
    r = Run(batch + " --force --jobs 1", env);
    EXPECT_NE(r.out.find("(1 side by side"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 done, 0 up to date"), std::string::npos) << r.out;

    // hdr with a mode, and a project per bracket that opens to the same result.
    const fs::path outh = dir / "outh";
    r = Run("batch --operator hdr --mode 2 --projects --format bmp -o " + Quoted(outh) + " " + Quoted(dir / "card"), env);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(Names(outh), (std::vector<std::string>{"card02_hdr_mode_2.bmp", "card02_hdr_mode_2.bxl",
                                                     "card08_hdr_mode_2.bmp", "card08_hdr_mode_2.bxl",
                                                     "card11_hdr_mode_2.bmp", "card11_hdr_mode_2.bxl"}));
    ASSERT_EQ(Run("hdr --mode 2 -o " + Quoted(dir / "direct.bmp") + Frames(kCardBrackets[1]), env).rc, 0);
    EXPECT_EQ(SlurpFile(outh / "card08_hdr_mode_2.bmp"), SlurpFile(dir / "direct.bmp"));
    ASSERT_EQ(Run("hdr --project " + Quoted(outh / "card08_hdr_mode_2.bxl") + " -o " + Quoted(dir / "project.bmp"), env).rc,
              0);
    EXPECT_EQ(SlurpFile(dir / "project.bmp"), SlurpFile(dir / "direct.bmp"));

    // 16-bit results are the ones sum --depth 16 writes; the depth goes with tif and png only.
    const fs::path outd = dir / "outd";
    r = Run("batch --depth 16 --format png -o " + Quoted(outd) + " " + Quoted(dir / "card"), env);
    ASSERT_EQ(r.rc, 0) << r.err;
    ASSERT_EQ(Run("sum --depth 16 -o " + Quoted(dir / "direct.png") + Frames(kCardBrackets[2]), env).rc, 0);
    EXPECT_EQ(SlurpFile(outd / "card11_sum.png"), SlurpFile(dir / "direct.png"));
    for (const char* wrong : {"--depth 16 --format jpg", "--format png", "--depth 12 --format tif"})
        EXPECT_EQ(Run(std::string("batch ") + wrong + " -o " + Quoted(dir / "outw") + " " + Quoted(dir / "card"), env).rc,
                  2)
            << wrong;
}

TEST_F(BatchCliTest, ABracketThatFailsIsReportedAndTheOthersGoOn)
{
    MakeCard();
    const fs::path plan = dir / "plan.json", out = dir / "out", report = dir / "report.csv";
    ASSERT_EQ(Run("batch --plan " + Quoted(plan) + " -o " + Quoted(out) + " " + Quoted(dir / "card"), env).rc, 0);
    // After the plan was made, a frame of the second bracket turns unreadable.
    fs::resize_file(dir / "card" / "card09.jpg", 200);
    CliRun r = Run("batch --run " + Quoted(plan) + " --report " + Quoted(report), env);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.out.find("2 done, 0 up to date, 1 failed"), std::string::npos) << r.out;
    auto rows = ReportRows(SlurpFile(report));
    EXPECT_EQ(rows[1].first, "done");
    EXPECT_EQ(rows[2].first, "failed");
    EXPECT_NE(rows[2].second.find("card09.jpg"), std::string::npos) << rows[2].second;
    EXPECT_EQ(rows[3].first, "done");
    EXPECT_EQ(Names(out), (std::vector<std::string>{"card02_sum.jpg", "card11_sum.jpg"})) << "no result from missing data";

    // Frames of different sizes in one forced group.
    ASSERT_EQ(Run("sample --width 120 " + Quoted(dir / "other"), env).rc, 0);
    fs::create_directories(dir / "mixed");
    fs::copy_file(dir / "card" / "card02.jpg", dir / "mixed" / "a.jpg");
    fs::copy_file(dir / "other" / "sample2.jpg", dir / "mixed" / "b.jpg");
    r = Run("batch --bracket-size 2 --report " + Quoted(report) + " -o " + Quoted(dir / "outm") + " " +
                Quoted(dir / "mixed"),
            env);
    EXPECT_EQ(r.rc, 1);
    rows = ReportRows(SlurpFile(report));
    EXPECT_EQ(rows[1].first, "failed");
    EXPECT_NE(rows[1].second.find("size"), std::string::npos) << rows[1].second;
    EXPECT_TRUE(Names(dir / "outm").empty());
    EXPECT_TRUE(Stores().empty());
}

// Ctrl+C reaches the batch alone (not its whole process group, as a terminal would send it):
// the runs it started stop too, and their stores and half-written results go with them.
TEST_F(BatchCliTest, InterruptStopsTheRunsAndLeavesNoPartialOutput)
{
    MakeCard(1600);
    const fs::path out = dir / "out";
    const std::string cmd = "exec env " + env + " " + Quoted(CliBinary()) + " batch --mode priorities --jobs 3 " +
                            "--threads 3 -o " + Quoted(out) + " " + Quoted(dir / "card") + " >/dev/null 2>&1";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0); // its own group: the signal below goes to the batch only
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
        _exit(127);
    }
    // Wait until the runs hold stores of their own (the batch's own store comes first).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Stores().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(Stores().size(), 3u) << "the runs never started";
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_TRUE(Stores().empty()) << "a store was left";
    // Whatever is there is a whole result under its own name, never a part of one.
    for (const std::string& name : Names(out)) {
        EXPECT_TRUE(name == "card02_sum.jpg" || name == "card08_sum.jpg" || name == "card11_sum.jpg") << name;
        EXPECT_EQ(Run("info " + Quoted(out / name), env).rc, 0) << name;
    }
}

TEST_F(BatchCliTest, TwoShardsUnderGnuParallelGiveTheFilesOfOneBatch)
{
    if (std::system("command -v parallel >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (scripts/deps.sh installs it)";
    MakeCard();
    const fs::path plan = dir / "plan.json";
    ASSERT_EQ(Run("batch --format bmp --projects --plan " + Quoted(plan) + " -o " + Quoted(dir / "shards") + " " +
                      Quoted(dir / "card"),
                  env)
                  .rc,
              0);
    const std::string cmd = "env " + env + " parallel --will-cite " + Quoted(CliBinary()) + " batch --run " +
                            Quoted(plan) + " --shard {}/2 ::: 1 2 >" + Quoted(dir / "parallel.txt") + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << SlurpFile(dir / "parallel.txt");
    // Each shard ran its own brackets: 1 and 3, then 2.
    const std::string said = SlurpFile(dir / "parallel.txt");
    EXPECT_NE(said.find("2 brackets ("), std::string::npos) << said;
    EXPECT_NE(said.find("1 brackets ("), std::string::npos) << said;
    ASSERT_EQ(Run("batch --format bmp --projects -o " + Quoted(dir / "local") + " " + Quoted(dir / "card"), env).rc, 0);
    const std::vector<std::string> names = Names(dir / "local");
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(Names(dir / "shards"), names);
    for (const std::string& n : names) {
        if (n.ends_with(".bmp")) {
            EXPECT_EQ(SlurpFile(dir / "shards" / n), SlurpFile(dir / "local" / n)) << n;
        }
    }
}

} // namespace
