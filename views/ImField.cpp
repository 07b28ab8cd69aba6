#include "views/ImField.h"

#include "app/BrixelApp.h"
#include "frame/Frame.h"
#include "resources/Resources.h"
#include "views/ControlPanel.h"
#include "views/ImageListBox.h"

#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include <algorithm>

namespace {
// The cursor shown while a picture can be dragged.
wxCursor MoveCursor()
{
    wxCursor c = ResourceCursor("IDC_MOVE_CURSOR");
    return c.IsOk() ? c : wxCursor(wxCURSOR_HAND);
}

wxBitmap ScaledBitmap(const wxImage& src, int w, int h)
{
    return wxBitmap(src.Scale(std::max(w, 1), std::max(h, 1), wxIMAGE_QUALITY_HIGH));
}

struct MenuText {
    int id;
    const char* label;
    const char* help;
};
const MenuText kMenuTexts[] = {
    {ID_FIELD_SIZE100, "100% view", "100% image size"},
    {ID_FIELD_SIZE50, "50% view", "50% image size"},
    {ID_FIELD_FIT, "Fit to window", "Fit image size to window"},
    {ID_FIELD_ROTATE_LEFT, "Rotate left", "Rotate image left"},
    {ID_FIELD_ROTATE_RIGHT, "Rotate right", "Rotate image right"},
    {ID_FIELD_PASTE, "Paste from clipboard", "Paste images from clipboard"},
    {ID_FIELD_COPY_RESULT, "Copy result to clipboard", "Copy result to clipboard"},
};
} // namespace

float FitScale(int w, int h, int cw, int ch)
{
    const float fx = cw > 0 && cw < w ? (float)w / (float)cw : 1.0f;
    const float fy = ch > 0 && ch < h ? (float)h / (float)ch : 1.0f;
    return std::max(fx, fy);
}

float FillScale(int w, int h, int cw, int ch)
{
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0)
        return 1.0f;
    return std::max((float)w / (float)cw, (float)h / (float)ch);
}

namespace {
const float kZoomLadder[] = {0.05f, 0.0625f, 1.0f / 12, 0.1f, 0.125f, 1.0f / 6, 0.25f, 1.0f / 3, 0.5f,
                             2.0f / 3, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f};
// The display bitmap is a full copy of the picture at the zoom; beyond this it is not made.
constexpr double kMaxBitmapPixels = 120e6;
} // namespace

float ZoomLadderStep(float scale, int steps)
{
    float s = scale;
    for (; steps > 0; --steps) {
        const float* next = std::find_if(std::begin(kZoomLadder), std::end(kZoomLadder),
                                         [s](float z) { return z > s * 1.001f; });
        if (next == std::end(kZoomLadder))
            break;
        s = *next;
    }
    for (; steps < 0; ++steps) {
        const float* below = nullptr;
        for (const float& z : kZoomLadder)
            if (z < s * 0.999f)
                below = &z;
        if (!below)
            break;
        s = *below;
    }
    return s;
}

wxPoint FullSizeAnchor(int x, int y, int w, int h, int cw, int ch, float f)
{
    if (!(f >= 1.0f))
        f = 1.0f;
    const int bx = x - (cw - (int)((float)w / f)) / 2;
    const int by = y - (ch - (int)((float)h / f)) / 2;
    const int ax = (int)((float)bx * f) - cw / 2;
    const int ay = (int)((float)by * f) - ch / 2;
    return wxPoint(std::max(ax, 0), std::max(ay, 0));
}

std::vector<int> FieldMenuEntries(const FieldMenuState& s)
{
    std::vector<int> v;
    if (s.clipboardOffersData && s.commandState != CommandState::PanelOpen)
        v.push_back(ID_FIELD_PASTE);
    if (s.hasResult && s.commandState == CommandState::Images)
        v.push_back(ID_FIELD_COPY_RESULT);
    if (s.showsPicture && s.setHasImages) {
        if (!v.empty())
            v.push_back(kMenuSeparator);
        v.insert(v.end(), {ID_FIELD_SIZE100, ID_FIELD_SIZE50, ID_FIELD_FIT});
        if (s.commandState == CommandState::Images)
            v.insert(v.end(), {kMenuSeparator, ID_FIELD_ROTATE_LEFT, ID_FIELD_ROTATE_RIGHT});
    }
    return v;
}

