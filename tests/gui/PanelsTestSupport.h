// Shared pieces of the operator-panel tests: a frame over a set of synthetic exposures with a
// private temporary store, slider and tool events as the toolkit sends them, and a question
// script that also records the file dialogs.
#pragma once

#include "GuiTestSupport.h"

#include "app/BrixelApp.h"
#include "frame/Frame.h"
#include "views/ControlPanel.h"
#include "views/ImageListBox.h"
#include "views/OperatorPanelBase.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include <filesystem>
#include <string>

namespace panels_test {

// Records what the save dialog was asked with, and answers from saveChoice.
class RecordingQuestions : public CScriptedQuestions {
public:
    FileChoice SaveFile(wxWindow* parent, const wxString& message, const wxString& dir, const wxString& name,
                        const wxString& wildcard, int filterIndex) override
    {
        saveMessage = message;
        saveDir = dir;
        saveName = name;
        saveWildcard = wildcard;
        saveFilterIndex = filterIndex;
        return CScriptedQuestions::SaveFile(parent, message, dir, name, wildcard, filterIndex);
    }
    wxString saveMessage, saveDir, saveName, saveWildcard;
    int saveFilterIndex = -1;
};

// An exposure of a smooth scene: brightness scales with `gain`, so a set of gains is a bracket.
inline wxImage Exposure(int w, int h, float gain)
{
    wxImage img(w, h, false);
    unsigned char* p = img.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 3) {
            const float base[3] = {40.0f + 150.0f * x / (float)w, 30.0f + 160.0f * y / (float)h, 80.0f};
            for (int c = 0; c < 3; ++c) {
                const float v = base[c] * gain;
                p[c] = (unsigned char)(v > 255.0f ? 255.0f : v);
            }
        }
    return img;
}

class PanelsTest : public FrameTest, protected PrivateTempStore {
protected:
    void SetUp() override
    {
        InstallTempStore("brixel-panels");
        wxGetApp().idle = true;
        FrameTest::SetUp();
        SetQuestions(&recorder);
        // The set outlives the tests; every test starts from the records' defaults.
        Set().hdrParams = HdrParams();
        Set().sumParams = SumParams();
        // Preview limits are options the settings store may have changed.
        frame->sumPreviewSize = frame->hdrPreviewSize = 500;
    }
    void TearDown() override
    {
        wxGetApp().idle = true;
        FrameTest::TearDown();
        RemoveTempStore();
    }

    // Adds an item straight to the set and a row to the list, as the Add command does.
    int AddExposure(int w, int h, float gain, float shutter = 0.01f, bool checked = true)
    {
        auto* it = new CImageItem;
        it->image = Exposure(w, h, gain);
        it->width = w;
        it->height = h;
        CImageArray& set = Set();
        const int index = (int)set.GetCount();
        it->fileName = wxString::Format("shot%d.jpg", index);
        it->path = wxString((base / it->fileName.ToStdString()).string());
        it->shutter = shutter;
        it->aperture = 8.0f;
        it->iso = 100.0f;
        it->focalLength = 35.0f;
        it->checked = checked ? 1 : 0;
        it->ComputeHistogram();
        // The exposure estimates that adding a file computes.
        it->brightnessExposure = ExposureFromBrightness((int)(it->meanR + it->meanG + it->meanB));
        it->exifExposure = it->iso * it->shutter / it->aperture;
        set.Add(std::unique_ptr<CImageItem>(it));
        set.shownIndex = index;
        frame->controlPanel->imageList->AddRow(index);
        return index;
    }
    void AddBracket(int w, int h, int count = 3)
    {
        for (int i = 0; i < count; ++i)
            AddExposure(w, h, 0.5f + 0.5f * (float)i, 0.01f * (float)(1 << i));
        frame->SetCommandState(CommandState::Images);
    }

    static CImageArray& Set() { return *wxGetApp().images; }

    // A menu or tool command as the toolbar sends it.
    void Command(int id)
    {
        wxCommandEvent e(wxEVT_MENU, id);
        e.SetEventObject(frame);
        frame->ProcessWindowEvent(e);
    }

    // Opens an operator panel with its command; `slot` is where the frame keeps it.
    template <class Panel>
    Panel& OpenPanel(int command, Panel* CFrame::*slot)
    {
        Command(command);
        EXPECT_NE(frame->*slot, nullptr);
        return *(frame->*slot);
    }
    // Picks the panel's mode in its combo box, as the user does.
    template <class Panel>
    static void ChooseModeOf(Panel& p, int comboId, int mode)
    {
        p.modeBox->SetValue(p.modeTexts[mode]);
        wxCommandEvent e(wxEVT_COMBOBOX, comboId);
        e.SetEventObject(p.modeBox);
        p.modeBox->ProcessWindowEvent(e);
    }

    // One slider event of the given type at `position`, sent from the slider itself.
    static void ScrollEvent(COperatorPanelBase& panel, int id, int position, wxEventType type)
    {
        SliderRow* row = panel.FindRow(id);
        ASSERT_NE(row, nullptr) << "no slider " << id;
        row->slider->SetValue(position);
        wxScrollEvent e(type, id, position, wxHORIZONTAL);
        e.SetEventObject(row->slider);
        row->slider->ProcessWindowEvent(e);
    }
    // A drag to `position` and the release: track events, then scroll-changed.
    static void Drag(COperatorPanelBase& panel, int id, int position)
    {
        ScrollEvent(panel, id, position, wxEVT_SCROLL_THUMBTRACK);
        ScrollEvent(panel, id, position, wxEVT_SCROLL_THUMBRELEASE);
        ScrollEvent(panel, id, position, wxEVT_SCROLL_CHANGED);
    }
    static wxString LabelOf(COperatorPanelBase& panel, int id) { return panel.FindRow(id)->label->GetLabel(); }
    static int PositionOf(COperatorPanelBase& panel, int id) { return panel.FindRow(id)->slider->GetValue(); }

    // Where the layout put a slider: the toolkit may have grown it evenly above and below.
    static wxPoint LayoutPlace(const SliderRow& row)
    {
        const wxRect r = row.slider->GetRect();
        return wxPoint(r.x, r.y + (r.height - 25) / 2);
    }

    bool ToolPresent(int id) const { return frame->toolBar->FindById(id) != nullptr; }
    bool ToolEnabled(int id) const { return frame->toolBar->GetToolEnabled(id); }

    RecordingQuestions recorder;
};

} // namespace panels_test
