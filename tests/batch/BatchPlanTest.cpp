// Plans: the files that carry a batch to other machines, the shards, the output names.
#include "batch/BatchPlan.h"
#include "batch/BatchRun.h"

#include "imagestore/ParamFields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

BatchPlan SomePlan(BatchOperator op)
{
    BatchPlan plan;
    BatchSettings& s = plan.settings;
    s.op = op;
    s.outDir = "/out/a \"quoted\" dir";
    s.format = "tif";
    s.depth = 16;
    s.quality = 77;
    s.align = true;
    s.projects = true;
    s.name = "{n}-{name}{suffix}";
    s.hdr.mode = HdrMode::Forte;
    s.hdr.radius = 0.123456789f;
    s.hdr.reduceGhosts = false;
    s.colorModel = "hsl";
    s.sum.mode = SumMode::Priorities;
    s.sum.sharpness = 0.3333333f;
    s.sum.imageWeights[3] = 7;
    for (int n = 1; n <= 3; ++n)
        plan.brackets.push_back(
            {n, {"/card/x" + std::to_string(n) + ".jpg", "/card/\\y\t" + std::to_string(n) + ".jpg"}, {0.01f, 1.0f / 3}, 640, 480});
    plan.singles = {"/card/lonely.jpg"};
    return plan;
}

TEST(BatchPlan, ReadsBackWhatItWrote)
{
    for (BatchOperator op : {BatchOperator::Sum, BatchOperator::Hdr}) {
        const BatchPlan plan = SomePlan(op);
        BatchPlan back;
        std::string error;
        ASSERT_TRUE(PlanFromJson(PlanToJson(plan), back, error)) << error;
        const BatchSettings &a = plan.settings, &b = back.settings;
        EXPECT_EQ(b.op, a.op);
        EXPECT_EQ(OperatorModeName(b), OperatorModeName(a));
        if (op == BatchOperator::Hdr) {
            for (const auto& f : kHdrFields)
                EXPECT_EQ(f.value ? b.hdr.*f.value : (float)(b.hdr.*f.flag), f.value ? a.hdr.*f.value : (float)(a.hdr.*f.flag))
                    << f.name;
            EXPECT_EQ(b.colorModel, "hsl");
        } else {
            for (const auto& f : kSumFields)
                EXPECT_EQ(b.sum.*f.value, a.sum.*f.value) << f.name;
            EXPECT_EQ(b.sum.imageWeights[3], 7);
        }
        EXPECT_EQ(b.outDir, a.outDir);
        EXPECT_EQ(b.format, "tif");
        EXPECT_EQ(b.depth, 16);
        EXPECT_EQ(b.quality, 77);
        EXPECT_TRUE(b.align && b.projects);
        EXPECT_EQ(b.name, a.name);
        ASSERT_EQ(back.brackets.size(), 3u);
        EXPECT_EQ(back.brackets[2].frames, plan.brackets[2].frames);
        EXPECT_EQ(back.brackets[2].shutters, plan.brackets[2].shutters);
        EXPECT_EQ(back.brackets[1].number, 2);
        EXPECT_EQ(back.singles, plan.singles);
        EXPECT_EQ(BatchOutputPath(b, back.brackets[1]), BatchOutputPath(a, plan.brackets[1]));
    }
}

TEST(BatchPlan, RefusesWhatIsNotAWholePlan)
{
    const std::string good = PlanToJson(SomePlan(BatchOperator::Hdr));
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    const std::string cases[] = {
        "",
        "{}",
        "[1, 2]",
        good.substr(0, good.size() / 2),
        good + "x",
        with("\"brixelBatchPlan\": 1", "\"brixelBatchPlan\": 2"),
        with("\"operator\": \"hdr\"", "\"operator\": \"blur\""),
        with("\"mode\": \"3\"", "\"mode\": \"9\""),
        with("\"radius\": ", "\"radius\": 7, \"x\": "),
        with("\"quality\": 77", "\"quality\": 101"),
        with("\"format\": \"tif\"", "\"format\": \"exe\""),
        with("\"format\": \"tif\"", "\"format\": \"jpg\""), // 16 bits are tif or png
        with("\"depth\": 16", "\"depth\": 12"),
        with("\"number\": 1, ", "\"number\": -1, "),
        with("\"shutters\": [0.00999999978, ", "\"shutters\": ["),
        std::string(100, '[') + std::string(100, ']'),
    };
    for (const std::string& text : cases) {
        BatchPlan plan;
        std::string error;
        EXPECT_FALSE(PlanFromJson(text, plan, error)) << text.substr(0, 80);
        EXPECT_FALSE(error.empty());
    }
}

TEST(BatchPlan, ShardsTogetherRunEveryBracketOnce)
{
    for (size_t count : {0u, 1u, 7u, 20u})
        for (int shards : {1, 2, 3, 8}) {
            std::multiset<size_t> all;
            for (int i = 1; i <= shards; ++i)
                for (size_t k : ShardBrackets(count, i, shards)) {
                    EXPECT_EQ((int)(k % shards), i - 1);
                    all.insert(k);
                }
            ASSERT_EQ(all.size(), count);
            for (size_t k = 0; k < count; ++k)
                EXPECT_EQ(all.count(k), 1u);
        }
    EXPECT_TRUE(ShardBrackets(5, 3, 2).empty());
    EXPECT_TRUE(ShardBrackets(5, 0, 2).empty());
}

TEST(BatchPlan, ParsesShards)
{
    const std::tuple<const char*, bool, int, int> shards[] = {
        {"1/1", true, 1, 1}, {"2/3", true, 2, 3}, {"3/2", false, 0, 0}, {"0/2", false, 0, 0},
        {"1/0", false, 0, 0}, {"1/2x", false, 0, 0}, {"1", false, 0, 0}, {"", false, 0, 0}};
    for (const auto& [text, ok, i, n] : shards) {
        int a = 0, b = 0;
        EXPECT_EQ(ParseShard(text, a, b), ok) << text;
        if (ok) {
            EXPECT_EQ(std::make_pair(a, b), std::make_pair(i, n)) << text;
        }
    }
}

TEST(BatchPlan, NamesResultsAsSaveResultDoes)
{
    BatchPlanBracket b{4, {"/card/IMG_0012.CR2", "/card/IMG_0013.CR2"}, {0.1f, 0.2f}, 10, 10};
    struct Case {
        BatchOperator op;
        HdrMode hdr;
        const char* name;
        const char* format;
        const char* expected;
    };
    const Case cases[] = {
        {BatchOperator::Sum, HdrMode::Moderato, "{name}{suffix}", "jpg", "/out/IMG_0012_sum.jpg"},
        {BatchOperator::Hdr, HdrMode::Piano, "{name}{suffix}", "tif", "/out/IMG_0012_hdr_mode_2.tif"},
        {BatchOperator::Hdr, HdrMode::Forte, "shoot-{n}", "bmp", "/out/shoot-4.bmp"},
        {BatchOperator::Sum, HdrMode::Moderato, "../{name}", "jpg", "/out/.._IMG_0012.jpg"},
        {BatchOperator::Sum, HdrMode::Moderato, "", "jpg", "/out/IMG_0012_sum.jpg"},
    };
    for (const Case& c : cases) {
        BatchSettings s;
        s.op = c.op;
        s.hdr.mode = c.hdr;
        s.name = c.name;
        s.format = c.format;
        s.outDir = "/out";
        EXPECT_EQ(BatchOutputPath(s, b), c.expected) << c.name;
    }
}

} // namespace
