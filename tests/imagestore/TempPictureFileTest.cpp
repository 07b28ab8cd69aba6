#include "imagestore/TempFile.h"
#include "support/FileBytes.h"
#include "support/TempStoreFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

class TempPictureFileTest : public TempStoreTest {};

// Band pictures of any width go through the store unchanged (rows are padded to 4 bytes).
TEST_F(TempPictureFileTest, OddWidthsRoundTrip)
{
    for (int w : {1, 2, 3, 5, 7, 64, 101}) {
        wxImage pic(w, 3, false);
        unsigned char* d = pic.GetData();
        for (int i = 0; i < 3 * w * 3; ++i)
            d[i] = (unsigned char)(i * 37 + w);
        int id = -1;
        EXPECT_TRUE(store->WritePicture(pic, id));
        wxImage back;
        ASSERT_TRUE(store->ReadPicture(back, id)) << w;
        ASSERT_EQ(back.GetWidth(), w);
        ASSERT_EQ(back.GetHeight(), 3);
        EXPECT_EQ(0, memcmp(back.GetData(), d, 3 * (size_t)w * 3)) << w;
    }
}

// Band pictures are written as the toolkit writes a BMP, byte for byte.
TEST_F(TempPictureFileTest, FilesAreTheToolkitsBmp)
{
    for (int w : {1, 2, 3, 5, 64, 101}) {
        wxImage pic(w, 4, false);
        for (int i = 0; i < 3 * w * 4; ++i)
            pic.GetData()[i] = (unsigned char)(i * 13 + 7);
        int id = -1;
        EXPECT_TRUE(store->WritePicture(pic, id));
        const std::string ours = std::string((store->Dir() + wxString::Format("/%d.dat", id)).fn_str());
        const std::string theirs = (base / "toolkit.bmp").string();
        ASSERT_TRUE(pic.SaveFile(theirs, wxBITMAP_TYPE_BMP));
        const std::string a = ReadFileString(ours), b = ReadFileString(theirs);
        EXPECT_GT(a.size(), 54u);
        EXPECT_EQ(a, b) << w;
    }
}

TEST_F(TempPictureFileTest, TruncatedOrForeignFilesAreNotRead)
{
    wxImage pic(40, 30, true);
    int id = -1;
    EXPECT_TRUE(store->WritePicture(pic, id));
    const std::string path = std::string((store->Dir() + wxString::Format("/%d.dat", id)).fn_str());
    ASSERT_EQ(truncate(path.c_str(), 1000), 0);
    wxImage back;
    EXPECT_FALSE(store->ReadPicture(back, id));
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("not a picture at all, but long enough to have a header of fifty-four bytes......", f);
    fclose(f);
    EXPECT_FALSE(store->ReadPicture(back, id));
}

} // namespace
