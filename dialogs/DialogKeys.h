// Enter and Esc in our dialogs.
#pragma once

class wxDialog;

// Ok becomes the default button: Enter presses it from any control but another button (a check
// box that has the focus would otherwise take Enter as a click on itself), and Esc presses
// Cancel, or Ok where the dialog has no Cancel. Call it once the buttons exist.
void UseDialogKeys(wxDialog* dialog);
