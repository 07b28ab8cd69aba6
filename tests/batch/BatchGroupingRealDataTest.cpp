// Grouping on the shared photographs: every bracketed set copied into one folder, each frame
// with the capture time its camera wrote.
#include "batch/BatchGrouping.h"

#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// "set/frame" names of each bracket, then "(set/frame)" for each frame left out.
std::string Describe(const BatchGrouping& g, const fs::path& card)
{
    std::string s;
    auto name = [&](const BatchFrame& f) { return fs::path(f.path).lexically_relative(card).string(); };
    for (const BatchBracket& b : g.brackets) {
        s += s.empty() ? "" : "\n";
        for (size_t k = 0; k < b.frames.size(); ++k)
            s += (k ? " " : "") + name(b.frames[k]);
    }
    for (const BatchFrame& f : g.singles)
        s += " (" + name(f) + ")";
    return s;
}

TEST(BatchGroupingRealData, FindsEveryBracketedSetOfTheSharedPhotographs)
{
    const fs::path data = BRIXEL_TESTDATA;
    if (!fs::is_directory(data))
        GTEST_SKIP() << "no test photographs at " << data;
    // Sets named by their folders; the names keep the frames apart in the one card folder.
    const char* sets[] = {"bracket_exif/cwz_nikon_e995_window", "bracket_exif/cwz_xperia_building1_isobracket",
                          "bracket_exif/rawio_canon70d_kitchen", "bracket_exif/rawio_olympus_em1ii_kitchen",
                          "handheld/rawio_dji_drone_house_a", "handheld/rawio_dji_drone_house_b",
                          "handheld/syclin_iphone6_window", "night/cwz_stlouis_arch",
                          "night/kim9878_a6400_streetlight"};
    const fs::path card = FreshTestFolder("brixel-batch-real");
    for (const char* set : sets)
        for (const auto& e : fs::directory_iterator(data / set))
            if (e.path().filename() != "SOURCE.txt")
                fs::copy_file(e.path(), card / (fs::path(set).filename().string().substr(0, 6) + "-" +
                                                e.path().filename().string()));
    struct Case {
        double gap;
        const char* expected; // written down from the sets' shot data, in capture order
    };
    const Case cases[] = {
        // Two seconds: only frames taken in one burst stay together. The Canon's 8 s exposure
        // covers the 8 s to its next frame; the second drone set starts 3 s after the first.
        {2,
         "rawio_-1.jpg rawio_-2.jpg\n"
         "rawio_-6.jpg rawio_-7.jpg rawio_-8.jpg rawio_-9.jpg rawio_-10.jpg\n"
         "rawio_-19.jpg rawio_-20.jpg rawio_-21.jpg\n"
         "rawio_-22.jpg rawio_-23.jpg rawio_-24.jpg"
         " (cwz_ni-HDRI_Sample_Scene_Window_-_12.jpg) (cwz_ni-HDRI_Sample_Scene_Window_-_11.jpg)"
         " (cwz_ni-HDRI_Sample_Scene_Window_-_10.jpg) (cwz_ni-HDRI_Sample_Scene_Window_-_09.jpg)"
         " (cwz_ni-HDRI_Sample_Scene_Window_-_08.jpg) (cwz_ni-HDRI_Sample_Scene_Window_-_07.jpg)"
         " (cwz_ni-HDRI_Sample_Scene_Window_-_06.jpg) (cwz_ni-HDRI_Sample_Scene_Window_-_05.jpg)"
         " (cwz_ni-HDRI_Sample_Scene_Window_-_04.jpg) (cwz_ni-HDRI_Sample_Scene_Window_-_03.jpg)"
         " (cwz_ni-HDRI_Sample_Scene_Window_-_02.jpg) (cwz_ni-HDRI_Sample_Scene_Window_-_01.jpg)"
         " (cwz_st-StLouisArchMultExpEV+4.09.jpeg) (cwz_st-StLouisArchMultExpEV+1.51.jpeg)"
         " (cwz_st-StLouisArchMultExpEV-1.82.jpeg) (cwz_st-StLouisArchMultExpEV-4.72.jpeg)"
         " (syclin-1.JPG) (syclin-2.JPG) (syclin-3.JPG) (syclin-4.JPG) (syclin-5.JPG) (syclin-6.JPG)"
         " (syclin-7.JPG) (syclin-8.JPG) (rawio_-4.jpg) (rawio_-5.jpg) (rawio_-3.jpg)"
         " (kim987-DSC04140.JPG) (kim987-DSC04142.JPG) (kim987-DSC04144.JPG) (kim987-DSC04156.JPG)"
         " (kim987-DSC04158.JPG) (cwz_xp-20240401_175701.JPG) (cwz_xp-20240401_175709.JPG)"
         " (cwz_xp-20240401_175715.JPG) (cwz_xp-20240401_175722.JPG) (cwz_xp-20240401_175735.JPG)"},
        // Ten minutes: each set is one bracket, the camera or the size parting them, except the
        // two drone sets, which one camera shot in one go without repeating an exposure (the
        // first frames share 1/100 s, but at ISO 136 and 113).
        {600,
         "cwz_ni-HDRI_Sample_Scene_Window_-_12.jpg cwz_ni-HDRI_Sample_Scene_Window_-_11.jpg"
         " cwz_ni-HDRI_Sample_Scene_Window_-_10.jpg cwz_ni-HDRI_Sample_Scene_Window_-_09.jpg"
         " cwz_ni-HDRI_Sample_Scene_Window_-_08.jpg cwz_ni-HDRI_Sample_Scene_Window_-_07.jpg"
         " cwz_ni-HDRI_Sample_Scene_Window_-_06.jpg cwz_ni-HDRI_Sample_Scene_Window_-_05.jpg"
         " cwz_ni-HDRI_Sample_Scene_Window_-_04.jpg cwz_ni-HDRI_Sample_Scene_Window_-_03.jpg"
         " cwz_ni-HDRI_Sample_Scene_Window_-_02.jpg cwz_ni-HDRI_Sample_Scene_Window_-_01.jpg\n"
         "cwz_st-StLouisArchMultExpEV+4.09.jpeg cwz_st-StLouisArchMultExpEV+1.51.jpeg"
         " cwz_st-StLouisArchMultExpEV-1.82.jpeg cwz_st-StLouisArchMultExpEV-4.72.jpeg\n"
         "syclin-1.JPG syclin-2.JPG syclin-3.JPG syclin-4.JPG syclin-5.JPG syclin-6.JPG syclin-7.JPG syclin-8.JPG\n"
         "rawio_-4.jpg rawio_-5.jpg rawio_-1.jpg rawio_-2.jpg rawio_-3.jpg\n"
         "rawio_-6.jpg rawio_-7.jpg rawio_-8.jpg rawio_-9.jpg rawio_-10.jpg\n"
         "rawio_-19.jpg rawio_-20.jpg rawio_-21.jpg rawio_-22.jpg rawio_-23.jpg rawio_-24.jpg\n"
         "kim987-DSC04140.JPG kim987-DSC04142.JPG kim987-DSC04144.JPG kim987-DSC04156.JPG kim987-DSC04158.JPG\n"
         "cwz_xp-20240401_175701.JPG cwz_xp-20240401_175709.JPG cwz_xp-20240401_175715.JPG"
         " cwz_xp-20240401_175722.JPG cwz_xp-20240401_175735.JPG"},
    };
    for (const Case& c : cases) {
        BatchGroupOptions options;
        options.gap = c.gap;
        const BatchGrouping g = GroupFolders({card.string()}, options);
        EXPECT_TRUE(g.unreadable.empty());
        EXPECT_EQ(Describe(g, card), c.expected) << "gap " << c.gap;
    }
    fs::remove_all(card);
}

} // namespace
