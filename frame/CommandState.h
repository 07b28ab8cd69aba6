// What the user may do at a moment: nothing loaded yet, work on a set of images, or an operator
// panel open (it owns the picture until its Ok or Cancel). The frame's table says which
// commands each state offers.
#pragma once

enum class CommandState { NoImages = 0, Images = 1, PanelOpen = 2 };

// The state a set leads to while no panel is open.
inline CommandState IdleState(bool setEmpty) { return setEmpty ? CommandState::NoImages : CommandState::Images; }
