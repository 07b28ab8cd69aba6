#include "GuiTestSupport.h"

#include "resources/ResourceData.h"
#include "resources/Resources.h"

#include <wx/ffile.h>
#include <wx/bmpbndl.h>
#include <wx/log.h>

#include <algorithm>

namespace {

class ErrorCounter : public wxLog {
public:
    int errors = 0;

protected:
    void DoLogRecord(wxLogLevel level, const wxString&, const wxLogRecordInfo&) override
    {
        if (level == wxLOG_Error)
            ++errors;
    }
};

} // namespace

TEST(Resources, EveryNamedPictureHasItsSize)
{
    struct {
        const char* name;
        int w, h;
    } rows[] = {
        {"IDB_NEW_BRIXEL", 32, 32}, {"IDB_ADD_IMAGE", 32, 32}, {"IDB_REMOVE_IMAGE", 32, 32},
        {"IDB_ALIGN_IMAGE", 32, 32}, {"IDB_SCALE_100", 32, 32}, {"IDB_SCALE_50", 32, 32},
        {"IDB_SCALE_FIT", 32, 32}, {"IDB_SUMMATOR", 32, 32}, {"IDB_HDR_OPERATOR", 32, 32},
        {"IDB_LAST_RESULT", 32, 32}, {"IDB_SAVE_RESULT", 32, 32}, {"IDB_OPERATOR_INITIAL", 32, 32},
        {"IDB_OPERATOR_CANCEL", 32, 32}, {"IDB_OPERATOR_PROCESS", 32, 32}, {"IDB_OPERATOR_OK", 32, 32}, {"IDB_OPERATOR_REFERENCE", 32, 32},
        {"IDB_PROCESSING", 7, 12}, {"IDB_SMALL", 9, 9}, {"IDB_LARGE", 13, 13}, {"IDC_MOVE_CURSOR", 32, 32},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        wxBitmap b = ResourceBitmap(r.name);
        ASSERT_TRUE(b.IsOk());
        EXPECT_EQ(b.GetSize(), wxSize(r.w, r.h));
        // Not blank: a drawing that went wrong tends to leave everything transparent.
        wxImage img = ResourceImage(r.name);
        ASSERT_TRUE(img.HasAlpha());
        int opaque = 0;
        for (int i = 0; i < r.w * r.h; ++i)
            opaque += img.GetAlpha()[i] > 128;
        EXPECT_GT(opaque, r.w * r.h / 8);
    }
}

TEST(Resources, IconSizesAndCursor)
{
    for (int size : {16, 32, 48, 24}) {
        SCOPED_TRACE(size);
        wxIcon icon = ResourceIcon("IDI_APP_ICON", size);
        ASSERT_TRUE(icon.IsOk());
        EXPECT_EQ(icon.GetWidth(), size);
        EXPECT_EQ(icon.GetHeight(), size);
    }
    EXPECT_GE(ResourceIconBundle("IDI_APP_ICON").GetIconCount(), 3u);
    EXPECT_TRUE(ResourceCursor("IDC_MOVE_CURSOR").IsOk());
}

TEST(Resources, MissingNameIsLoggedAndInvalid)
{
    ErrorCounter counter;
    wxLog* old = wxLog::SetActiveTarget(&counter);
    wxBitmap b = ResourceBitmap("IDB_NO_SUCH_THING");
    wxIcon i = ResourceIcon("IDI_NO_SUCH_THING");
    wxLog::SetActiveTarget(old);
    EXPECT_FALSE(b.IsOk());
    EXPECT_FALSE(i.IsOk());
    EXPECT_EQ(counter.errors, 2);
}

// The embedded bytes are generated from resources/png; a stale generated file shows here.
TEST(Resources, EmbeddedBytesMatchTheirSources)
{
    ASSERT_GT(kEmbeddedResourceCount, 0);
    for (int i = 0; i < kEmbeddedResourceCount; ++i) {
        const EmbeddedResource& r = kEmbeddedResources[i];
        SCOPED_TRACE(r.name);
        wxFFile f(wxString(BRIXEL_SOURCE_DIR) + "/resources/png/" + r.name + ".png", "rb");
        ASSERT_TRUE(f.IsOpened());
        std::vector<unsigned char> bytes((size_t)f.Length());
        ASSERT_EQ(f.Read(bytes.data(), bytes.size()), bytes.size());
        ASSERT_EQ(bytes.size(), r.size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), r.data));
    }
}

// Every toolbar picture has its twice-as-large drawing, and a desktop at scale 2 is given those
// pixels, not the small picture enlarged.
TEST(Resources, ToolPicturesComeAtTwiceTheirSize)
{
    int tools = 0;
    for (int i = 0; i < kEmbeddedResourceCount; ++i) {
        const wxString name = wxString::FromUTF8(kEmbeddedResources[i].name);
        if (!name.StartsWith("IDB_") || name.EndsWith("@2x"))
            continue;
        const wxImage small = ResourceImage(name);
        if (small.GetSize() != wxSize(32, 32))
            continue;
        ++tools;
        SCOPED_TRACE(name.ToStdString());
        const wxImage twice = ResourceImage(name + "@2x");
        ASSERT_TRUE(twice.IsOk());
        EXPECT_EQ(twice.GetSize(), wxSize(64, 64));
        const wxBitmapBundle bundle = ResourceBundle(name);
        EXPECT_EQ(bundle.GetDefaultSize(), wxSize(32, 32));
        const wxImage shown = bundle.GetBitmap(wxSize(64, 64)).ConvertToImage();
        ASSERT_EQ(shown.GetSize(), wxSize(64, 64));
        EXPECT_TRUE(std::equal(shown.GetData(), shown.GetData() + 64 * 64 * 3, twice.GetData()));
    }
    EXPECT_GT(tools, 0);
}
