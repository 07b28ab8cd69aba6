#include "imagestore/TiffDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {
uint32_t Get32(const std::vector<uint8_t>& v, size_t p, bool be)
{
    return be ? (uint32_t)v[p] << 24 | v[p + 1] << 16 | v[p + 2] << 8 | v[p + 3]
              : v[p] | v[p + 1] << 8 | v[p + 2] << 16 | (uint32_t)v[p + 3] << 24;
}
} // namespace

TEST(TiffDirectory, LayoutInBothByteOrdersAndBothPackings)
{
    struct Case {
        bool be, aligned;
        uint32_t secondOffset; // where the value after the 5-byte text starts
    };
    const uint32_t start = 8, dataStart = start + 2 + 12 * 3 + 4;
    for (const Case c : {Case{false, false, dataStart + 5}, Case{true, false, dataStart + 5},
                         Case{false, true, dataStart + 6}, Case{true, true, dataStart + 6}}) {
        TiffDirectory d(c.be, start, 3, c.aligned);
        d.Text(271, "abcd");          // 5 bytes with the zero: goes to the data area
        d.Rational(282, 350, 1);      // 8 bytes: after it, on an even offset when aligned
        d.Shorts(33421, {2, 3});      // 4 bytes: stays in the entry
        std::vector<uint8_t> out(start, 0);
        d.AppendTo(out);
        ASSERT_EQ(out.size(), d.End()) << c.be << c.aligned;
        EXPECT_EQ(out[start + (c.be ? 1 : 0)], 3);
        EXPECT_EQ(Get32(out, start + 2 + 8, c.be), dataStart);
        EXPECT_EQ(Get32(out, start + 2 + 12 + 8, c.be), c.secondOffset);
        EXPECT_EQ(Get32(out, c.secondOffset, c.be), 350u);
        const size_t shorts = start + 2 + 24 + 8;
        EXPECT_EQ(out[shorts + (c.be ? 1 : 0)], 2);
        EXPECT_EQ(out[shorts + (c.be ? 3 : 2)], 3);
        EXPECT_EQ(Get32(out, start + 2 + 36, c.be), 0u); // no further directory
        EXPECT_EQ(d.End(), c.secondOffset + 8);
    }
}
