// The frame's side of the settings store: options, directories, geometry, file history and,
// on close, the operators' parameters. The settings store fills these in.
#include "frame/Frame.h"

void CFrame::LoadConfig() {}
void CFrame::SaveConfig() {}
void CFrame::SaveSettingsOnClose() {}
