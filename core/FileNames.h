// File names are bytes to the system and text to the toolkit. These conversions keep every byte:
// a name that is not valid UTF-8 gets characters of a private-use range for its stray bytes and
// turns back into exactly those bytes, so such a file can be opened, saved beside and kept in a
// project like any other.
#pragma once

#include <wx/string.h>

#include <string>

std::string NativePath(const wxString& path);
wxString PathFromNative(const std::string& bytes);
wxString PathFromNative(const char* bytes);

// Makes the toolkit's own file-name conversion (wxConvFile) the lossless one above, so that its
// file calls (wxFileName, wxImage::LoadFile, the file dialogs) reach the very bytes we were
// given. Called once at start-up, before any thread runs.
void UseLosslessFileNames();
