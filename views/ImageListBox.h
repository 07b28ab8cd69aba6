// The image list under the histogram: one row per image with check box, thumbnail and shot data.
#pragma once

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/checkbox.h>
#include <wx/control.h>
#include <wx/pen.h>

#include <vector>

class CImageItem;
class CImageListBox;
class CImField;
class CHistogramBox;

// The four text lines of a row; decimal points whatever the locale.
struct RowTexts {
    wxString name, exposure, camera, size;
};
RowTexts ImageRowTexts(const CImageItem& item);

// Thumbnail size for a w x h picture in a row of rowHeight (0 x 0 without a picture).
wxSize ThumbnailSize(int w, int h, int rowHeight);

class CImageListItem : public wxControl {
public:
    CImageListItem(CImageListBox* owner, int setIndex, int rowIndex);

    // Size text and thumbnail from the image again (after a rotation or a reload).
    void Rebuild();
    // Flips the check box as a click does.
    void ToggleCheck();

    wxCheckBox* checkBox = nullptr;
    bool checked = false;
    bool selected = false;
    int setIndex = 0;
    int rowIndex = 0;
    CImageListBox* listBox = nullptr;
    wxString nameText, exposureText, cameraText, sizeText;
    wxBitmap thumbnail;
    int thumbWidth = 0, thumbHeight = 0;
    wxBrush highlightBrush;
    wxBrush normalBrush;
    wxPen outlinePen;

private:
    void ApplyCheck(bool on);
    void OnPaint(wxPaintEvent& e);
    void OnLeftDown(wxMouseEvent& e);
    void OnCheck(wxCommandEvent& e);
    void OnKey(wxKeyEvent& e);
    wxDECLARE_EVENT_TABLE();
};

class CImageListBox : public wxControl {
public:
    CImageListBox(wxWindow* parent, const wxPoint& pos, const wxSize& size);
    ~CImageListBox() override;

    void AddRow(int setIndex);
    int RemoveRow(int row); // returns the row selected afterwards, -1 when the list is empty
    void RemoveAllRows();
    void UpdateRow(int row);
    void SelectRow(int row);
    void ClearSelection();
    // The keys of the list (Enter/Space toggle, Home, End, arrows, page keys); true if used.
    bool HandleKey(int keyCode);

    // Views the list drives; found through the main window when not set.
    CImField* Field() const;
    CHistogramBox* Histogram() const;
    CImField* imageField = nullptr;
    CHistogramBox* histogramBox = nullptr;

    std::vector<CImageListItem*> rows;
    int selectedRow = -1;
    int rowHeight = 65;
    int listWidth = 0;
    int rowCount = 0;

private:
    void Highlight(int row, bool on);
    void OnPaint(wxPaintEvent& e);
    void OnKey(wxKeyEvent& e);
    wxDECLARE_EVENT_TABLE();
};
