// Keeps the image list, the histogram and the image field in step when the image set drops
// items on its own (Clear). The control panel of the main window installs one on the set.
#pragma once

#include "imagestore/ImageItem.h"

class CFrame;

// Empties the list and the histogram and clears the field.
void ClearImageViews(CFrame* frame);

class CSetViews : public ImageArrayListener {
public:
    // Installs itself on the application's image set; uninstalls when it goes, unless another
    // one has been installed meanwhile.
    explicit CSetViews(CFrame* frame);
    ~CSetViews() override;
    CSetViews(const CSetViews&) = delete;
    CSetViews& operator=(const CSetViews&) = delete;

    void OnItemRemoved(int index) override;
    void OnCleared() override;

private:
    CFrame* frame;
};
