#include "GuiTestSupport.h"

#include "core/FileNames.h"
#include "core/ToolkitChecks.h"

#include <wx/cmdline.h>
#include <wx/filefn.h>
#include <wx/utils.h>

namespace {

struct ArgCase {
    const char* cmdLine;
    bool accepted;
    const char* file;
};

const ArgCase kArgs[] = {
    {"", true, ""},
    {"set.bxl", true, "set.bxl"},
    {"SET.BXL", true, "SET.BXL"},
    {"set.Bxl", true, "set.Bxl"},
    {"\"/photos/my set.bxl   \"", true, "/photos/my set.bxl"},
    {"photo.jpg", false, "photo.jpg"},
    {"bxl", true, "bxl"},
    {"xl", false, "xl"},
    {"set.bxl.bak", false, "set.bxl.bak"},
};

} // namespace

TEST(AppCommandLine, AcceptsOneProjectArgument)
{
    CBrixelApp& app = wxGetApp();
    for (const ArgCase& c : kArgs) {
        SCOPED_TRACE(c.cmdLine);
        app.cmdLineFile.clear();
        wxCmdLineParser parser;
        app.OnInitCmdLine(parser);
        parser.SetCmdLine(wxString(c.cmdLine));
        ASSERT_EQ(parser.Parse(false), 0);
        EXPECT_EQ(app.OnCmdLineParsed(parser), c.accepted);
        EXPECT_EQ(app.cmdLineFile, c.file);
    }
    app.cmdLineFile.clear();
}

TEST(AppCommandLine, SecondParameterIsAUsageError)
{
    CBrixelApp& app = wxGetApp();
    wxCmdLineParser parser;
    app.OnInitCmdLine(parser);
    parser.SetCmdLine("a.bxl b.bxl");
    EXPECT_NE(parser.Parse(false), 0);
}

// The real program, started with a file that is not a project, ends without a window.
TEST(AppCommandLine, ProgramEndsAtOnceOnAForeignFile)
{
    const std::string exe = std::string(BRIXEL_BINARY_DIR) + "/brixel";
    if (!wxFileExists(exe))
        GTEST_SKIP() << "program not built at " << exe;
    // timeout turns a wrongly opened window into a failure instead of a hang
    const std::string cmd = "timeout 20 '" + exe + "' photo.jpg 2>&1; echo \"rc=$?\"";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    wxArrayString lines = wxSplit(wxString::FromUTF8(out), '\n');
    while (!lines.empty() && lines.back().empty())
        lines.RemoveAt(lines.size() - 1);
    ASSERT_FALSE(lines.empty());
    long rc = -1;
    ASSERT_TRUE(lines.back().StartsWith("rc=") && lines.back().Mid(3).ToLong(&rc)) << out;
    // 255 is the toolkit's answer to a refused start; 124 a hang, 128 + n a crash.
    EXPECT_EQ(rc, 255);
    // Silently: nothing of ours in the output (the toolkit's own warnings aside).
    lines.RemoveAt(lines.size() - 1);
    for (const wxString& line : lines)
        EXPECT_TRUE(line.empty() || line.Contains("Gtk") || line.Contains("GLib")) << line;
}

TEST(AppToolkitChecks, AFailedCheckGoesToTheLogNotToADialog)
{
    // The application installed its handler itself (the test entry does not): a failed check
    // inside the library is counted and returns, where the toolkit's own would show a dialog.
    const unsigned before = ToolkitChecksFailedOnThisThread();
    const wxImage none;
    EXPECT_EQ(none.GetHeight(), 0);
    EXPECT_EQ(ToolkitChecksFailedOnThisThread(), before + 1);
}

TEST(AppCommandLine, AProjectNameThatIsNotUtf8KeepsItsBytes)
{
    CBrixelApp& app = wxGetApp();
    const std::string raw = "/photos/caf\xE9 \xFF.bxl";
    char program[] = "brixel", verbose[] = "--verbose";
    std::string project = raw;
    char* argv[] = {program, verbose, project.data()};
    const std::vector<std::string> given = CBrixelApp::KeepRawArguments(3, argv);
    ASSERT_EQ(given.size(), 3u);
    EXPECT_EQ(given[1], "--verbose");
    EXPECT_TRUE(wxString::FromUTF8(given[2].c_str()).length() > 0) << "the toolkit gets valid text";

    // The parser sees the stand-in, as the toolkit's start-up would hand it.
    app.cmdLineFile.clear();
    wxCmdLineParser parser;
    app.OnInitCmdLine(parser);
    parser.SetCmdLine("\"" + wxString::FromUTF8(given[2].c_str()) + "\"");
    ASSERT_EQ(parser.Parse(false), 0);
    EXPECT_TRUE(app.OnCmdLineParsed(parser));
    EXPECT_EQ(NativePath(app.cmdLineFile), raw);
    CBrixelApp::KeepRawArguments(0, argv);
    app.cmdLineFile.clear();
}
