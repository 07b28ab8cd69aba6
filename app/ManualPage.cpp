#include "app/ManualPage.h"

#include "app/BrixelApp.h"
#include "core/ManualText.h"
#include "core/Version.h"

#include <wx/cmdline.h>
#include <wx/tokenzr.h>

namespace {
wxString Escape(const wxString& text)
{
    return wxString::FromUTF8(ManualEscape(text.utf8_string()));
}
} // namespace

wxString ManualOptionsOf(const wxString& usage)
{
    wxString out;
    wxStringTokenizer lines(usage, "\n");
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        const int tab = line.Find('\t');
        if (tab == wxNOT_FOUND || !line.Strip(wxString::leading).StartsWith("-"))
            continue;
        wxString name = line.Left(tab), help = line.Mid(tab + 1);
        name.Trim(true).Trim(false);
        help.Trim(true).Trim(false);
        out += ".TP\n.B " + Escape(name) + "\n" + Escape(help) + "\n";
    }
    return out;
}

int PrintManualPage(FILE* to)
{
    // The parser the program itself builds, base switches and all.
    CBrixelApp app;
    wxCmdLineParser parser;
    app.OnInitCmdLine(parser);
    parser.SetLogo("");
    const wxString page =
        wxString::Format(".TH BRIXEL 1 \"\" \"Brixel %s\" \"User Commands\"\n", BRIXEL_VERSION) +
        ".SH NAME\nbrixel \\- merge exposure brackets into one well-exposed picture\n"
        ".SH SYNOPSIS\n.B brixel\n[\\fIoptions\\fR] [\\fIPROJECT\\fB.bxl\\fR]\n"
        ".SH DESCRIPTION\nThe desktop program: load photographs of one scene taken at different "
        "exposures, align them, and blend them with the summation operator or merge and tone-map them "
        "with the HDR operator. The one argument is a project file whose name ends in bxl (any case); "
        "any other argument ends the program at start-up without a window.\n"
        ".SH OPTIONS\n" +
        ManualOptionsOf(parser.GetUsageString()) +
        ".SH FILES\n.TP\n.I *.bxl\nproject: the photographs and both operators' parameters\n"
        ".TP\n.I *.prm\nthe parameters of both operators\n"
        ".SH SEE ALSO\n.BR brixel\\-cli (1)\n";
    std::fputs(page.utf8_str(), to);
    return 0;
}
