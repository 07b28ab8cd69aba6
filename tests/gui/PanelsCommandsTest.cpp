#include "PanelsTestSupport.h"

#include "dialogs/JPGParam.h"
#include "dialogs/Options.h"
#include "core/DeepSample.h"
#include "imagestore/DeepOutput.h"
#include "imagestore/RawDecoder.h"
#include "support/DeepPictureFile.h"
#include "imagestore/ShotData.h"
#include "summation/SumOperatorPanel.h"
#include "views/HistogramBox.h"
#include "views/ImField.h"

#include <exiv2/exiv2.hpp>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/textctrl.h>

#include <fstream>

using namespace panels_test;

namespace {

std::string ExifText(const std::string& path, const char* key)
{
    try {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? std::string() : it->toString();
    } catch (const std::exception&) {
        return "(unreadable)";
    }
}

bool HasExifKey(const std::string& path, const char* key)
{
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    return exif.findKey(Exiv2::ExifKey(key)) != exif.end();
}

std::string Magic(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    char b[2] = {};
    f.read(b, 2);
    return f ? std::string(b, 2) : std::string();
}

class PanelCommandsTest : public PanelsTest {
protected:
    // The save dialog answers with this path; the JPEG dialog with `jpegAnswer`.
    void ChooseSavePath(const std::string& name, int filterIndex = 0)
    {
        FileChoice c;
        c.ok = true;
        c.paths.Add(wxString((base / name).string()));
        c.directory = wxString(base.string());
        c.filterIndex = filterIndex;
        recorder.saveChoice = c;
        jpegDialogs = 0;
        recorder.onDialog = [this](wxDialog& d) {
            if (auto* jpg = dynamic_cast<CJPGParam*>(&d)) {
                ++jpegDialogs;
                shownQuality = jpg->quality;
                jpg->SetQuality(chosenQuality);
            }
            return jpegAnswer;
        };
    }
    // A result of the summation operator, kept with Ok.
    void MakeSumResult()
    {
        Command(ID_SUMMATOR);
        ASSERT_NE(frame->sumPanel, nullptr);
        Command(ID_SUM_PROCESS);
        Command(ID_SUM_OK);
        ASSERT_TRUE(Set().hasResult);
    }
    std::string Path(const std::string& name) const { return (base / name).string(); }

    int jpegAnswer = wxID_OK;
    int jpegDialogs = 0, shownQuality = -1, chosenQuality = 77;
};

} // namespace

