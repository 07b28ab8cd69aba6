#include "views/ImageListBox.h"

#include "app/BrixelApp.h"
#include "frame/Frame.h"
#include "views/ControlPanel.h"
#include "views/HistogramBox.h"
#include "views/ImField.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {
constexpr int kCheckBoxId = 350;

CImageArray* Set() { return wxGetApp().images; }

const CImageItem* ItemAt(int index)
{
    const CImageArray* set = Set();
    if (!set || index < 0 || (size_t)index >= set->GetCount())
        return nullptr;
    return &(*set)[(size_t)index];
}

// Av and FL are written as numbers for reading, not for the locale: always a decimal point.
wxString WithPoint(wxString s)
{
    s.Replace(",", ".");
    return s;
}

wxString ShutterText(float shutter)
{
    if (shutter >= 1.0f)
        return wxString::Format(wxGetTranslation("Tv: %1.0f sec."), (double)shutter);
    if (!(shutter > 0.0f))
        return wxGetTranslation("Tv: - sec."); // no shutter time in the shot data
    return wxString::Format(wxGetTranslation("Tv: 1/%1.0f sec."), (double)(1.0f / shutter));
}

wxString SizeText(const CImageItem& item) { return wxString::Format("%d x %d", item.width, item.height); }
} // namespace

RowTexts ImageRowTexts(const CImageItem& item)
{
    RowTexts t;
    t.name = item.fileName;
    t.exposure = WithPoint(wxString::Format(wxGetTranslation("Av: F%1.1f"), (double)item.aperture)) + "; " +
                 ShutterText(item.shutter);
    t.camera = wxString::Format(wxGetTranslation("ISO: %1.0f"), (double)item.iso) + "; " +
               WithPoint(wxString::Format(wxGetTranslation("FL: %1.1f mm"), (double)item.focalLength));
    t.size = SizeText(item);
    return t;
}

wxSize ThumbnailSize(int w, int h, int rowHeight)
{
    const int t = rowHeight - 6;
    if (w <= 0 || h <= 0 || t <= 0)
        return wxSize(0, 0);
    int tw, th;
    if (h < w) {
        tw = t;
        th = (int)((int64_t)h * t / w);
    } else {
        th = t;
        tw = (int)((int64_t)w * t / h);
    }
    // A panorama still gets a visible sliver rather than an empty bitmap.
    return wxSize(std::max(tw, 1), std::max(th, 1));
}

// ---------------------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CImageListItem, wxControl)
    EVT_PAINT(CImageListItem::OnPaint)
    EVT_LEFT_DOWN(CImageListItem::OnLeftDown)
    EVT_CHECKBOX(kCheckBoxId, CImageListItem::OnCheck)
    EVT_KEY_DOWN(CImageListItem::OnKey)
wxEND_EVENT_TABLE()

CImageListItem::CImageListItem(CImageListBox* owner, int set, int row)
    : wxControl(owner, wxID_ANY, wxPoint(0, owner->rowHeight * row), wxSize(owner->listWidth, owner->rowHeight),
                wxBORDER_NONE | wxWANTS_CHARS, wxDefaultValidator, "control"),
      selected(true), setIndex(set), rowIndex(row), listBox(owner), highlightBrush(wxColour(65, 65, 65)),
      normalBrush(GetBackgroundColour()), outlinePen(*wxBLACK)
{
    checkBox = new wxCheckBox(this, kCheckBoxId, wxEmptyString, wxPoint(4, (owner->rowHeight - 15) / 2),
                              wxSize(15, 15), 0, wxDefaultValidator, "check");
    // Some themes draw a check box larger than 15 pixels; squeezing it clips the tick.
    const wxSize best = checkBox->GetBestSize();
    if (best.x > 15 || best.y > 15) {
        const wxSize box(std::max(best.x, 15), std::max(best.y, 15));
        checkBox->SetSize(4, (owner->rowHeight - box.y) / 2, box.x, box.y);
    }
    checkBox->Bind(wxEVT_KEY_DOWN, &CImageListItem::OnKey, this);
    if (const CImageItem* item = ItemAt(setIndex)) {
        checked = item->checked > 0;
        const RowTexts t = ImageRowTexts(*item);
        nameText = t.name;
        exposureText = t.exposure;
        cameraText = t.camera;
    }
    checkBox->SetValue(checked);
    Rebuild();
}

