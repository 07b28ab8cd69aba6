// brixel-cli loads JPEG inputs on several threads; those that carry an XMP packet must come
// through every run alike. Each run is a fresh process, so each meets exiv2's first use anew.
#include "CliProcess.h"

#include "support/XmpPicture.h"

TEST_F(CliFolderTest, XmpBearingInputsLoadOnManyThreadsEveryRun)
{
    std::string files;
    for (int k = 0; k < 8; ++k) {
        const std::filesystem::path p = dir / ("xmp" + std::to_string(k) + ".jpg");
        WriteXmpJpeg(p, 32, 24, k);
        files += " " + Quoted(p);
    }
    const std::filesystem::path out = dir / "out.bmp";
    for (int run = 0; run < 40; ++run) {
        std::filesystem::remove(out);
        // A run that hangs is killed after 20 seconds instead of blocking the test.
        const CliRun r = Run("sum --preview --threads 8 -o " + Quoted(out) + files, "timeout -s KILL 20");
        ASSERT_EQ(r.signal, 0) << "run " << run << " ended by signal " << r.signal << "\n" << r.err;
        ASSERT_EQ(r.rc, 0) << "run " << run << "\n" << r.err;
        ASSERT_TRUE(std::filesystem::exists(out)) << "run " << run;
    }
}
