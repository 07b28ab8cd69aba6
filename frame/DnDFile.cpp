#include "frame/DnDFile.h"

#include "app/BrixelApp.h"
#include "frame/Frame.h"

bool DnDFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString& names)
{
    CFrame* frame = wxTheApp ? wxGetApp().frame : nullptr;
    // While an operator panel is open the set must not change under it.
    if (!frame || frame->commandState == CommandState::PanelOpen)
        return true;
    frame->AddImageFiles(names);
    return true;
}
