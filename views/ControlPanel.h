// Left pane: the histogram box above the image list, or an operator panel in its place.
#pragma once

#include <wx/scrolwin.h>

#include <memory>

class CImageListBox;
class CHistogramBox;
class CSetViews;
class CHDROperatorPanel;
class CSumOperatorPanel;

class CControlPanel : public wxScrolledWindow {
public:
    CControlPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size);
    ~CControlPanel() override;

    // Top of the image list, or of the operator panel in its place, below the histogram.
    static constexpr int kContentTop = 130;
    // How far left the image list goes while an operator panel takes its place.
    static constexpr int kAsideDistance = 10000;
    // The image list is in view (no operator panel open).
    bool ListInView() const;

    // Height of the scrolled content; the frame widens the pane when it needs a scroll bar.
    void SetContentHeight(int height);
    // Content height while the image list is shown.
    int ListContentHeight() const;
    // Content height while an operator panel of that height is shown.
    void SetOperatorPanelHeight(int height) { SetContentHeight(height + kContentTop); }

    CImageListBox* imageList = nullptr;
    CHistogramBox* histogramBox = nullptr;
    bool ready = false;
    int panelWidth = 0;

    // --- Operator panels (opened in place of the image list) ---
    // Each opens its panel below the histogram and starts the first preview; the close
    // destroys the panel and brings the image list back.
    void ShowHdrPanel();
    void CloseHdrPanel();
    void ShowSumPanel();
    void CloseSumPanel();

    CHDROperatorPanel* hdrPanel = nullptr;
    CSumOperatorPanel* sumPanel = nullptr;

private:
    // Follows the image set when it empties itself (New, Open): list, histogram and field.
    std::unique_ptr<CSetViews> setViews;
};
