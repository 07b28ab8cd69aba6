// Shared pieces of the GUI tests: scripted answers to modal questions, a frame fixture.
#pragma once

#include "app/BrixelApp.h"
#include "frame/Frame.h"
#include "frame/Questions.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>

#include <deque>
#include <functional>
#include <vector>

// Lets queued events, size allocations and delayed deletions happen.
void PumpEvents(int rounds = 5);

// Answers every modal question from a script and records what was asked.
class CScriptedQuestions : public CQuestions {
public:
    struct Asked {
        wxString text, caption;
        long style;
    };
    std::deque<int> answers;        // for Message; an empty script answers Cancel
    std::vector<Asked> asked;
    int saveDialogs = 0, openDialogs = 0;
    FileChoice saveChoice;          // default: cancelled
    std::function<int(wxDialog&)> onDialog;

    int Message(const wxString& text, const wxString& caption, long style, wxWindow*) override
    {
        asked.push_back({text, caption, style});
        if (answers.empty())
            return wxCANCEL;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    FileChoice OpenFiles(wxWindow*, const wxString&, const wxString&, const wxString&, int, bool) override
    {
        ++openDialogs;
        return FileChoice();
    }
    FileChoice SaveFile(wxWindow*, const wxString&, const wxString&, const wxString&, const wxString&,
                        int) override
    {
        ++saveDialogs;
        return saveChoice;
    }
    int ShowModal(wxDialog& d) override
    {
        d.InitDialog();
        return onDialog ? onDialog(d) : wxID_CANCEL;
    }
};

// A shown main frame over an empty, unmodified image set; questions are scripted.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetQuestions(&questions);
        ResetSet();
        frame = new CFrame;
        wxGetApp().frame = frame;
        frame->Show();
        PumpEvents();
    }
    void TearDown() override
    {
        ResetSet();
        if (frame && !wxTheApp->IsScheduledForDestruction(frame))
            frame->Destroy();
        PumpEvents(1);
        frame = nullptr;
        SetQuestions(nullptr);
    }
    static void ResetSet()
    {
        CImageArray& set = *wxGetApp().images;
        set.Clear();
        set.modified = false;
        set.hasResult = false;
    }
    bool FrameClosed() const { return wxTheApp->IsScheduledForDestruction(frame); }

    CFrame* frame = nullptr;
    CScriptedQuestions questions;
};
