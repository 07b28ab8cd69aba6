#include "app/InstallPaths.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

wxString InstallPrefixOf(const wxString& exePath)
{
    wxFileName exe(exePath);
    if (exe.GetDirCount() < 1 || exe.GetDirs().Last() != "bin")
        return wxString();
    exe.RemoveLastDir();
    return exe.GetPath();
}

wxString InstalledCatalogFolder(const wxString& exePath)
{
    const wxString prefix = InstallPrefixOf(exePath);
    return prefix.empty() ? prefix : prefix + "/share/locale";
}

wxString ReadmePathOf(const wxString& exePath)
{
    const wxString prefix = InstallPrefixOf(exePath);
    if (!prefix.empty())
        return prefix + "/share/doc/brixel/README.md";
    return wxFileName(wxFileName(exePath).GetPath(), "README.md").GetFullPath();
}

wxString ProgramReadmePath()
{
    return ReadmePathOf(wxStandardPaths::Get().GetExecutablePath());
}
