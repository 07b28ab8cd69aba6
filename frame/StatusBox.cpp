#include "frame/StatusBox.h"

#include "core/ThLoop.h"
#include "resources/Resources.h"

#include <wx/dcclient.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/eventfilter.h>
#include <wx/apptrait.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/time.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <memory>

namespace {
int HalfRoundedUp(int n) { return n >= 0 ? (n + 1) / 2 : -((-n) / 2); }

// Pumping the loop more often than this costs the run more than the eye gains.
constexpr int kPumpIntervalMs = 30;

bool IsUserInput(wxEventType t)
{
    static const wxEventType types[] = {
        wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
        wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK, wxEVT_AUX1_DOWN,
        wxEVT_AUX1_UP, wxEVT_AUX1_DCLICK, wxEVT_AUX2_DOWN, wxEVT_AUX2_UP, wxEVT_AUX2_DCLICK,
        wxEVT_MOUSEWHEEL, wxEVT_KEY_DOWN, wxEVT_KEY_UP, wxEVT_CHAR, wxEVT_CHAR_HOOK, wxEVT_MENU,
        wxEVT_BUTTON, wxEVT_CHECKBOX, wxEVT_RADIOBUTTON, wxEVT_SLIDER, wxEVT_TEXT, wxEVT_CONTEXT_MENU,
        wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
        wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE,
        wxEVT_SCROLL_CHANGED, wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
        wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
        wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE, wxEVT_CLOSE_WINDOW,
    };
    return std::find(std::begin(types), std::end(types), t) != std::end(types);
}
} // namespace

// Sees every event while an operation runs. It runs inside a command handler, so input acted on
// meanwhile would start a second command inside the first: input for the main window is dropped,
// except what asks for a cancel.
class CStatusBox::InputGate : public wxEventFilter {
public:
    explicit InputGate(CStatusBox& box) : box(box) { wxEvtHandler::AddFilter(this); }
    ~InputGate() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& e) override
    {
        const wxEventType t = e.GetEventType();
        if (!IsUserInput(t) || !InBoxWindow(e.GetEventObject()))
            return Event_Skip;
        if (e.GetEventObject() == &box && (t == wxEVT_LEFT_DOWN || t == wxEVT_LEFT_UP || t == wxEVT_LEFT_DCLICK))
            return Event_Skip; // the box's own Cancel button
        if (t == wxEVT_CLOSE_WINDOW)
            box.RequestCancelIfAllowed();
        if ((t == wxEVT_KEY_DOWN || t == wxEVT_CHAR_HOOK) && static_cast<wxKeyEvent&>(e).GetKeyCode() == WXK_ESCAPE)
            box.RequestCancelIfAllowed();
        return Event_Processed;
    }

    bool pumping = false;

private:
    // Input for the box's own window and its children; a question the operation asks has a
    // window of its own and is answered as usual.
    bool InBoxWindow(wxObject* object) const
    {
        auto* w = wxDynamicCast(object, wxWindow);
        return w && wxGetTopLevelParent(w) == wxGetTopLevelParent(&box);
    }
    CStatusBox& box;
};

CStatusBox::CStatusBox(wxStatusBar* parent, const wxPoint& pos, const wxSize& size)
    : wxControl(parent, wxID_ANY, pos, size, wxBORDER_NONE, wxDefaultValidator, "control"),
      statusBar(parent)
{
    // Only the top ten rows of the block are drawn, so that it sits centred in the box.
    wxImage block = ResourceImage("IDB_PROCESSING");
    if (block.IsOk() && block.GetHeight() > 10)
        block = block.GetSubImage(wxRect(0, 0, block.GetWidth(), 10));
    if (block.IsOk())
        blockBitmap = wxBitmap(block);
    else
        blockBitmap = ResourceBitmap("IDB_PROCESSING"); // logs the missing resource
    SetBackgroundColour(parent->GetBackgroundColour());
    Bind(wxEVT_PAINT, &CStatusBox::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CStatusBox::OnMouse, this);
}

CStatusBox::~CStatusBox()
{
    SetLoopWaitHook(nullptr);
    delete gate;
}

void CStatusBox::FitToStatusBar()
{
    int h = statusBar->GetClientSize().y;
    barHeight = h;
    boxHeight = h - 6;
    boxTop = 3;
}

void CStatusBox::StartProgress()
{
    wxSize bar = statusBar->GetClientSize();
    Move(1, boxTop);
    SetClientSize(bar.x - bar.y - 5, boxHeight);
    stepCount = 0;
    expectedSteps = 0;
    label.clear();
    firstLabel.clear();
    cancelAllowed = true;
    ClearCancel();
    if (!active) {
        active = true;
        if (!gate)
            gate = new InputGate(*this);
        SetLoopWaitHook([this] { LetWindowsPaint(); });
    }
    ShowText();
    RepaintNow();
    // A dialog closed just before the operation began must not stay on the screen.
    lastPump = 0;
    LetWindowsPaint();
}

void CStatusBox::StepProgress()
{
    ++stepCount;
    ShowText();
    RepaintNow();
    if (stepObserver)
        stepObserver(stepCount);
    LetWindowsPaint();
}

