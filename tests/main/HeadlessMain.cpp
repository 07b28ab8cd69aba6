// Entry of the headless test programs: the toolkit's base layer and image handlers, no display.
#include "core/FileNames.h"
#include "core/ToolkitChecks.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/init.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer init;
    if (!init.IsOk())
        return 1;
    wxInitAllImageHandlers();
    UseLosslessFileNames();
    InstallToolkitCheckLogging();
    return RUN_ALL_TESTS();
}
