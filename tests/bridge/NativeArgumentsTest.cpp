/*
 * Pins down how NativeArguments reads a JSON argument array as text, integer indices, numbers and
 * booleans. Positions past the end return the given default.
 */
#include "bridge/NativeArguments.h"

#include <gtest/gtest.h>

using namespace quorvale::bridge;

TEST(NativeArguments, TextForms)
{
    const Json args = Json::parse(R"(["a b", 3, 3.9, -18.0, true, false, null, [1], {"k":1}])");
    const NativeArguments a(args);
    // true and false become "1" and "0"; null, arrays and objects become empty; -18.0 keeps its
    // decimal point.
    const char* expected[] = {"a b", "3", "3.9", "-18.0", "1", "0", "", "", ""};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(a.string(i), expected[i]) << i;
    EXPECT_EQ(a.string(9, "before"), "before");
}

TEST(NativeArguments, EntryIndicesReadLikeAtoi)
{
    const Json args = Json::parse(R"(["3", 3, "3.9", 3.9, " 12abc", "x", "-2", true])");
    const NativeArguments a(args);
    // Leading spaces are skipped, trailing junk is ignored, text that is not a number gives 0,
    // fractions truncate, and true reads as 1.
    const int expected[] = {3, 3, 3, 3, 12, 0, -2, 1};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(a.index(i), expected[i]) << i;
    EXPECT_EQ(a.index(8, -1), -1);
}

TEST(NativeArguments, NumbersAndBooleans)
{
    const Json args =
        Json::parse(R"([1120, "682.5px", "abc", true, null, 0, "0", "TRUE", " yes ", "2", [], {}])");
    const NativeArguments a(args);
    EXPECT_EQ(a.number(0), 1120.0);
    EXPECT_EQ(a.number(1), 682.5);
    EXPECT_EQ(a.number(2), 0.0);
    EXPECT_EQ(a.number(3), 1.0);
    EXPECT_EQ(a.number(4), 0.0);
    EXPECT_EQ(a.number(20, 280.0), 280.0);

    // "abc", null, 0 and "0" are false, while "TRUE", " yes ", "2", [] and {} are true.
    const bool expected[] = {true, true, false, true, false, false, false, true, true, true, true, true};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(a.boolean(i), expected[i]) << i;
    EXPECT_TRUE(a.boolean(20, true));
    // An object is not an argument list, so it has no position 0.
    EXPECT_FALSE(NativeArguments(Json::object()).has(0));
}
