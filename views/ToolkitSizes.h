// Sizes the toolkit insists on, for the controls we place at fixed positions.
#pragma once

class wxWindow;

// The smallest height the toolkit lays the control out in without squeezing its parts (a
// slider of the usual theme wants 34 where our layouts give it 25, and squeezed it loses its
// trough); 0 when the toolkit does not say.
int ToolkitMinimumHeight(wxWindow* control);

// Gives the control at least that height, grown evenly above and below so that what it draws
// (a slider's trough and knob) stays where the layout put it; its width stays.
void EnsureToolkitMinimumHeight(wxWindow* control);

// Makes the toolkit draw the focus ring in the window's top-level window from now on.
void ShowFocusRing(wxWindow* inside);

// How much larger the desktop sets its text than the 96 dots per inch our pixel sizes are made
// for (1 with the default font; 1.5 when the desktop scales text by half again). The window's
// content scale is not part of it: the toolkit scales whole windows itself.
double DesktopTextScale();

// A length of our layouts at the desktop's text scale (unchanged at scale 1).
int TextScaled(int pixels);
