// The filters of the add-images dialog.
#pragma once

#include <wx/string.h>

// "*.ext" spelled so that a case-sensitive matcher (GTK's) takes the extension in any letter
// case: "jpg" gives "*.[jJ][pP][gG]".
wxString AnyCasePattern(const wxString& extension);

// The add-images wildcard: description|patterns pairs, the patterns joined by ";" alone,
// since GTK keeps a space after the ";" as part of the next pattern.
wxString ImageWildcard();