void CImageListItem::Rebuild()
{
    const CImageItem* item = ItemAt(setIndex);
    if (!item) {
        sizeText.clear();
        thumbnail = wxNullBitmap;
        thumbWidth = thumbHeight = 0;
        Refresh();
        return;
    }
    sizeText = SizeText(*item);
    const bool hasPicture = item->image.IsOk();
    const wxSize t = hasPicture ? ThumbnailSize(item->image.GetWidth(), item->image.GetHeight(), listBox->rowHeight)
                                : wxSize(0, 0);
    thumbWidth = t.x;
    thumbHeight = t.y;
    // On a desktop that shows everything larger the thumbnail gets the pixels it is shown with.
    const double scale = std::max(1.0, GetContentScaleFactor());
    thumbnail = hasPicture && t.x > 0
                    ? wxBitmap(item->image.Scale((int)std::lround(t.x * scale), (int)std::lround(t.y * scale),
                                                 wxIMAGE_QUALITY_HIGH),
                               -1, scale)
                    : wxNullBitmap;
    Refresh();
}

void CImageListItem::ApplyCheck(bool on)
{
    checked = on;
    CImageArray* set = Set();
    if (!set)
        return;
    if (setIndex >= 0 && (size_t)setIndex < set->GetCount())
        (*set)[(size_t)setIndex].checked = on ? 1 : 0;
    set->hdrValid = false;
}

void CImageListItem::ToggleCheck()
{
    checkBox->SetValue(!checkBox->GetValue());
    ApplyCheck(checkBox->GetValue());
}

void CImageListItem::OnCheck(wxCommandEvent& e) { ApplyCheck(e.IsChecked()); }

void CImageListItem::OnLeftDown(wxMouseEvent& e)
{
    listBox->SetFocus();
    listBox->SelectRow(rowIndex);
    e.Skip();
}

void CImageListItem::OnKey(wxKeyEvent& e)
{
    if (!listBox->HandleKey(e.GetKeyCode()))
        e.Skip();
}

void CImageListItem::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxSize client = GetClientSize();
    const int W = client.x, H = client.y;
    wxFont font = *wxNORMAL_FONT;
    font.SetPixelSize(wxSize(0, std::max((H - 3) / 4 - 4, 1)));
    const int a = (H - 3) / 4;
    dc.SetFont(font);
    dc.SetBrush(selected ? highlightBrush : normalBrush);
    dc.SetTextForeground(selected ? *wxWHITE : *wxBLACK);
    dc.SetPen(outlinePen);
    dc.DrawRectangle(21, 0, W - 20, H + 1);
    const wxString* lines[] = {&nameText, &exposureText, &cameraText, &sizeText};
    for (int k = 0; k < 4; ++k)
        dc.DrawText(*lines[k], H + 23, k * a + 4);
    if (thumbnail.IsOk())
        dc.DrawBitmap(thumbnail, (H - thumbWidth) / 2 + 21, (H - thumbHeight) / 2, false);
}

// ---------------------------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CImageListBox, wxControl)
    EVT_PAINT(CImageListBox::OnPaint)
    EVT_KEY_DOWN(CImageListBox::OnKey)
wxEND_EVENT_TABLE()

