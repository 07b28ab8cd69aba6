#include "app/InstallPaths.h"
#include "app/ManualPage.h"

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/translation.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct PathCase {
    const char* exe;
    const char* prefix;
    const char* catalogs;
    const char* readme;
};

const PathCase kPaths[] = {
    {"/usr/bin/brixel", "/usr", "/usr/share/locale", "/usr/share/doc/brixel/README.md"},
    {"/opt/brixel/bin/brixel", "/opt/brixel", "/opt/brixel/share/locale", "/opt/brixel/share/doc/brixel/README.md"},
    {"/bin/brixel", "/", "/share/locale", "/share/doc/brixel/README.md"},
    // A build folder: the files sit beside the program.
    {"/work/build/brixel", "", "", "/work/build/README.md"},
    {"/work/bin-old/brixel", "", "", "/work/bin-old/README.md"},
    {"/work/bin/tools/brixel", "", "", "/work/bin/tools/README.md"},
};

// A gettext catalogue with one translation, as msgfmt writes it (no hash table).
void WriteCatalog(const std::filesystem::path& path, const std::string& from, const std::string& to)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    const uint32_t header = 28, originals = header, translations = header + 8, strings = header + 16;
    u32(0x950412de);
    u32(0);
    u32(1);
    u32(originals);
    u32(translations);
    u32(0);
    u32(0);
    u32((uint32_t)from.size());
    u32(strings);
    u32((uint32_t)to.size());
    u32(strings + (uint32_t)from.size() + 1);
    f.write(from.c_str(), (std::streamsize)from.size() + 1);
    f.write(to.c_str(), (std::streamsize)to.size() + 1);
}

} // namespace

TEST(InstallPaths, PrefixCataloguesAndReadmeFollowTheProgramsFolder)
{
    for (const PathCase& c : kPaths) {
        SCOPED_TRACE(c.exe);
        EXPECT_EQ(InstallPrefixOf(c.exe), c.prefix);
        EXPECT_EQ(InstalledCatalogFolder(c.exe), c.catalogs);
        EXPECT_EQ(ReadmePathOf(c.exe), c.readme);
    }
}

TEST(InstallPaths, BuildFolderHasTheReadmeTheAboutLinkNames)
{
    const wxString readme = ReadmePathOf(wxString(BRIXEL_BINARY_DIR) + "/brixel");
    EXPECT_TRUE(wxFileExists(readme)) << readme;
}

TEST(InstallPaths, InstalledProgramFindsItsCatalogueUnderShare)
{
    const auto root = std::filesystem::temp_directory_path() / ("brixel-install-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    WriteCatalog(root / "share/locale/xx/LC_MESSAGES/brixel.mo", "About", "Info-xx");
    // The working folder has no Locale/: only the installed folder can answer.
    const wxString before = wxGetCwd();
    ASSERT_TRUE(wxSetWorkingDirectory(root.string()));
    AddCatalogFolders(wxString((root / "bin/brixel").string()));
    wxTranslations t;
    t.SetLanguage("xx");
    EXPECT_TRUE(t.AddCatalog("brixel"));
    const wxString* found = t.GetTranslatedString("About", "brixel");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, "Info-xx");
    wxSetWorkingDirectory(before);
    std::filesystem::remove_all(root);
}

TEST(ManualPage, OptionLinesOfTheUsageBecomeEntries)
{
    const wxString usage = "Usage: brixel [-h] [--verbose] [bxl Brixel file]\n"
                           "  -h, --help  \tshow this help message\n"
                           "  --verbose \tgenerate verbose log messages\n"
                           "  bxl Brixel file\n";
    EXPECT_EQ(ManualOptionsOf(usage), ".TP\n.B \\-h, \\-\\-help\nshow this help message\n"
                                      ".TP\n.B \\-\\-verbose\ngenerate verbose log messages\n");
    EXPECT_EQ(ManualOptionsOf("Usage: brixel\n"), "");
}
