#include "views/SetViews.h"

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

void CSetViews::OnItemRemoved(int index)
{
    if (frame && frame->controlPanel && frame->controlPanel->imageList)
        frame->controlPanel->imageList->RemoveRow(index);
}

void CSetViews::OnCleared()
{
    ClearImageViews(frame);
}
