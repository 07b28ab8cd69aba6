// Shared pieces of the view tests: a clean image set per test, pictures on disk, scripted
// answers to the modal questions, and a throw-away top-level window to host a view.
#pragma once

#include "app/BrixelApp.h"
#include "frame/Questions.h"
#include "imagestore/ImageItem.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace views_test {

inline CImageArray& Set() { return *wxGetApp().images; }

// A picture whose pixels differ, so that turns and scalings can be told apart.
inline wxImage Gradient(int w, int h)
{
    wxImage img(w, h, false);
    unsigned char* p = img.GetData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 3) {
            p[0] = (unsigned char)(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = (unsigned char)(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = 90;
        }
    return img;
}

// Puts an item straight into the set (no file involved) and returns its index.
inline int AddItem(int w, int h, float aperture = 8, float shutter = 0.01f, float iso = 200, float focal = 35)
{
    auto* it = new CImageItem;
    it->image = Gradient(w, h);
    it->width = w;
    it->height = h;
    it->fileName = wxString::Format("item%d.jpg", (int)Set().GetCount());
    it->aperture = aperture;
    it->shutter = shutter;
    it->iso = iso;
    it->focalLength = focal;
    it->ComputeHistogram();
    Set().Add(std::unique_ptr<CImageItem>(it));
    return (int)Set().GetCount() - 1;
}

// Every test starts and ends with an empty set without a result.
class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override
    {
        for (wxWindow* w : windows)
            w->Destroy();
        windows.clear();
        // Top-level windows go at idle time; run it now so that no window outlives its test.
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        Reset();
    }
    static void Reset()
    {
        CImageArray& s = Set();
        s.Clear();
        s.result = wxImage();
        s.hasResult = false;
        s.modified = false;
    }
    // A plain top-level window of the given client size; destroyed after the test.
    wxFrame* Host(int cw = 800, int ch = 600)
    {
        auto* f = new wxFrame(nullptr, wxID_ANY, "views test", wxPoint(0, 0), wxSize(cw + 40, ch + 40));
        windows.push_back(f);
        f->Show();
        return f;
    }
    void Track(wxWindow* w) { windows.push_back(w); }
    std::vector<wxWindow*> windows;
};

// A folder of files for one test.
class TestDir {
public:
    TestDir() : path(FreshTestFolder("brixel-views")) {}
    ~TestDir() { std::filesystem::remove_all(path); }
    wxString File(const std::string& name) const { return wxString((path / name).string()); }
    wxString Picture(const std::string& name, int w, int h) const
    {
        const wxString p = File(name);
        Gradient(w, h).SaveFile(p, wxBITMAP_TYPE_PNG);
        return p;
    }
    wxString Garbage(const std::string& name) const
    {
        const wxString p = File(name);
        FILE* f = fopen(p.utf8_str(), "wb");
        fputs("this is not a picture", f);
        fclose(f);
        return p;
    }
    std::filesystem::path path;
};

// Answers the modal questions from a script and records what was asked.
class ScriptedQuestions : public CQuestions {
public:
    ScriptedQuestions() { SetQuestions(this); }
    ~ScriptedQuestions() override { SetQuestions(nullptr); }

    struct Asked {
        wxString text, caption;
        long style;
    };
    int Message(const wxString& text, const wxString& caption, long style, wxWindow*) override
    {
        messages.push_back({text, caption, style});
        return messageAnswer;
    }
    FileChoice OpenFiles(wxWindow*, const wxString& message, const wxString& dir, const wxString& wildcard,
                         int filterIndex, bool multiple) override
    {
        openMessage = message;
        openDir = dir;
        openWildcard = wildcard;
        openFilterIndex = filterIndex;
        openMultiple = multiple;
        ++openCalls;
        if (choices.empty())
            return FileChoice{};
        FileChoice c = choices.front();
        choices.pop_front();
        return c;
    }
    int ShowModal(wxDialog&) override { return wxID_CANCEL; }

    int messageAnswer = wxNO;
    std::vector<Asked> messages;
    std::deque<FileChoice> choices;
    wxString openMessage, openDir, openWildcard;
    int openFilterIndex = -1;
    bool openMultiple = false;
    int openCalls = 0;
};

} // namespace views_test
