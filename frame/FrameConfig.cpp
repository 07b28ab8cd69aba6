// The frame's side of the settings store: options, directories, geometry, file history and,
// on close, the operators' parameters. The settings store fills these in.
#include "frame/Frame.h"
#include "imagestore/RawDecoder.h"

#include "app/BrixelApp.h"
#include "persist/Settings.h"

namespace {
void ToRecord(const CFrame& f, FrameConfig& c)
{
    c.spareDir1 = f.spareDir1;
    c.projectDir = f.projectDir;
    c.resultDir = f.resultDir;
    c.imageDir = f.imageDir;
    c.paramDir = f.paramDir;
    c.spareDir2 = f.spareDir2;
    c.jpegQuality = f.jpegQuality;
    c.imageFilterIndex = f.imageFilterIndex;
    c.resultFilterIndex = f.resultFilterIndex;
    c.windowWidth = f.windowWidth;
    c.windowHeight = f.windowHeight;
    c.windowX = f.windowX;
    c.windowY = f.windowY;
    c.rawWhiteBalance = f.rawWhiteBalance;
    c.sumPreviewSize = f.sumPreviewSize;
    c.hdrPreviewSize = f.hdrPreviewSize;
    c.colorMode = f.colorMode;
}

void FromRecord(const FrameConfig& c, CFrame& f)
{
    f.spareDir1 = c.spareDir1;
    f.projectDir = c.projectDir;
    f.resultDir = c.resultDir;
    f.imageDir = c.imageDir;
    f.paramDir = c.paramDir;
    f.spareDir2 = c.spareDir2;
    f.jpegQuality = c.jpegQuality;
    f.imageFilterIndex = c.imageFilterIndex;
    f.resultFilterIndex = c.resultFilterIndex;
    f.windowWidth = c.windowWidth;
    f.windowHeight = c.windowHeight;
    f.windowX = c.windowX;
    f.windowY = c.windowY;
    f.rawWhiteBalance = c.rawWhiteBalance;
    f.sumPreviewSize = c.sumPreviewSize;
    f.hdrPreviewSize = c.hdrPreviewSize;
    f.colorMode = c.colorMode;
}
} // namespace

void CFrame::LoadConfig()
{
    FrameConfig c;
    ToRecord(*this, c);
    ::LoadConfig(c);
    FromRecord(c, *this);
    SetRawWhiteBalance(rawWhiteBalance);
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
    ToRecord(*this, c);
    for (size_t i = 0; fileHistory && i < fileHistory->GetCount(); ++i)
        c.history.push_back(fileHistory->GetHistoryFile(i));
    ::SaveConfig(c);
}

void CFrame::SaveSettingsOnClose()
{
    if (wxTheApp && wxGetApp().images)
        SaveSettings(*wxGetApp().images);
}
