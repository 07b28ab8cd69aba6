// Bitmaps, icons and the cursor built into the program, looked up by resource name.
#pragma once

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/cursor.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/string.h>

// The picture of a resource; an invalid image when there is none (no log entry).
wxImage ResourceImage(const wxString& name);
// A missing name goes to the error log and yields an invalid bitmap.
wxBitmap ResourceBitmap(const wxString& name);
// The bitmap with its picture drawn at twice the size ("<name>@2x") where there is one, so that
// a desktop that shows everything twice as large gets sharp pixels rather than enlarged ones.
wxBitmapBundle ResourceBundle(const wxString& name);
// The icon of that size (scaled from the nearest larger one when not drawn at that size).
wxIcon ResourceIcon(const wxString& name, int size = 32);
// Every size of an icon, for window decorations and task bars.
wxIconBundle ResourceIconBundle(const wxString& name);
// Cursor with its hot spot in the middle of the picture.
wxCursor ResourceCursor(const wxString& name);
