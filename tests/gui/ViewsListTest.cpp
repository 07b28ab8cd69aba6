#include "views/HistogramBox.h"
#include "views/ImField.h"
#include "views/ImageListBox.h"
#include "ViewsTestSupport.h"

#include <clocale>

using namespace views_test;

TEST(ViewsListRowGeometry, ThumbnailSizes)
{
    struct Case {
        int w, h;
        wxSize want;
    } cases[] = {
        {3000, 2000, {59, 39}}, {2000, 3000, {39, 59}}, {100, 100, {59, 59}},
        {10000, 10, {59, 1}},   {0, 0, {0, 0}},         {640, 480, {59, 44}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThumbnailSize(c.w, c.h, 65), c.want) << c.w << "x" << c.h;
}

namespace {
RowTexts TextsFor(float aperture, float shutter, float iso, float focal)
{
    CImageItem it;
    it.fileName = "IMG_0042.JPG";
    it.aperture = aperture;
    it.shutter = shutter;
    it.iso = iso;
    it.focalLength = focal;
    it.width = 3000;
    it.height = 2000;
    return ImageRowTexts(it);
}

void ExpectShotTexts()
{
    const RowTexts t = TextsFor(5.6f, 0.004f, 100, 18);
    EXPECT_EQ(t.name, "IMG_0042.JPG");
    EXPECT_EQ(t.exposure, "Av: F5.6; Tv: 1/250 sec.");
    EXPECT_EQ(t.camera, "ISO: 100; FL: 18.0 mm");
    EXPECT_EQ(t.size, "3000 x 2000");
    EXPECT_EQ(TextsFor(11, 2, 1600, 105.5f).exposure, "Av: F11.0; Tv: 2 sec.");
    EXPECT_EQ(TextsFor(11, 2, 1600, 105.5f).camera, "ISO: 1600; FL: 105.5 mm");
    EXPECT_EQ(TextsFor(2.8f, 1, 100, 50).exposure, "Av: F2.8; Tv: 1 sec.");
    EXPECT_EQ(TextsFor(0, 0, 0, 0).exposure, "Av: F0.0; Tv: - sec."); // no shot data
}

// Switches LC_NUMERIC for the scope; `ok` tells whether the locale exists here.
class NumericLocale {
public:
    explicit NumericLocale(const char* name)
    {
        old = setlocale(LC_NUMERIC, nullptr);
        for (const char* n : {name, "de_DE.utf8", "de_DE"})
            if (!ok && setlocale(LC_NUMERIC, n))
                ok = true;
    }
    ~NumericLocale() { setlocale(LC_NUMERIC, old.c_str()); }
    bool ok = false;

private:
    std::string old;
};
} // namespace

TEST(ViewsListRowTexts, ShotDataLines) { ExpectShotTexts(); }

TEST(ViewsListRowTexts, DecimalPointsUnderACommaLocale)
{
    NumericLocale german("de_DE.UTF-8");
    if (!german.ok)
        GTEST_SKIP() << "no German locale installed (localedef -i de_DE -f UTF-8 de_DE.UTF-8)";
    ASSERT_EQ(wxString::Format("%1.1f", 5.6), "5,6"); // the locale really writes commas
    ExpectShotTexts();
}

class ViewsListTest : public ViewsTest {
protected:
    void SetUp() override
    {
        ViewsTest::SetUp();
        wxFrame* host = Host(700, 500);
        hist = new CHistogramBox(host, wxPoint(5, 5), wxSize(220, 120));
        field = new CImField(host, wxPoint(240, 0), wxSize(400, 400));
        list = new CImageListBox(host, wxPoint(0, 130), wxSize(230, 65));
        list->histogramBox = hist;
        list->imageField = field;
    }
    void AddRows(int n)
    {
        for (int k = 0; k < n; ++k)
            list->AddRow(AddItem(300 + 10 * k, 200));
    }
    void Key(int code)
    {
        wxKeyEvent e(wxEVT_KEY_DOWN);
        e.m_keyCode = code;
        e.SetEventObject(list);
        list->GetEventHandler()->ProcessEvent(e);
    }
    int Highlighted() const
    {
        int n = 0, at = -1;
        for (size_t r = 0; r < list->rows.size(); ++r)
            if (list->rows[r]->selected) {
                ++n;
                at = (int)r;
            }
        return n == 1 ? at : (n == 0 ? -1 : -100);
    }
    CHistogramBox* hist = nullptr;
    CImField* field = nullptr;
    CImageListBox* list = nullptr;
};

TEST_F(ViewsListTest, RowsAreAddedBelowEachOtherAndSelected)
{
    EXPECT_EQ(list->GetSize().y, 1);
    EXPECT_EQ(list->rowHeight, 65);
    AddRows(3);
    EXPECT_EQ(list->rowCount, 3);
    EXPECT_EQ(list->GetSize(), wxSize(230, 3 * 65 + 1));
    EXPECT_EQ(list->selectedRow, 2);
    EXPECT_EQ(Highlighted(), 2);
    for (int r = 0; r < 3; ++r) {
        const CImageListItem* row = list->rows[(size_t)r];
        EXPECT_EQ(row->GetPosition(), wxPoint(0, 65 * r));
        EXPECT_EQ(row->GetSize(), wxSize(230, 65));
        EXPECT_EQ(row->rowIndex, r);
        EXPECT_EQ(row->setIndex, r);
        EXPECT_EQ(row->checkBox->GetId(), 350);
        // 15 x 15 at (4, 25), or the theme's larger box around the same centre.
        const wxRect box = row->checkBox->GetRect();
        EXPECT_EQ(box.x, 4);
        EXPECT_GE(box.width, 15);
        EXPECT_NEAR(box.y + box.height / 2.0, 25 + 7.5, 1.0);
        EXPECT_TRUE(row->checked);
    }
    EXPECT_EQ(list->rows[0]->thumbWidth, 59);
    EXPECT_EQ(list->rows[0]->thumbHeight, 39);
    EXPECT_EQ(list->rows[0]->thumbnail.GetSize(), wxSize(59, 39));
    EXPECT_EQ(list->rows[1]->sizeText, "310 x 200");
    list->Update();
}

TEST_F(ViewsListTest, RemovingRows)
{
    AddRows(4);
    // The selected last row goes: the new last row is selected and its histogram shown.
    EXPECT_EQ(list->RemoveRow(3), 2);
    EXPECT_EQ(Highlighted(), 2);
    EXPECT_EQ(list->GetSize().y, 3 * 65 + 1);
    EXPECT_TRUE(hist->valid);
    EXPECT_EQ(hist->bars, HistogramColumns(Set()[2].histogram, hist->columnCount, hist->boxHeight));

    // A row in the middle: those below move up and renumber.
    list->SelectRow(1);
    EXPECT_EQ(list->RemoveRow(1), 1);
    ASSERT_EQ(list->rows.size(), 2u);
    EXPECT_EQ(list->rows[1]->GetPosition(), wxPoint(0, 65));
    EXPECT_EQ(list->rows[1]->rowIndex, 1);
    EXPECT_EQ(list->rows[1]->setIndex, 1);
    EXPECT_EQ(list->rows[1]->sizeText, "320 x 200"); // the former third row
    EXPECT_EQ(Highlighted(), 1);

    EXPECT_EQ(list->RemoveRow(7), 1); // no such row: nothing happens
    EXPECT_EQ(list->rowCount, 2);

    EXPECT_EQ(list->RemoveRow(1), 0);
    EXPECT_EQ(list->RemoveRow(0), -1);
    EXPECT_EQ(list->GetSize().y, 1);
    EXPECT_FALSE(hist->valid); // the only row went: the histogram is emptied
}

TEST_F(ViewsListTest, SelectingShowsThePicture)
{
    AddRows(3);
    list->SelectRow(0);
    EXPECT_EQ(list->selectedRow, 0);
    EXPECT_EQ(Highlighted(), 0);
    EXPECT_EQ(Set().shownIndex, 0);
    EXPECT_EQ(field->source.GetData(), Set()[0].image.GetData());
    EXPECT_EQ(hist->bars, HistogramColumns(Set()[0].histogram, hist->columnCount, hist->boxHeight));

    // A click on a row selects it.
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.SetPosition(wxPoint(100, 30));
    list->rows[2]->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(list->selectedRow, 2);
    EXPECT_EQ(field->source.GetData(), Set()[2].image.GetData());

    list->ClearSelection();
    EXPECT_EQ(list->selectedRow, -1);
    EXPECT_EQ(Highlighted(), -1);
    list->SelectRow(9);
    EXPECT_EQ(list->selectedRow, -1);
}

TEST_F(ViewsListTest, NavigationKeys)
{
    AddRows(3);
    struct Case {
        int from, key, to;
    } cases[] = {
        {1, WXK_HOME, 0},   {1, WXK_END, 2},      {1, WXK_UP, 0},        {0, WXK_UP, 0},
        {1, WXK_LEFT, 0},   {1, WXK_PAGEUP, 0},   {1, WXK_DOWN, 2},      {2, WXK_DOWN, 2},
        {1, WXK_RIGHT, 2},  {1, WXK_PAGEDOWN, 2}, {2, WXK_PAGEDOWN, 2},  {1, 'A', 1},
        {-1, WXK_DOWN, 0},  {1, WXK_NUMPAD_END, 2},
    };
    for (const Case& c : cases) {
        if (c.from < 0)
            list->ClearSelection();
        else
            list->SelectRow(c.from);
        Key(c.key);
        EXPECT_EQ(list->selectedRow, c.to) << "from " << c.from << " key " << c.key;
        EXPECT_EQ(Highlighted(), c.to);
    }
}

TEST_F(ViewsListTest, KeysOnAnEmptyList)
{
    for (int key : {WXK_HOME, WXK_END, WXK_UP, WXK_DOWN, WXK_PAGEDOWN, WXK_RETURN, WXK_SPACE}) {
        Key(key);
        EXPECT_EQ(list->selectedRow, -1) << key;
    }
    EXPECT_EQ(list->rowCount, 0);
}

TEST_F(ViewsListTest, CheckingTogglesTheItemAndInvalidatesTheHdrData)
{
    AddRows(2);
    list->SelectRow(0);
    Set().hdrValid = true;
    Key(WXK_SPACE);
    EXPECT_EQ(Set()[0].checked, 0);
    EXPECT_FALSE(list->rows[0]->checked);
    EXPECT_FALSE(list->rows[0]->checkBox->GetValue());
    EXPECT_FALSE(Set().hdrValid);
    EXPECT_EQ(Set()[1].checked, 1);

    Set().hdrValid = true;
    Key(WXK_RETURN);
    EXPECT_EQ(Set()[0].checked, 1);
    EXPECT_TRUE(list->rows[0]->checkBox->GetValue());
    EXPECT_FALSE(Set().hdrValid);

    // A click on the box itself.
    Set().hdrValid = true;
    wxCheckBox* box = list->rows[1]->checkBox;
    box->SetValue(false);
    wxCommandEvent clicked(wxEVT_CHECKBOX, box->GetId());
    clicked.SetEventObject(box);
    clicked.SetInt(0);
    box->GetEventHandler()->ProcessEvent(clicked);
    EXPECT_EQ(Set()[1].checked, 0);
    EXPECT_FALSE(list->rows[1]->checked);
    EXPECT_FALSE(Set().hdrValid);

    // A row built for an unchecked item shows it unchecked.
    Set()[0].checked = 0;
    list->AddRow(0);
    EXPECT_FALSE(list->rows[2]->checkBox->GetValue());
}

TEST_F(ViewsListTest, UpdateRowFollowsARotation)
{
    AddRows(1);
    Set()[0].Rotate(1);
    list->UpdateRow(0);
    EXPECT_EQ(list->rows[0]->sizeText, "200 x 300");
    EXPECT_EQ(list->rows[0]->thumbnail.GetSize(), wxSize(39, 59));
    list->UpdateRow(3); // no such row
}
