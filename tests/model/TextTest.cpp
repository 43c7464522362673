/*
 * Checks the text helpers: lenient parsing of a leading number, fixed and round-trip formatting,
 * round-half-even, and counting or cutting UTF-8 text by code point.
 */
#include "model/Text.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace quorvale;

TEST(Text, LeadingNumbersReadLikeTheFramework)
{
    EXPECT_EQ(text::leadingDouble("-14.3dB"), -14.3);
    EXPECT_EQ(text::leadingDouble("  3"), 3.0);
    EXPECT_EQ(text::leadingDouble("abc"), 0.0);
    EXPECT_EQ(text::leadingDouble(""), 0.0);
    EXPECT_EQ(text::leadingDouble("+2.5"), 2.5);
    // Parsing skips leading spaces, takes one optional sign and yields 0 when no number starts the
    // text; "nan", "inf" and overflowing exponents come through as NaN or infinity.
    EXPECT_EQ(text::leadingDouble("--2"), 0.0);
    EXPECT_TRUE(std::isnan(text::leadingDouble("nan")));
    EXPECT_TRUE(std::isinf(text::leadingDouble("inf")));
    EXPECT_TRUE(std::isinf(text::leadingDouble("1e999")));
    EXPECT_EQ(text::leadingInt("3.9"), 3);
    EXPECT_EQ(text::leadingInt(" -12x"), -12);
    EXPECT_EQ(text::leadingInt("x3"), 0);
    // leadingInt stops at the decimal point and saturates at the int maximum instead of wrapping.
    EXPECT_EQ(text::leadingInt("99999999999999"), 2147483647);
}

TEST(Text, FormattingAndRounding)
{
    EXPECT_EQ(text::formatFixed(-18.0, 1), "-18.0");
    EXPECT_EQ(text::formatFixed(0.123, 2), "0.12");
    EXPECT_EQ(text::formatDoubleRoundTrip(-18.0), "-18.0");
    // Widening -14.3f to double exposes the float's error, which the round-trip format keeps in
    // full; whole values still get one decimal.
    EXPECT_EQ(text::formatDoubleRoundTrip(static_cast<double>(-14.3f)), "-14.300000190734863");
    EXPECT_EQ(text::roundHalfEven(2.5), 2);
    EXPECT_EQ(text::roundHalfEven(3.5), 4);
    // Ties go to the even neighbour, so -36.5 becomes -36.
    EXPECT_EQ(text::roundHalfEven(-36.5), -36);
}

TEST(Text, CodePoints)
{
    EXPECT_EQ(text::codePointCount("abc"), 3u);
    EXPECT_EQ(text::codePointCount("中文a"), 3u);
    // Cutting counts code points, not bytes, so each Chinese character counts as one.
    EXPECT_EQ(text::firstCodePoints("中文abc", 3), "中文a");
    EXPECT_EQ(text::firstCodePoints("ab", 5), "ab");
    EXPECT_EQ(text::trim("  a b \r\n"), "a b");
}
