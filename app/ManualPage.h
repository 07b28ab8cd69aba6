// The desktop program's manual page, written from the same command-line description that
// --help prints.
#pragma once

#include <cstdio>

#include <wx/string.h>

// The option lines of a parser's usage text ("  -h, --help  \tshow this help message") as
// manual-page entries.
wxString ManualOptionsOf(const wxString& usage);

// Writes the page; returns the exit code.
int PrintManualPage(FILE* to);
