#include "GuiTestSupport.h"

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
    const wxString exe = wxString(BRIXEL_BINARY_DIR) + "/brixel";
    if (!wxFileExists(exe))
        GTEST_SKIP() << "program not built at " << exe;
    // timeout turns a wrongly opened window into a failure instead of a hang
    wxArrayString out, err;
    long rc = wxExecute("timeout 20 \"" + exe + "\" photo.jpg", out, err, wxEXEC_SYNC | wxEXEC_NODISABLE);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, 124) << "the program did not end";
}
