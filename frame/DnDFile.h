// Files dropped on the image field are added to the set as pictures.
#pragma once

#include <wx/dnd.h>

class DnDFile : public wxFileDropTarget {
public:
    // Always accepts the drop, even when nothing is added (an operator panel is open, or no
    // file can be read).
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names) override;
};
