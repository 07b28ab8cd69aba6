// Grouping of frames into brackets, from shot data given by hand.
#include "batch/BatchGrouping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A frame of camera "A", 600 x 400, upright, f/8 ISO 100, at `time` seconds with `shutter`.
BatchFrame Frame(const std::string& name, int64_t time, float shutter)
{
    BatchFrame f;
    f.path = "/card/" + name;
    f.camera = "A";
    f.width = 600;
    f.height = 400;
    f.time = time;
    f.shutter = shutter;
    f.iso = 100;
    f.aperture = 8;
    f.exposure = f.iso * f.shutter / f.aperture;
    return f;
}

// "a b | c" lists two brackets; "(x)" a frame that forms none.
std::string Describe(const BatchGrouping& g)
{
    std::string s;
    for (const BatchBracket& b : g.brackets) {
        s += s.empty() ? "" : " | ";
        for (size_t k = 0; k < b.frames.size(); ++k)
            s += (k ? " " : "") + b.frames[k].path.substr(6);
    }
    for (const BatchFrame& f : g.singles)
        s += " (" + f.path.substr(6) + ")";
    return s;
}

TEST(BatchGrouping, CutsWhereTheCardSaysANewBracketStarts)
{
    struct Case {
        const char* what;
        std::vector<BatchFrame> frames;
        BatchGroupOptions options;
        const char* expected;
    };
    auto other = [](BatchFrame f, auto change) {
        change(f);
        return f;
    };
    const Case cases[] = {
        {"one bracket, given out of order",
         {Frame("c", 4, 0.1f), Frame("a", 0, 0.01f), Frame("b", 2, 0.05f)}, {}, "a b c"},
        {"same second: the file name decides",
         {Frame("b", 5, 0.1f), Frame("a", 5, 0.01f), Frame("c", 6, 0.2f)}, {}, "a b c"},
        {"a pause longer than exposure plus gap",
         {Frame("a", 0, 0.01f), Frame("b", 2, 0.1f), Frame("c", 5, 0.2f), Frame("d", 7, 0.4f)}, {}, "a b | c d"},
        {"a long exposure bridges the pause",
         {Frame("a", 0, 8), Frame("b", 10, 1), Frame("c", 12, 0.1f)}, {}, "a b c"},
        {"a wider gap keeps them together",
         {Frame("a", 0, 0.01f), Frame("b", 2, 0.1f), Frame("c", 5, 0.2f)}, {.gap = 5}, "a b c"},
        {"the exposures start over",
         {Frame("a", 0, 0.01f), Frame("b", 1, 0.1f), Frame("c", 2, 0.01f), Frame("d", 3, 0.1f)}, {}, "a b | c d"},
        {"the same shutter at another ISO is another exposure",
         {Frame("a", 0, 0.02f), other(Frame("b", 1, 0.02f), [](BatchFrame& f) { f.iso = 400, f.exposure *= 4; })},
         {}, "a b"},
        {"another camera",
         {Frame("a", 0, 0.01f), other(Frame("b", 1, 0.1f), [](BatchFrame& f) { f.camera = "B"; }),
          other(Frame("c", 2, 0.2f), [](BatchFrame& f) { f.camera = "B"; })},
         {}, "b c (a)"},
        {"another size",
         {Frame("a", 0, 0.01f), Frame("b", 1, 0.1f), other(Frame("c", 2, 0.2f), [](BatchFrame& f) { f.width = 601; })},
         {}, "a b (c)"},
        {"turned upright",
         {Frame("a", 0, 0.01f), Frame("b", 1, 0.1f), other(Frame("c", 2, 0.2f), [](BatchFrame& f) { f.orientation = 6; })},
         {}, "a b (c)"},
        {"no shot data at all: one bracket",
         {other(Frame("a", 0, 0), [](BatchFrame& f) { f.exposure = 0, f.camera.clear(); }),
          other(Frame("b", 0, 0), [](BatchFrame& f) { f.exposure = 0, f.camera.clear(); })},
         {}, "a b"},
        {"fixed groups whatever the shot data says",
         {Frame("a", 0, 0.01f), Frame("b", 100, 0.01f), Frame("c", 200, 0.01f), Frame("d", 300, 0.01f),
          Frame("e", 400, 0.01f)},
         {.bracketSize = 2}, "a b | c d (e)"},
        {"nothing", {}, {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(GroupFrames(c.frames, c.options)), c.expected) << c.what;
}

TEST(BatchGrouping, ShutterTextReadsLikeTheCamera)
{
    const std::pair<float, const char*> cases[] = {
        {1 / 60.0f, "1/60"}, {1 / 4000.0f, "1/4000"}, {0.5f, "0.5"}, {30, "30"}, {0, "?"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(ShutterText(seconds), text);
}

} // namespace
