// The add-images wildcard as the GTK file chooser sees it.
#include "frame/FileFilters.h"

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/tokenzr.h>

#include <fnmatch.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// What the GTK port does with a wildcard: description|filter pairs, each filter cut at every
// ";" with nothing trimmed, every piece one case-sensitive glob of its own.
std::map<std::string, std::vector<std::string>> GtkFilters(const wxString& wildcard)
{
    wxArrayString descriptions, filters;
    wxParseCommonDialogsFilter(wildcard, descriptions, filters);
    std::map<std::string, std::vector<std::string>> out;
    for (size_t i = 0; i < filters.size(); ++i) {
        std::vector<std::string>& patterns = out[descriptions[i].ToStdString()];
        wxStringTokenizer tok(filters[i], ";");
        while (tok.HasMoreTokens())
            patterns.push_back(tok.GetNextToken().ToStdString());
    }
    return out;
}

bool Matches(const std::vector<std::string>& patterns, const std::string& name)
{
    for (const std::string& p : patterns)
        if (fnmatch(p.c_str(), name.c_str(), 0) == 0)
            return true;
    return false;
}

} // namespace

TEST(FileFilters, EveryFilterIsNamedAndEveryPatternIsClean)
{
    wxArrayString descriptions, filters;
    ASSERT_GT(wxParseCommonDialogsFilter(ImageWildcard(), descriptions, filters), 0);
    const std::vector<std::string> expected = {"Image files", "RAW formats", "JPEG", "TIFF", "BMP", "PNG", "All files (*.*)"};
    ASSERT_EQ(descriptions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(descriptions[i].ToStdString(), expected[i]);
    for (const auto& [name, patterns] : GtkFilters(ImageWildcard())) {
        ASSERT_FALSE(patterns.empty()) << name;
        for (const std::string& p : patterns) {
            EXPECT_FALSE(p.empty()) << name;
            EXPECT_EQ(p.find_first_of(" \t"), std::string::npos) << name << ": '" << p << "'";
        }
    }
}

TEST(FileFilters, CameraFilesMatchInAnyLetterCase)
{
    const auto filters = GtkFilters(ImageWildcard());
    struct Case {
        const char* name;
        std::set<std::string> in; // the filters that list it, besides "All files (*.*)"
    };
    const Case cases[] = {
        {"a.jpg", {"Image files", "JPEG"}},
        {"a.JPG", {"Image files", "JPEG"}},
        {"a.jpeg", {"Image files", "JPEG"}},
        {"IMG_1.JpEg", {"Image files", "JPEG"}},
        {"a.tif", {"Image files", "TIFF"}},
        {"a.tiff", {"Image files", "TIFF"}},
        {"A.TIFF", {"Image files", "TIFF"}},
        {"a.bmp", {"Image files", "BMP"}},
        {"a.png", {"Image files", "PNG"}},
        {"B.PnG", {"Image files", "PNG"}},
        {"a.nef", {"Image files", "RAW formats"}},
        {"DSC_0001.NEF", {"Image files", "RAW formats"}},
        {"a.dng", {"Image files", "RAW formats"}},
        {"a.cr2", {"Image files", "RAW formats"}},
        {"IMG_0001.CR3", {"Image files", "RAW formats"}},
        {"a.ARW", {"Image files", "RAW formats"}},
        {"a.rw2", {"Image files", "RAW formats"}},
        {"a.3FR", {"Image files", "RAW formats"}},
        {"a.bxl", {}},
        {"a.txt", {}},
        {"jpg", {}},
        {"a.jpg.txt", {}},
    };
    for (const Case& c : cases) {
        for (const auto& [filter, patterns] : filters) {
            const bool expected = filter == "All files (*.*)" || c.in.count(filter) > 0;
            EXPECT_EQ(Matches(patterns, c.name), expected) << c.name << " in " << filter;
        }
    }
}

TEST(FileFilters, AnyCasePatternSpellsEveryLetterBothWays)
{
    EXPECT_EQ(AnyCasePattern("jpg").ToStdString(), "*.[jJ][pP][gG]");
    EXPECT_EQ(AnyCasePattern("3fr").ToStdString(), "*.3[fF][rR]");
}