CImageListBox::CImageListBox(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxControl(parent, wxID_ANY, pos, size, wxBORDER_NONE | wxWANTS_CHARS, wxDefaultValidator, "control"),
      rowHeight(size.y > 0 ? size.y : 65), listWidth(size.x)
{
    SetSize(listWidth, 1);
}

CImageListBox::~CImageListBox() { rows.clear(); }

CImField* CImageListBox::Field() const
{
    if (imageField)
        return imageField;
    auto* frame = dynamic_cast<CFrame*>(wxGetTopLevelParent(const_cast<CImageListBox*>(this)));
    return frame ? frame->imageField : nullptr;
}

CHistogramBox* CImageListBox::Histogram() const
{
    if (histogramBox)
        return histogramBox;
    auto* frame = dynamic_cast<CFrame*>(wxGetTopLevelParent(const_cast<CImageListBox*>(this)));
    return frame && frame->controlPanel ? frame->controlPanel->histogramBox : nullptr;
}

void CImageListBox::Highlight(int row, bool on)
{
    if (row < 0 || row >= rowCount)
        return;
    rows[(size_t)row]->selected = on;
    rows[(size_t)row]->Refresh();
}

void CImageListBox::AddRow(int setIndex)
{
    Highlight(selectedRow, false);
    ++rowCount;
    SetSize(listWidth, rowCount * rowHeight + 1);
    auto* row = new CImageListItem(this, setIndex, rowCount - 1);
    rows.push_back(row);
    selectedRow = rowCount - 1;
    Refresh();
    Update();
}

int CImageListBox::RemoveRow(int row)
{
    if (row < 0 || row >= rowCount)
        return selectedRow;
    rows[(size_t)row]->Destroy();
    rows.erase(rows.begin() + row);
    for (size_t r = (size_t)row; r < rows.size(); ++r) {
        CImageListItem* item = rows[r];
        --item->rowIndex;
        --item->setIndex;
        item->Move(0, rowHeight * item->rowIndex);
    }
    --rowCount;
    SetSize(listWidth, rowCount * rowHeight + 1);
    // The image that was selected stays selected when a row above it goes.
    if (selectedRow > row)
        --selectedRow;
    if (selectedRow > rowCount - 1)
        selectedRow = rowCount - 1;
    CHistogramBox* hist = Histogram();
    if (selectedRow < 0) {
        if (hist)
            hist->Clear();
    } else {
        Highlight(selectedRow, true);
        if (hist)
            hist->SetHistogram(rows[(size_t)selectedRow]->setIndex);
    }
    Refresh();
    return selectedRow;
}

void CImageListBox::RemoveAllRows()
{
    for (CImageListItem* r : rows)
        r->Destroy();
    rows.clear();
    rowCount = 0;
    selectedRow = -1;
    SetSize(listWidth, 1);
    if (CHistogramBox* hist = Histogram())
        hist->Clear();
    Refresh();
}

void CImageListBox::UpdateRow(int row)
{
    if (row >= 0 && row < rowCount)
        rows[(size_t)row]->Rebuild();
}

void CImageListBox::SelectRow(int row)
{
    if (rowCount == 0 || row == selectedRow || row < 0 || row >= rowCount)
        return;
    Highlight(selectedRow, false);
    Highlight(row, true);
    selectedRow = row;
    const int index = rows[(size_t)row]->setIndex;
    if (CImageArray* set = Set())
        set->shownIndex = index;
    if (CImField* field = Field())
        field->ShowIndex(index);
    if (CHistogramBox* hist = Histogram())
        hist->SetHistogram(index);
}

void CImageListBox::ClearSelection()
{
    Highlight(selectedRow, false);
    selectedRow = -1;
}

bool CImageListBox::HandleKey(int keyCode)
{
    const int last = rowCount - 1;
    switch (keyCode) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
    case WXK_SPACE:
        if (selectedRow >= 0 && selectedRow < rowCount)
            rows[(size_t)selectedRow]->ToggleCheck();
        return true;
    case WXK_HOME:
    case WXK_NUMPAD_HOME:
        SelectRow(0);
        return true;
    case WXK_END:
    case WXK_NUMPAD_END:
        SelectRow(last);
        return true;
    case WXK_LEFT:
    case WXK_UP:
    case WXK_PAGEUP:
    case WXK_NUMPAD_LEFT:
    case WXK_NUMPAD_UP:
    case WXK_NUMPAD_PAGEUP:
        SelectRow(std::max(selectedRow - 1, 0));
        return true;
    case WXK_RIGHT:
    case WXK_DOWN:
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_RIGHT:
    case WXK_NUMPAD_DOWN:
    case WXK_NUMPAD_PAGEDOWN:
        SelectRow(std::min(selectedRow + 1, last));
        return true;
    default:
        return false;
    }
}

void CImageListBox::OnKey(wxKeyEvent& e)
{
    if (!HandleKey(e.GetKeyCode()))
        e.Skip();
}

void CImageListBox::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (rowCount == 0)
        return;
    const wxSize client = GetClientSize();
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawLine(21, client.y - 1, client.x, client.y - 1);
}
