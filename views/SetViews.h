// Keeps the image list, the histogram and the image field in step when the image set drops
// items on its own (Clear). The main window installs one on the set.
#pragma once

#include "imagestore/ImageItem.h"

class CFrame;

// Empties the list and the histogram and clears the field.
void ClearImageViews(CFrame* frame);

class CSetViews : public ImageArrayListener {
public:
    explicit CSetViews(CFrame* frame) : frame(frame) {}
    void OnItemRemoved(int index) override;
    void OnCleared() override;

private:
    CFrame* frame;
};
