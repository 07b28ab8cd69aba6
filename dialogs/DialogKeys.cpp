#include "dialogs/DialogKeys.h"

#include <wx/button.h>
#include <wx/dialog.h>

namespace {
void Press(wxDialog* dialog, int id)
{
    wxWindow* button = dialog->FindWindow(id);
    if (!button || !button->IsEnabled())
        return;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}
} // namespace

void UseDialogKeys(wxDialog* dialog)
{
    const bool hasCancel = dialog->FindWindow(wxID_CANCEL) != nullptr;
    if (auto* ok = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_OK)))
        ok->SetDefault();
    dialog->SetAffirmativeId(wxID_OK);
    dialog->SetEscapeId(hasCancel ? wxID_CANCEL : wxID_OK);
    dialog->Bind(wxEVT_CHAR_HOOK, [dialog, hasCancel](wxKeyEvent& e) {
        const int key = e.GetKeyCode();
        if (e.GetModifiers() != 0) {
            e.Skip();
            return;
        }
        if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
            if (dynamic_cast<wxButton*>(wxWindow::FindFocus())) {
                e.Skip(); // a focused button is pressed by its own Enter
                return;
            }
            Press(dialog, wxID_OK);
            return;
        }
        if (key == WXK_ESCAPE) {
            Press(dialog, hasCancel ? wxID_CANCEL : wxID_OK);
            return;
        }
        e.Skip();
    });
}
