// The frame's side of the settings store: options, directories, geometry, file history and,
// on close, the operators' parameters. The settings store fills these in.
#include "frame/Frame.h"
#include "imagestore/RawDecoder.h"
#include "imagestore/TempFile.h"

#include "app/BrixelApp.h"
#include "persist/Settings.h"

void CFrame::LoadConfig()
{
    FrameConfig c;
    static_cast<FrameOptions&>(c) = *this;
    ::LoadConfig(c);
    static_cast<FrameOptions&>(*this) = c;
    SetRawWhiteBalance(rawWhiteBalance);
    SetMemoryBudget((int64_t)std::max(memoryBudgetMb, 0) << 20);
    if (fileHistory) {
        // Menu entries show the full path, as the history always did.
        fileHistory->SetMenuPathStyle(wxFH_PATH_SHOW_ALWAYS);
        for (auto it = c.history.rbegin(); it != c.history.rend(); ++it)
            fileHistory->AddFileToHistory(*it);
    }
}

void CFrame::SaveConfig()
{
    FrameConfig c;
    static_cast<FrameOptions&>(c) = *this;
    for (size_t i = 0; fileHistory && i < fileHistory->GetCount(); ++i)
        c.history.push_back(fileHistory->GetHistoryFile(i));
    ::SaveConfig(c);
}

void CFrame::SaveSettingsOnClose()
{
    if (wxTheApp && wxGetApp().images)
        SaveSettings(*wxGetApp().images);
}
