// Sizes the toolkit insists on, for the controls we place at fixed positions.
#pragma once

class wxWindow;

// The smallest height the toolkit lays the control out in without squeezing its parts (a
// slider of the usual theme needs a pixel more than the 25 our layouts give it); 0 when the
// toolkit does not say.
int ToolkitMinimumHeight(wxWindow* control);

// Gives the control at least that height, keeping its place and width.
void EnsureToolkitMinimumHeight(wxWindow* control);