wxMenu* BuildFieldMenu(const std::vector<int>& entries)
{
    if (entries.empty())
        return nullptr;
    auto* menu = new wxMenu;
    for (int id : entries) {
        if (id == kMenuSeparator) {
            menu->AppendSeparator();
            continue;
        }
        for (const MenuText& t : kMenuTexts)
            if (t.id == id)
                menu->Append(id, wxGetTranslation(t.label), wxGetTranslation(t.help));
    }
    return menu;
}

wxBEGIN_EVENT_TABLE(CImField, wxScrolledWindow)
    EVT_PAINT(CImField::OnPaint)
    EVT_SIZE(CImField::OnSize)
    EVT_MOUSE_EVENTS(CImField::OnMouse)
    EVT_MOUSE_CAPTURE_LOST(CImField::OnCaptureLost)
    EVT_MENU_RANGE(ID_FIELD_SIZE100, ID_FIELD_COPY_RESULT, CImField::OnMenu)
wxEND_EVENT_TABLE()

CImField::CImField(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxScrolledWindow(parent, wxID_ANY, pos, size, wxHSCROLL | wxVSCROLL | wxBORDER_NONE, "panel")
{
    SetBackgroundColour(wxColour(65, 65, 65));
    SetScrollbars(1, 1, 2, 2, 0, 0);
}

CFrame* CImField::Frame() const
{
    return dynamic_cast<CFrame*>(wxGetTopLevelParent(const_cast<CImField*>(this)));
}

void CImField::SetZoom(int mode)
{
    if (!source.IsOk()) {
        // A stale bitmap must not reappear when a zoom command comes without a picture.
        bitmap = wxNullBitmap;
        SetCursor(*wxSTANDARD_CURSOR);
        SetScrollbars(1, 1, 2, 2, 0, 0);
        zoomMode = mode;
        Refresh(true);
        Update();
        return;
    }
    busy = true;
    const int w = source.GetWidth(), h = source.GetHeight();
    switch (mode) {
    case 1:
        SetCursor(MoveCursor());
        bitmap = wxBitmap(source);
        SetScrollbars(1, 1, w, h, 0, 0);
        if (scrollPending) {
            Scroll(anchorX, anchorY);
            scrollPending = false;
        }
        break;
    case 2:
        SetCursor(MoveCursor());
        bitmap = ScaledBitmap(source, w / 2, h / 2);
        SetScrollbars(1, 1, w / 2, h / 2, 0, 0);
        break;
    case 3: {
        Scroll(0, 0);
        SetCursor(*wxSTANDARD_CURSOR);
        SetScrollbars(1, 1, 2, 2, 0, 0);
        const wxSize client = GetClientSize();
        fitScale = fillField ? FillScale(w, h, client.x, client.y) : FitScale(w, h, client.x, client.y);
        bitmap = ScaledBitmap(source, (int)((float)w / fitScale), (int)((float)h / fitScale));
        break;
    }
    case 4: {
        SetCursor(MoveCursor());
        const int bw = std::max(1, (int)((float)w * zoomScale)), bh = std::max(1, (int)((float)h * zoomScale));
        bitmap = ScaledBitmap(source, bw, bh);
        SetScrollbars(1, 1, bw, bh, 0, 0);
        break;
    }
    default:
        SetCursor(*wxSTANDARD_CURSOR);
        SetScrollbars(1, 1, 2, 2, 0, 0);
        break;
    }
    zoomMode = mode;
    Refresh(true);
    busy = false;
}

void CImField::ShowIndex(int index)
{
    CImageArray* set = wxGetApp().images;
    if (!set)
        return;
    set->shownIndex = index;
    const wxImage* picture = nullptr;
    if (index >= 0 && (size_t)index < set->GetCount())
        picture = &(*set)[(size_t)index].image;
    else if (index == -1 && set->result.IsOk())
        picture = &set->result;
    if (picture && picture->IsOk()) {
        const wxPoint view = GetViewStart();
        source = *picture;
        if (zoomMode == 0)
            zoomMode = 3;
        SetZoom(zoomMode);
        Scroll(std::max(view.x, 0), std::max(view.y, 0));
        return;
    }
    source = wxImage();
    SetZoom(0);
}

void CImField::RotateShown(int k)
{
    wxBusyCursor wait;
    CImageArray* set = wxGetApp().images;
    CFrame* frame = Frame();
    const int i = set ? set->shownIndex : -1;
    if (set && i >= 0 && (size_t)i < set->GetCount()) {
        (*set)[(size_t)i].Rotate(k);
        ShowIndex(i);
        if (frame && frame->controlPanel && frame->controlPanel->imageList)
            frame->controlPanel->imageList->UpdateRow(i);
        set->modified = true;
        set->hdrValid = false;
    }
    if (frame)
        frame->SetCommandState(CommandState::Images);
}

float CImField::ShownScale() const
{
    switch (zoomMode) {
    case 1: return 1.0f;
    case 2: return 0.5f;
    case 3: return fitScale > 0 ? 1.0f / fitScale : 1.0f;
    case 4: return zoomScale;
    default: return 1.0f;
    }
}

void CImField::ZoomStep(int steps, const wxPoint& at)
{
    if (!source.IsOk() || zoomMode == 0 || steps == 0)
        return;
    const float from = ShownScale();
    float to = ZoomLadderStep(from, steps);
    const double w = source.GetWidth(), h = source.GetHeight();
    if (w * to * h * to > kMaxBitmapPixels || to == from)
        return;
    // The picture point under the pointer, in picture pixels.
    const wxPoint view = GetViewStart();
    const wxPoint origin = BitmapPosition();
    const float px = (float)(at.x + (zoomMode == 3 ? 0 : view.x) - origin.x) / from;
    const float py = (float)(at.y + (zoomMode == 3 ? 0 : view.y) - origin.y) / from;
    if (to == 1.0f) {
        SetZoom(1);
    } else if (to == 0.5f) {
        SetZoom(2);
    } else {
        zoomScale = to;
        SetZoom(4);
    }
    // A bitmap larger than the window scrolls so that the point stays under the pointer.
    const wxPoint o = BitmapPosition();
    Scroll(std::max(0, (int)(px * to) + o.x - at.x), std::max(0, (int)(py * to) + o.y - at.y));
}

wxPoint CImField::BitmapPosition() const
{
    if (!bitmap.IsOk())
        return wxPoint(0, 0);
    const wxSize client = GetClientSize();
    const int bw = bitmap.GetWidth(), bh = bitmap.GetHeight();
    if (zoomMode == 3)
        return wxPoint((client.x - bw) / 2, (client.y - bh) / 2);
    return wxPoint(bw < client.x ? (client.x - bw) / 2 : 0, bh < client.y ? (client.y - bh) / 2 : 0);
}

wxMenu* CImField::ContextMenu() const
{
    const CImageArray* set = wxGetApp().images;
    const CFrame* frame = Frame();
    FieldMenuState s;
    s.clipboardOffersData = wxTheClipboard->IsSupported(wxDF_FILENAME) || wxTheClipboard->IsSupported(wxDF_BITMAP);
    s.hasResult = set && set->hasResult;
    s.setHasImages = set && !set->IsEmpty();
    // A field outside the main window (tests, previews) behaves as with images loaded.
    s.commandState = frame ? frame->commandState : IdleState(!s.setHasImages);
    s.showsPicture = source.IsOk();
    return BuildFieldMenu(FieldMenuEntries(s));
}

void CImField::OnPaint(wxPaintEvent&)
{
    if (zoomMode != paintedMode) {
        // The fit depends on the client size, which may have changed since the last paint.
        if (!busy && zoomMode == 3 && source.IsOk())
            SetZoom(3);
        paintedMode = zoomMode;
    }
    wxPaintDC dc(this);
    if (zoomMode == 0 || !bitmap.IsOk()) {
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
        return;
    }
    const wxPoint at = BitmapPosition();
    if (zoomMode != 3)
        DoPrepareDC(dc);
    dc.DrawBitmap(bitmap, at.x, at.y, false);
}

void CImField::OnSize(wxSizeEvent& e)
{
    const wxSize client = GetClientSize();
    if (client.x < lastWidth && zoomMode == 3)
        Refresh();
    if (zoomMode != 3 && zoomMode != 0 && bitmap.IsOk() &&
        ((client.x > 0 && bitmap.GetWidth() - 50 < client.x) || (client.y > 0 && bitmap.GetHeight() - 50 < client.y)))
        Refresh();
    paintedMode = -1;
    lastWidth = client.x;
    lastHeight = client.y;
    e.Skip();
}

void CImField::OnMouse(wxMouseEvent& e)
{
    const wxPoint p = e.GetPosition();
    // Ctrl+wheel zooms at the pointer; the plain wheel scrolls as usual.
    if (e.GetEventType() == wxEVT_MOUSEWHEEL && e.ControlDown()) {
        wheelRotation += e.GetWheelRotation();
        const int delta = std::max(e.GetWheelDelta(), 1);
        const int steps = wheelRotation / delta;
        wheelRotation -= steps * delta;
        ZoomStep(steps, p);
        return;
    }
    if (e.LeftDown() && (zoomMode == 1 || zoomMode == 2 || zoomMode == 4)) {
        dragging = true;
        anchorX = p.x;
        anchorY = p.y;
        if (!HasCapture())
            CaptureMouse();
    } else if (e.LeftUp() && dragging) {
        dragging = false;
        if (HasCapture())
            ReleaseMouse();
    }
    if (dragging) {
        const wxPoint view = GetViewStart();
        Scroll(std::max(view.x + anchorX - p.x, 0), std::max(view.y + anchorY - p.y, 0));
        anchorX = p.x;
        anchorY = p.y;
    }
    if (e.LeftDClick()) {
        if (zoomMode == 1 || zoomMode == 2 || zoomMode == 4) {
            SetZoom(3);
        } else if (zoomMode == 3 && source.IsOk()) {
            const wxSize client = GetClientSize();
            const wxPoint a = FullSizeAnchor(p.x, p.y, source.GetWidth(), source.GetHeight(), client.x, client.y, fitScale);
            anchorX = a.x;
            anchorY = a.y;
            scrollPending = true;
            SetZoom(1);
        }
    }
    if (e.RightUp()) {
        if (wxMenu* menu = ContextMenu()) {
            PopupMenu(menu, p);
            delete menu;
        }
    }
    e.Skip();
}

void CImField::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    dragging = false;
}

void CImField::OnMenu(wxCommandEvent& e)
{
    const int id = e.GetId();
    const int zoomFor[] = {1, 2, 3};
    if (id >= ID_FIELD_SIZE100 && id <= ID_FIELD_FIT) {
        const int mode = zoomFor[id - ID_FIELD_SIZE100];
        if (zoomMode != mode)
            SetZoom(mode);
        return;
    }
    if (id == ID_FIELD_ROTATE_LEFT || id == ID_FIELD_ROTATE_RIGHT) {
        RotateShown(id == ID_FIELD_ROTATE_LEFT ? 1 : -1);
        return;
    }
    CFrame* frame = Frame();
    if (!frame)
        return;
    if (id == ID_FIELD_PASTE)
        frame->PasteImage();
    else if (id == ID_FIELD_COPY_RESULT)
        frame->CopyResult();
}
