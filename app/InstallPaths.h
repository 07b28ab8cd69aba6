// Where the program finds its own files. Run from its build folder they sit beside it
// (./Locale/, README.md); installed, the program sits in PREFIX/bin and they live under
// PREFIX/share.
#pragma once

#include <wx/string.h>

// PREFIX when `exePath` is PREFIX/bin/NAME ("/" for /bin/NAME); empty when the program is not
// in a bin folder.
wxString InstallPrefixOf(const wxString& exePath);

// PREFIX/share/locale of an installed program; empty for a build-folder run.
wxString InstalledCatalogFolder(const wxString& exePath);

// Adds the catalogue folders to the translation lookup: ./Locale/ first, then the installed
// folder of a program at `exePath`.
void AddCatalogFolders(const wxString& exePath);

// The README the About dialog links to: PREFIX/share/doc/brixel/README.md when installed,
// README.md beside the program otherwise.
wxString ReadmePathOf(const wxString& exePath);

// The same for the running program.
wxString ProgramReadmePath();
