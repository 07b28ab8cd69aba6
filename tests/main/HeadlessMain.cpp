// Entry of the headless test programs: the toolkit's base layer and image handlers, no display.
#include "core/FileNames.h"
#include "core/ToolkitChecks.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/init.h>

// Declared weak so that test programs of the layers below the image store (which have no shot
// data reader) still link; every program that can load a picture has it.
void InitShotDataReader() __attribute__((weak));

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer init;
    if (!init.IsOk())
        return 1;
    wxInitAllImageHandlers();
    UseLosslessFileNames();
    InstallToolkitCheckLogging();
    // Tests load pictures on several threads: exiv2 is set up here, on the main thread.
    if (InitShotDataReader)
        InitShotDataReader();
    return RUN_ALL_TESTS();
}
