#include "core/ManualText.h"

#include <gtest/gtest.h>

TEST(ManualText, RequestsDashesAndBackslashesStayLiteral)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain words", "plain words"},
        {"--ghost-level", "\\-\\-ghost\\-level"},
        {".SH not a heading", "\\&.SH not a heading"},
        {"'quote first", "\\&'quote first"},
        {"a .dot inside", "a .dot inside"},
        {"C:\\path", "C:\\epath"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ManualEscape(c.in), c.out) << c.in;
}
