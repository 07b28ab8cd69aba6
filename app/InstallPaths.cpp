#include "app/InstallPaths.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/stdpaths.h>

namespace {
wxString UnderPrefix(const wxString& prefix, const wxString& rest)
{
    return prefix.EndsWith("/") ? prefix + rest : prefix + "/" + rest;
}
} // namespace

wxString InstallPrefixOf(const wxString& exePath)
{
    wxFileName exe(exePath);
    if (!exe.IsAbsolute() || exe.GetDirCount() < 1 || exe.GetDirs().Last() != "bin")
        return wxString();
    exe.RemoveLastDir();
    return exe.GetDirCount() == 0 ? wxString("/") : exe.GetPath();
}

wxString InstalledCatalogFolder(const wxString& exePath)
{
    const wxString prefix = InstallPrefixOf(exePath);
    return prefix.empty() ? prefix : UnderPrefix(prefix, "share/locale");
}

void AddCatalogFolders(const wxString& exePath)
{
    wxLocale::AddCatalogLookupPathPrefix("./Locale/");
    const wxString installed = InstalledCatalogFolder(exePath);
    if (!installed.empty())
        wxLocale::AddCatalogLookupPathPrefix(installed);
}

wxString ReadmePathOf(const wxString& exePath)
{
    const wxString prefix = InstallPrefixOf(exePath);
    if (!prefix.empty())
        return UnderPrefix(prefix, "share/doc/brixel/README.md");
    return wxFileName(wxFileName(exePath).GetPath(), "README.md").GetFullPath();
}

wxString ProgramReadmePath()
{
    return ReadmePathOf(wxStandardPaths::Get().GetExecutablePath());
}