void CStatusBox::EndProgress()
{
    if (active && !firstLabel.empty() && expectedSteps <= 0 && !Cancelled())
        learnedSteps[firstLabel] = stepCount;
    stepCount = 0;
    active = false;
    SetLoopWaitHook(nullptr);
    delete gate;
    gate = nullptr;
    SetClientSize(0, 0);
    statusBar->SetStatusText(_("Ready"), 0);
}

void CStatusBox::SetStepLabel(const wxString& text)
{
    label = text;
    if (firstLabel.empty())
        firstLabel = text;
    ShowText();
    RepaintNow();
}

void CStatusBox::ExpectSteps(int total) { expectedSteps = std::max(total, 0); }

void CStatusBox::AllowCancel(bool allowed)
{
    cancelAllowed = allowed;
    RepaintNow();
}

void CStatusBox::RequestCancelIfAllowed()
{
    if (active && cancelAllowed)
        RequestCancel();
}

int CStatusBox::Percent() const
{
    int total = expectedSteps;
    if (total <= 0) {
        auto it = learnedSteps.find(firstLabel);
        total = it != learnedSteps.end() ? it->second : 0;
    }
    if (total <= 0)
        return -1;
    return std::clamp(stepCount * 100 / total, 0, 100);
}

wxString CStatusBox::ShownText() const
{
    const wxString what = label.empty() ? wxString(_("Processing:")) : label;
    const int p = Percent();
    return p >= 0 ? wxString::Format("%s %d %%", what, p) : what;
}

void CStatusBox::ShowText() { statusBar->SetStatusText(ShownText(), 0); }

void CStatusBox::RepaintNow()
{
    Refresh(false);
    Update();
}

void CStatusBox::LetWindowsPaint()
{
    if (!active || !gate || gate->pumping || !wxTheApp)
        return;
    // Outside the main loop (a command run before it starts, a test) a loop of our own delivers.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopBase> own;
    if (!loop && wxTheApp->GetTraits()) {
        own.reset(wxTheApp->GetTraits()->CreateEventLoop());
        loop = own.get();
    }
    if (!loop)
        return;
    const wxLongLong now = wxGetLocalTimeMillis();
    if (lastPump != 0 && now - lastPump < kPumpIntervalMs)
        return;
    gate->pumping = true;
    loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
    gate->pumping = false;
    lastPump = wxGetLocalTimeMillis();
}

wxRect CStatusBox::CancelRect() const
{
    if (!active)
        return wxRect();
    const wxSize c = GetClientSize();
    wxClientDC dc(const_cast<CStatusBox*>(this));
    dc.SetFont(GetFont());
    const wxSize t = dc.GetTextExtent(_("Cancel"));
    const int w = t.x + 16;
    return wxRect(std::max(0, c.x - w - 1), 0, w, c.y);
}

void CStatusBox::OnMouse(wxMouseEvent& e)
{
    if (CancelRect().Contains(e.GetPosition()))
        RequestCancelIfAllowed();
    RepaintNow();
}

void CStatusBox::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (!active)
        return;
    dc.SetFont(GetFont());
    const wxString t = label.empty() ? wxString(_("Processing:")) : label;
    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(t, &tw, &th);
    const wxSize c = GetClientSize();
    const int H = c.y;
    boxHeight = th;
    boxTop = HalfRoundedUp(barHeight - th);
    const int textY = std::max(0, (H - th) / 2);

    // From the right: Cancel, the percentage, the bar; the label takes what is left.
    const wxRect cancel = CancelRect();
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    const wxColour grey = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    dc.SetPen(wxPen(grey));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRoundedRectangle(cancel, 3);
    const bool cancelLive = cancelAllowed && !Cancelled();
    dc.SetTextForeground(cancelLive ? text : grey);
    const wxSize ct = dc.GetTextExtent(_("Cancel"));
    dc.DrawText(_("Cancel"), cancel.x + (cancel.width - ct.x) / 2, std::max(0, (H - ct.y) / 2));

    const int percent = Percent();
    const wxString pt = wxString::Format("%d %%", std::max(percent, 0));
    const int pw = dc.GetTextExtent("100 %").x;
    const int barW = std::min(160, std::max(40, c.x / 4));
    const int barX = std::max(tw + 8, cancel.x - 8 - pw - 8 - barW);
    const int barH = std::max(6, std::min(H - 4, th));
    const wxRect bar(barX, (H - barH) / 2, barW, barH);

    dc.SetTextForeground(text);
    dc.SetClippingRegion(0, 0, std::max(0, barX - 4), H);
    dc.DrawText(t, 1, textY);
    dc.DestroyClippingRegion();

    dc.SetPen(wxPen(grey));
    dc.DrawRectangle(bar);
    if (percent >= 0) {
        const int filled = (bar.width - 2) * percent / 100;
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
        dc.DrawRectangle(bar.x + 1, bar.y + 1, filled, bar.height - 2);
        dc.DrawText(pt, bar.GetRight() + 8 + pw - dc.GetTextExtent(pt).x, textY);
    } else if (blockBitmap.IsOk()) {
        // The length is not known yet: a block that moves on with every step shows the work goes on.
        const int step = blockBitmap.GetWidth() + 1;
        const int slots = std::max(1, (bar.width - 4) / step);
        dc.DrawBitmap(blockBitmap, bar.x + 2 + (stepCount % slots) * step,
                      std::max(0, HalfRoundedUp(H - blockBitmap.GetHeight())), true);
    }
}