// The typical request: three files added, Summator, a histogram slider, Process, Ok, Save
// Result as JPEG; the file has the result's size and carries the shot data.
TEST_F(PanelCommandsTest, SummationOfThreeFilesSavedAsJpegWithShotData)
{
    for (int i = 0; i < 3; ++i) {
        const std::string p = Path("bracket" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(Exposure(360, 240, 0.5f + 0.6f * (float)i).SaveFile(p, wxBITMAP_TYPE_JPEG));
        wxImage picture;
        const int index = Set().AddImage(p, &picture);
        ASSERT_EQ(index, i);
        frame->controlPanel->imageList->AddRow(index);
    }
    frame->SetCommandState(CommandState::Images);
    frame->projectName = "bracket.bxl";

    Command(ID_SUMMATOR);
    ASSERT_NE(frame->sumPanel, nullptr);
    Drag(*frame->sumPanel, ID_SUM_HIST_RIGHT, 30);
    Command(ID_SUM_PROCESS);
    Command(ID_SUM_OK);
    ASSERT_EQ(frame->commandState, CommandState::Images);
    const wxSize size = Set().result.GetSize();

    ChooseSavePath("bracket_sum.jpg");
    Command(ID_SAVE_RESULT);
    EXPECT_EQ(recorder.saveName, "bracket_sum");
    EXPECT_EQ(recorder.saveMessage, "Save Result As");
    EXPECT_EQ(jpegDialogs, 1);
    EXPECT_EQ(shownQuality, 90);
    EXPECT_EQ(frame->jpegQuality, 77);

    const std::string out = Path("bracket_sum.jpg");
    wxImage saved;
    ASSERT_TRUE(saved.LoadFile(out, wxBITMAP_TYPE_JPEG));
    EXPECT_EQ(saved.GetSize(), size);
    EXPECT_EQ(Magic(out), "\xFF\xD8");
    const std::string description = ExifText(out, "Exif.Image.ImageDescription");
    EXPECT_NE(description.find("Source Images:"), std::string::npos) << description;
    EXPECT_NE(description.find("bracket2.jpg"), std::string::npos) << description;
    EXPECT_NE(description.find("(Summator)"), std::string::npos) << description;
    EXPECT_EQ(ExifText(out, "Exif.Photo.PixelXDimension"), std::to_string(size.x));
}

TEST_F(PanelCommandsTest, DifferingShutterSpeedsLeaveExposureTimeOutButListEveryTv)
{
    AddExposure(200, 140, 0.6f, 1.0f / 250.0f);
    AddExposure(200, 140, 1.0f, 1.0f / 60.0f);
    AddExposure(200, 140, 1.6f, 2.0f);
    frame->SetCommandState(CommandState::Images);
    MakeSumResult();

    ChooseSavePath("tv.jpg");
    Command(ID_SAVE_RESULT);
    const std::string out = Path("tv.jpg");
    ASSERT_TRUE(wxFileExists(out));
    EXPECT_FALSE(HasExifKey(out, "Exif.Photo.ExposureTime"));
    EXPECT_TRUE(HasExifKey(out, "Exif.Photo.FNumber")); // the same aperture everywhere
    const std::string description = ExifText(out, "Exif.Image.ImageDescription");
    for (const char* tv : {"Tv: 1/250 sec.", "Tv: 1/60 sec.", "Tv: 2 sec."})
        EXPECT_NE(description.find(tv), std::string::npos) << tv << " in " << description;
    ShotData shot;
    ASSERT_TRUE(ReadShotData(out, shot));
    EXPECT_FLOAT_EQ(shot.aperture, 8.0f);
    EXPECT_FLOAT_EQ(shot.shutter, 0.0f);
}

// The exact, case-sensitive extension picks TIFF or BMP; everything else is JPEG after the
// quality dialog, and a cancelled dialog writes nothing.
TEST_F(PanelCommandsTest, TheExtensionDecidesTheFormat)
{
    AddBracket(160, 100);
    MakeSumResult();
    struct Case {
        const char* name;
        int answer;
        int jpegDialogs;
        const char* magic; // empty: no file
    } cases[] = {
        {"a.tif", wxID_OK, 0, "II"},  {"b.bmp", wxID_OK, 0, "BM"},   {"c.TIF", wxID_OK, 1, "\xFF\xD8"},
        {"d.jpg", wxID_OK, 1, "\xFF\xD8"}, {"e.png", wxID_OK, 0, "\x89P"}, {"f.jpg", wxID_CANCEL, 1, ""},
        {"noextension", wxID_OK, 1, "\xFF\xD8"},
    };
    for (const Case& c : cases) {
        jpegAnswer = c.answer;
        ChooseSavePath(c.name, 2);
        Command(ID_SAVE_RESULT);
        EXPECT_EQ(jpegDialogs, c.jpegDialogs) << c.name;
        EXPECT_EQ(Magic(Path(c.name)), std::string(c.magic)) << c.name;
        EXPECT_EQ(frame->resultFilterIndex, 2) << c.name;
    }
    EXPECT_EQ(frame->resultDir, wxString(base.string()));
    EXPECT_EQ(recorder.saveWildcard, "JPEG|*.jpg|TIFF|*.tif|BMP|*.bmp|TIFF 16-bit|*.tif|PNG 16-bit|*.png");
    EXPECT_NE(ExifText(Path("a.tif"), "Exif.Image.ImageDescription").find("(Summator)"), std::string::npos);
    EXPECT_TRUE(HasExifKey(Path("a.tif"), "Exif.Image.ExifTag"));
}

// The two TIFF entries of the list share the extension: the entry chosen gives the depth. A
// .png is always the 16-bit PNG. The 16-bit samples reduce to the result the views show, and the
// TIFF carries the shot data as the 8-bit one does.
TEST_F(PanelCommandsTest, SixteenBitResultsFollowTheListEntryAndTheExtension)
{
    AddBracket(160, 100);
    MakeSumResult();
    const wxImage shown = Set().result;
    struct Case {
        const char* name;
        int filterIndex;
        int bits;
    } cases[] = {{"t16.tif", 3, 16}, {"t8.tif", 1, 8}, {"p.png", 4, 16}, {"p0.png", 0, 16}, {"pt.tif", 4, 16}};
    for (const Case& c : cases) {
        ChooseSavePath(c.name, c.filterIndex);
        Command(ID_SAVE_RESULT);
        EXPECT_EQ(jpegDialogs, 0) << c.name;
        EXPECT_EQ(frame->resultFilterIndex, c.filterIndex) << c.name;
        Plane16 deep;
        const bool sixteen = ReadDeepPictureFile(Path(c.name), deep);
        EXPECT_EQ(sixteen, c.bits == 16) << c.name;
        if (c.bits == 8) {
            wxImage eight;
            ASSERT_TRUE(eight.LoadFile(Path(c.name))) << c.name;
            EXPECT_TRUE(std::equal(eight.GetData(), eight.GetData() + 3 * 160 * 100, shown.GetData())) << c.name;
            continue;
        }
        ASSERT_TRUE(sixteen) << c.name;
        ASSERT_EQ(deep.width(), shown.GetWidth());
        ASSERT_EQ(deep.height(), shown.GetHeight());
        size_t off = 0, finer = 0;
        for (size_t k = 0; k < deep.size(); ++k) {
            off += DeepSampleByte(deep[k]) != shown.GetData()[k];
            finer += deep[k] % 257 != 0;
        }
        EXPECT_EQ(off, 0u) << c.name;
        EXPECT_GT(finer, deep.size() / 2) << c.name << ": the result's own 16 bits, not widened bytes";
    }
    EXPECT_NE(ExifText(Path("t16.tif"), "Exif.Image.ImageDescription").find("(Summator)"), std::string::npos);
    EXPECT_TRUE(HasExifKey(Path("t16.tif"), "Exif.Image.ExifTag"));

    // An input picture without a 16-bit plane goes out as its bytes widened.
    frame->imageField->ShowIndex(1);
    ChooseSavePath("input.png", 4);
    Command(ID_SAVE_RESULT);
    Plane16 input;
    ASSERT_TRUE(ReadDeepPictureFile(Path("input.png"), input));
    const unsigned char* px = Set()[1].image.GetData();
    for (size_t k = 0; k < input.size(); ++k)
        ASSERT_EQ(input[k], px[k] * 257) << k;

    // Last Result and Copy Result still show and copy the 8-bit picture.
    Command(ID_LAST_RESULT);
    EXPECT_EQ(Set().shownIndex, -1);
    EXPECT_TRUE(std::equal(shown.GetData(), shown.GetData() + 3 * 160 * 100, Set().result.GetData()));
}

// Save HDR Image is offered once the HDR operator has made its radiance image, and writes it
// as OpenEXR or Radiance by the extension (a bare name takes the chosen entry's).
TEST_F(PanelCommandsTest, SaveHdrImageWritesTheOperatorsRadianceImage)
{
    AddBracket(160, 100);
    EXPECT_FALSE(frame->menuBar->IsEnabled(ID_SAVE_HDR));
    recorder.onDialog = [](wxDialog&) { return wxID_OK; }; // the Create HDR Image dialog
    Command(ID_HDR_OPERATOR);
    ASSERT_NE(frame->hdrPanel, nullptr);
    EXPECT_TRUE(frame->menuBar->IsEnabled(ID_SAVE_HDR)) << "while the panel holds the radiance image";
    Command(ID_HDR_PROCESS);
    Command(ID_HDR_OK);
    ASSERT_TRUE(frame->menuBar->IsEnabled(ID_SAVE_HDR));

    ChooseSavePath("merge.exr", 1);
    Command(ID_SAVE_HDR);
    EXPECT_EQ(recorder.saveMessage, "Save HDR Image As");
    EXPECT_EQ(recorder.saveWildcard, "OpenEXR|*.exr|Radiance HDR|*.hdr");
    ChooseSavePath("merge", 1);
    Command(ID_SAVE_HDR);
    EXPECT_EQ(frame->hdrFilterIndex, 1);
    EXPECT_EQ(recorder.saveFilterIndex, 1) << "the dialog opens on the entry chosen last";
    FloatPlane exr, rgbe;
    wxString why;
    ASSERT_TRUE(LoadRadianceImage(Path("merge.exr"), exr, &why)) << why;
    ASSERT_TRUE(LoadRadianceImage(Path("merge.hdr"), rgbe, &why)) << why;
    ASSERT_EQ(exr.width(), 160);
    ASSERT_EQ(exr.height(), 100);
    ASSERT_EQ(rgbe.size(), exr.size());
    float brightest = 0;
    for (size_t k = 0; k < exr.size(); ++k) {
        brightest = std::max(brightest, exr[k]);
        const float m = std::max({exr[k - k % 3], exr[k - k % 3 + 1], exr[k - k % 3 + 2]});
        ASSERT_NEAR(rgbe[k], exr[k], m / 128.0f + 1e-6f) << k;
    }
    EXPECT_NEAR(brightest, 1.0f, 1e-3f);
    // The scene's red grows to the right and its green downwards: so do the radiances.
    EXPECT_GT(exr[3 * (50 * 160 + 150)], 2.0f * exr[3 * (50 * 160 + 5)]);
    EXPECT_GT(exr[3 * (95 * 160 + 80) + 1], 2.0f * exr[3 * (5 * 160 + 80) + 1]);

    // A changed set has no radiance image to save any more, even when the command is sent.
    Set().RemoveImage(2);
    frame->controlPanel->imageList->RemoveRow(2);
    frame->SetCommandState(CommandState::Images);
    EXPECT_FALSE(frame->menuBar->IsEnabled(ID_SAVE_HDR));
    recorder.saveDialogs = 0;
    Command(ID_SAVE_HDR);
    EXPECT_EQ(recorder.saveDialogs, 0);
}

TEST_F(PanelCommandsTest, AFailedWriteIsReportedAndLeavesNoFile)
{
    AddBracket(160, 100);
    MakeSumResult();
    ChooseSavePath("missing/folder/out.bmp");
    Command(ID_SAVE_RESULT);
    EXPECT_FALSE(wxFileExists(Path("missing/folder/out.bmp")));
    ASSERT_EQ(recorder.asked.size(), 1u);
    EXPECT_EQ(recorder.asked[0].caption, "Brixel");
    EXPECT_NE(recorder.asked[0].text.Find("out.bmp"), wxNOT_FOUND);
}

TEST_F(PanelCommandsTest, AnInputPictureIsOfferedUnderItsOwnName)
{
    AddBracket(160, 100);
    Set()[1].path = wxString(Path("holiday.day1/beach.jpg"));
    Set()[1].shutter = 0.5f;
    frame->imageField->ShowIndex(1);
    ChooseSavePath("beach_.jpg");
    Command(ID_SAVE_RESULT);
    EXPECT_EQ(recorder.saveMessage, "Save Input File As");
    EXPECT_EQ(recorder.saveName, "beach_");
    ShotData shot;
    ASSERT_TRUE(ReadShotData(Path("beach_.jpg"), shot));
    EXPECT_FLOAT_EQ(shot.shutter, 0.5f);
    // An input picture has no source list, only the blank description of the block.
    EXPECT_EQ(ExifText(Path("beach_.jpg"), "Exif.Image.ImageDescription").find_first_not_of(' '),
              std::string::npos);
}

TEST_F(PanelCommandsTest, NothingToSaveOpensNoDialog)
{
    Set().shownIndex = -1;
    Set().result = wxImage();
    Command(ID_SAVE_RESULT);
    EXPECT_EQ(recorder.saveDialogs, 0);
}

TEST_F(PanelCommandsTest, OptionsShowLimitedValuesAndTakeTheAnswer)
{
    frame->sumPreviewSize = 200;
    frame->hdrPreviewSize = 4000;
    frame->jpegQuality = 150;
    int shownSum = 0, shownHdr = 0, shownQuality = 0;
    recorder.onDialog = [&](wxDialog& d) {
        auto* o = dynamic_cast<COptions*>(&d);
        EXPECT_NE(o, nullptr);
        if (!o)
            return wxID_CANCEL;
        shownSum = o->sumControl->slider->GetValue();
        shownHdr = o->hdrControl->slider->GetValue();
        shownQuality = o->qualityControl->slider->GetValue();
        return wxID_CANCEL;
    };
    Command(ID_OPTIONS);
    EXPECT_EQ(shownSum, 350);
    EXPECT_EQ(shownHdr, 1500);
    EXPECT_EQ(shownQuality, 100);
    EXPECT_EQ(frame->sumPreviewSize, 200); // Cancel changes nothing

    recorder.onDialog = [&](wxDialog& d) {
        auto* o = dynamic_cast<COptions*>(&d);
        o->sumControl->Show(800);
        o->qualityControl->Show(60);
        o->SetWhiteBalance(2);
        return wxID_OK;
    };
    SetRawWhiteBalance(1);
    Command(ID_OPTIONS);
    EXPECT_EQ(RawWhiteBalance(), 2); // the decoder takes the new choice at once
    EXPECT_EQ(frame->sumPreviewSize, 800);
    EXPECT_EQ(frame->hdrPreviewSize, 1500);
    EXPECT_EQ(frame->jpegQuality, 60);
}

TEST_F(PanelCommandsTest, ZoomCommandsRebuildOnlyWhenTheModeChanges)
{
    AddBracket(900, 600, 1);
    frame->imageField->ShowIndex(0);
    struct Case {
        int command, mode;
    } cases[] = {{ID_SIZE100, 1}, {ID_SIZE50, 2}, {ID_FIT, 3}};
    for (const Case& c : cases) {
        Command(c.command);
        EXPECT_EQ(frame->imageField->zoomMode, c.mode);
        const wxObjectRefData* built = frame->imageField->bitmap.GetRefData();
        Command(c.command); // already there: nothing is rebuilt
        EXPECT_EQ(frame->imageField->bitmap.GetRefData(), built) << c.command;
    }
    Command(ID_SIZE100);
    EXPECT_EQ(frame->imageField->bitmap.GetWidth(), 900);
}

TEST_F(PanelCommandsTest, LastResultShowsTheResultAndClearsTheSelection)
{
    AddBracket(160, 100);
    MakeSumResult();
    frame->controlPanel->imageList->SelectRow(1);
    ASSERT_EQ(Set().shownIndex, 1);
    Command(ID_LAST_RESULT);
    EXPECT_EQ(Set().shownIndex, -1);
    EXPECT_EQ(frame->controlPanel->imageList->selectedRow, -1);
    EXPECT_EQ(frame->imageField->source.GetSize(), Set().result.GetSize());
}

TEST_F(PanelCommandsTest, OperatorToolsAreIgnoredDuringARun)
{
    AddBracket(160, 100);
    Command(ID_SUMMATOR);
    CSumOperatorPanel* p = frame->sumPanel;
    ASSERT_NE(p, nullptr);
    wxGetApp().idle = false;
    Command(ID_SUM_CANCEL);
    Command(ID_SUM_PROCESS);
    wxGetApp().idle = true;
    EXPECT_EQ(frame->sumPanel, p);
    EXPECT_FALSE(p->IsProcessed());
    Command(ID_SUM_CANCEL);
    EXPECT_EQ(frame->sumPanel, nullptr);
}

TEST_F(PanelCommandsTest, AlignmentAsksThroughTheQuestionsAndShowsTheSelectedRow)
{
    AddBracket(160, 100, 2);
    frame->controlPanel->imageList->SelectRow(1);
    Set().modified = false;
    Set().hdrValid = true;
    recorder.answers = {wxNO};
    Command(ID_ALIGNMENT);
    ASSERT_EQ(recorder.asked.size(), 1u);
    EXPECT_EQ(recorder.asked[0].text, "Alignment of images");
    EXPECT_TRUE(recorder.asked[0].style & wxYES_NO);
    EXPECT_TRUE(Set().modified);
    EXPECT_FALSE(Set().hdrValid);
    EXPECT_EQ(Set().shownIndex, 1);
    EXPECT_EQ(frame->commandState, CommandState::Images);
    EXPECT_FALSE(Set().aligned);

    recorder.answers = {wxYES};
    Command(ID_ALIGNMENT);
    EXPECT_TRUE(Set().aligned);
    EXPECT_EQ(Set().shownIndex, 1);
    // Then the report: a line per frame, and a frame left as it was is named as such.
    ASSERT_EQ(recorder.asked.size(), 3u);
    const wxString text = recorder.asked[2].text;
    EXPECT_EQ(recorder.asked[2].caption, "Brixel");
    int references = 0;
    for (size_t i = 0; i < Set().GetCount(); ++i) {
        const wxString name = Set()[i].fileName + ": ";
        ASSERT_NE(text.Find(name), wxNOT_FOUND) << text;
        const wxString line = text.Mid(text.Find(name)).BeforeFirst('\n');
        if (line.Contains(": reference"))
            ++references;
        else if (Set()[i].transformType > 0)
            EXPECT_TRUE(line.Contains(", measure ")) << line;
        else
            EXPECT_TRUE(line.Contains("not aligned")) << line;
    }
    EXPECT_EQ(references, 1) << text;
    EXPECT_EQ((recorder.asked[2].style & wxICON_WARNING) != 0, text.Contains("not aligned")) << text;
}

TEST_F(PanelCommandsTest, CopyResultPutsTheResultOnTheClipboard)
{
    AddBracket(160, 100);
    MakeSumResult();
    frame->CopyResult();
    ASSERT_TRUE(wxTheClipboard->Open());
    wxBitmapDataObject data;
    const bool got = wxTheClipboard->IsSupported(wxDF_BITMAP) && wxTheClipboard->GetData(data);
    wxTheClipboard->Close();
    ASSERT_TRUE(got);
    EXPECT_EQ(data.GetBitmap().GetSize(), Set().result.GetSize());
}
