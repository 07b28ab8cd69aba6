// Right pane: shows an input picture or the result, zoomed and scrollable.
#pragma once

#include "frame/CommandState.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/scrolwin.h>

#include <vector>

class CFrame;
class wxMenu;

// Command ids of the field's context menu.
enum {
    ID_FIELD_SIZE100 = 200,
    ID_FIELD_SIZE50 = 201,
    ID_FIELD_FIT = 202,
    ID_FIELD_ROTATE_LEFT = 203,
    ID_FIELD_ROTATE_RIGHT = 204,
    ID_FIELD_PASTE = 205,
    ID_FIELD_COPY_RESULT = 206,
};

// Divisor that makes a w x h picture fit a cw x ch client area; never enlarges (>= 1).
float FitScale(int w, int h, int cw, int ch);
// Divisor that makes the picture fill the client area in its limiting direction; below 1 for
// a picture smaller than the area (a reduced preview is shown enlarged).
float FillScale(int w, int h, int cw, int ch);
// The zoom factor one step in (steps > 0) or out (steps < 0) from `scale`, along a ladder
// that holds 100 % and 50 %; `scale` itself at either end of the ladder.
float ZoomLadderStep(float scale, int steps);

// Scroll target that puts the point clicked at (x, y) in a fit picture into the middle of the
// window at 100 %; both coordinates are at least 0.
wxPoint FullSizeAnchor(int x, int y, int w, int h, int cw, int ch, float fitScale);

// What the context menu depends on.
struct FieldMenuState {
    bool clipboardOffersData = false; // file names or a bitmap
    bool hasResult = false;
    CommandState commandState = CommandState::NoImages;
    bool showsPicture = false;
    bool setHasImages = false;
};
constexpr int kMenuSeparator = -1;
// Menu ids in order, kMenuSeparator for separators; empty when no menu is to be shown.
std::vector<int> FieldMenuEntries(const FieldMenuState& s);
// A menu built from those entries (nullptr when empty); the caller owns it.
wxMenu* BuildFieldMenu(const std::vector<int>& entries);

class CImField : public wxScrolledWindow {
public:
    CImField(wxWindow* parent, const wxPoint& pos, const wxSize& size);

    // 0 none, 1 = 100 %, 2 = 50 %, 3 = fit to window, 4 = `zoomScale`.
    void SetZoom(int mode);
    // One zoom step in or out, keeping the picture point under `at` (client coordinates) where
    // it is; 100 % and 50 % come out as their own modes.
    void ZoomStep(int steps, const wxPoint& at);
    // The factor the picture is shown at (bitmap size / picture size).
    float ShownScale() const;
    // An item (>= 0) or the result (-1); anything else, or -1 without a result, clears.
    void ShowIndex(int index);
    // Turns the shown item by quarter turns (+1 left, -1 right); the result never turns.
    void RotateShown(int k);
    // Where the paint puts the bitmap, in scrolled coordinates.
    wxPoint BitmapPosition() const;
    // The context menu as it would open now (nullptr when it would be empty).
    wxMenu* ContextMenu() const;

    wxBitmap bitmap;
    wxImage source;
    float fitScale = 1.0f;
    bool busy = false;
    int lastWidth = 0, lastHeight = 0;
    int anchorX = 0, anchorY = 0;
    int zoomMode = 3;
    float zoomScale = 1.0f; // the factor of mode 4
    bool fillField = false; // fit mode enlarges a picture smaller than the field
    int paintedMode = -1;
    bool dragging = false;
    bool scrollPending = false;
    int wheelRotation = 0; // Ctrl+wheel turns not yet made into zoom steps

private:
    CFrame* Frame() const;
    void OnPaint(wxPaintEvent& e);
    void OnSize(wxSizeEvent& e);
    void OnMouse(wxMouseEvent& e);
    void OnCaptureLost(wxMouseCaptureLostEvent& e);
    void OnMenu(wxCommandEvent& e);
    wxDECLARE_EVENT_TABLE();
};
