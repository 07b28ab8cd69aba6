#include "views/ControlPanel.h"
#include "views/ToolkitSizes.h"

#include "frame/Frame.h"
#include "views/HistogramBox.h"
#include "views/ImageListBox.h"
#include "views/SetViews.h"

CControlPanel::CControlPanel(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxScrolledWindow(parent, wxID_ANY, pos, size, wxVSCROLL | wxBORDER_NONE, "panel"), panelWidth(size.x)
{
    // The pane scrolls only where the user or our commands scroll it: the scrolled window's
    // habit of scrolling a focused child into view moved the histogram out of sight when the
    // list took the focus in a pane that was, for a moment, only a few pixels high.
    Bind(wxEVT_CHILD_FOCUS, [](wxChildFocusEvent&) {});
    const int width = GetClientSize().x;
    histogramBox = new CHistogramBox(this, wxPoint(5, 5), wxSize(width - 10, 120));
    // Rows grow with the desktop's text, so that the four lines of text keep their room.
    imageList = new CImageListBox(this, wxPoint(0, kContentTop), wxSize(width, TextScaled(65)));
    imageList->histogramBox = histogramBox;
    if (auto* frame = dynamic_cast<CFrame*>(parent))
        setViews = std::make_unique<CSetViews>(frame);
    ready = true;
    SetScrollbars(1, 1, 100, 70, 0, 0);
    imageList->SetFocus();
}

CControlPanel::~CControlPanel() = default;

bool CControlPanel::ListInView() const { return imageList->IsEnabled() && imageList->GetPosition().x >= 0; }

int CControlPanel::ListContentHeight() const { return imageList->GetSize().y + kContentTop; }

void CControlPanel::SetContentHeight(int height)
{
    auto* frame = dynamic_cast<CFrame*>(GetParent());
    if (frame)
        frame->leftPaneHeight = height;
    const int y = GetViewStart().y;
    if (frame)
        frame->LayoutPanes();
    SetScrollbars(1, 1, 100, height, 0, y, false);
}
