/*
 * Checks previewEntryIndex against four entries. An unsigned decimal index below the count, with
 * surrounding whitespace allowed, names an entry; leading zeros, signs, other text, overflow, and
 * any index when the count is zero yield none.
 */
#include "preview/PreviewEntryId.h"

#include <gtest/gtest.h>

using namespace quorvale;

TEST(PreviewEntryId, OnlyTheCanonicalDecimalIndexNamesAnEntry)
{
    struct Case
    {
        const char* id;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {"3", 3},   {" 3", 3},   {"3 ", 3},   {"\t3\n", 3}, {"0", 0},
        {"4", {}},  {"03", {}},  {"+3", {}},  {"3a", {}},   {"-1", {}},
        {"", {}},   {"   ", {}}, {"3 4", {}}, {"3.0", {}},  {"99999999999999999999", {}},
        {"-0", {}}, {"0x3", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(previewEntryIndex(c.id, 4), c.expected) << '"' << c.id << '"';
    EXPECT_EQ(previewEntryIndex("0", 0), std::nullopt);
}
