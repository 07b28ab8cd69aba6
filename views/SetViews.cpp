#include "views/SetViews.h"

#include "app/BrixelApp.h"
#include "frame/Frame.h"
#include "views/ControlPanel.h"
#include "views/ImField.h"
#include "views/ImageListBox.h"

void ClearImageViews(CFrame* frame)
{
    if (!frame)
        return;
    if (frame->controlPanel && frame->controlPanel->imageList)
        frame->controlPanel->imageList->RemoveAllRows();
    if (frame->imageField) {
        frame->imageField->source = wxImage();
        frame->imageField->SetZoom(0);
    }
}

namespace {
CSetViews* g_installed = nullptr;
}

CSetViews::CSetViews(CFrame* f) : frame(f)
{
    if (CImageArray* set = wxGetApp().images) {
        set->SetListener(this);
        g_installed = this;
    }
}

CSetViews::~CSetViews()
{
    if (g_installed != this)
        return;
    g_installed = nullptr;
    if (CImageArray* set = wxGetApp().images)
        set->SetListener(nullptr);
}

void CSetViews::OnItemRemoved(int index)
{
    if (frame && frame->controlPanel && frame->controlPanel->imageList)
        frame->controlPanel->imageList->RemoveRow(index);
}

void CSetViews::OnCleared()
{
    ClearImageViews(frame);
}
