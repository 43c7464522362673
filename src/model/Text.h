#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers with the exact semantics the rest of the system relies on: leading-number
// parsing that reads 0 from text without a number, one-decimal formatting, trimming, and counting
// Unicode code points in UTF-8.

namespace quorvale::text
{

std::string trim(std::string_view s);
bool isBlank(std::string_view s);
std::string toLowerAscii(std::string_view s);
bool startsWithIgnoringCase(std::string_view s, std::string_view prefix);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::vector<std::string> split(std::string_view s, char separator);

// The leading floating-point number of the text after leading white space ("abc" reads 0,
// "-14.3dB" reads -14.3, "nan" and "inf" read as such). Independent of the C locale.
double leadingDouble(std::string_view s);
// The leading integer as atoi reads it: optional blanks and sign, then digits ("3.9" reads 3,
// "x" reads 0). Saturates at the int range.
int leadingInt(std::string_view s);
std::int64_t leadingInt64(std::string_view s);

// A number with exactly `decimals` decimal places, e.g. formatFixed(-18, 1) == "-18.0".
std::string formatFixed(double value, int decimals);
// A number in the shortest form that reads back to the same double, always with a decimal point
// for integral values ("-18.0", "0.5", "-14.300000190734863").
std::string formatDoubleRoundTrip(double value);

// Rounds to the nearest integer with halves going to the even neighbour.
int roundHalfEven(double value);

// UTF-8 aware helpers: counting and cutting by Unicode code points.
std::size_t codePointCount(std::string_view utf8);
std::string firstCodePoints(std::string_view utf8, std::size_t count);

} // namespace quorvale::text
