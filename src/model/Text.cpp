/*
 * Provides ASCII-only text helpers: trimming and blank tests, case-insensitive comparison that
 * lowercases only A to Z, splitting, atoi-like leading-number parsing that saturates, number
 * formatting, and UTF-8 code-point counting and cutting. Number parsing and formatting go through
 * from_chars, to_chars and fmt, so no result depends on the C locale.
 */
#include "Text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace quorvale::text
{
namespace
{
bool isSpace(char c)
{
    // These are the six C white-space characters. Unlike std::isspace, this never consults the
    // locale and needs no unsigned cast.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
} // namespace

std::string trim(std::string_view s)
{
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && isSpace(s[begin]))
        ++begin;
    // The end scan stops at begin, so an all-blank string yields an empty result instead of
    // crossing over.
    while (end > begin && isSpace(s[end - 1]))
        --end;
    return std::string(s.substr(begin, end - begin));
}

bool isBlank(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), isSpace);
}

std::string toLowerAscii(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The size check is a shortcut: lowercasing changes only A to Z bytes, so strings of different
    // lengths can never match.
    return a.size() == b.size() && toLowerAscii(a) == toLowerAscii(b);
}

std::vector<std::string> split(std::string_view s, char separator)
{
    // The result always has one more piece than there are separators. For example "a,,b" gives
    // "a", "", "b", and an empty input gives one empty piece.
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true)
    {
        const auto pos = s.find(separator, start);
        if (pos == std::string_view::npos)
        {
            pieces.emplace_back(s.substr(start));
            return pieces;
        }
        pieces.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

double leadingDouble(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    {
        negative = s[i] == '-';
        ++i;
    }
    const auto rest = s.substr(i);
    // from_chars never accepts a sign of its own after ours, and it is locale independent.
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-'))
        return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // For example "1e999" overflows and becomes infinity, while "1e-999" has a negative exponent
    // and becomes 0. A sign read earlier is applied afterwards.
    if (result.ec == std::errc::result_out_of_range)
    {
        // Out of range: from_chars leaves value untouched; saturate like strtod would.
        value = std::numeric_limits<double>::infinity();
        const auto mantissaEnd = rest.find_first_of("eE");
        const auto exponentPart =
            mantissaEnd == std::string_view::npos ? std::string_view{} : rest.substr(mantissaEnd + 1);
        if (!exponentPart.empty() && exponentPart[0] == '-')
            value = 0.0;
    }
    else if (result.ec != std::errc())
        return 0.0;
    return negative ? -value : value;
}

std::int64_t leadingInt64(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
    {
        negative = s[i] == '-';
        ++i;
    }
    constexpr auto limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    {
        const int digit = s[i] - '0';
        // Overflow is tested before multiplying. With the int64 maximum 9223372036854775807 and
        // digit 8, value may be at most 922337203685477579, so "9223372036854775808" saturates.
        // Parsing stops at the first non-digit, so "3.9" reads 3.
        if (value > (limit - digit) / 10)
            return negative ? std::numeric_limits<std::int64_t>::min() : limit;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

int leadingInt(std::string_view s)
{
    const auto v = leadingInt64(s);
    // Clamping the 64-bit result gives saturation at the int range, e.g. "3000000000" reads
    // 2147483647.
    return static_cast<int>(
        std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::string formatFixed(double value, int decimals)
{
    return fmt::format("{:.{}f}", value, decimals);
}

std::string formatDoubleRoundTrip(double value)
{
    // NaN and the infinities get explicit words, which leadingDouble reads back as the same
    // values.
    if (!std::isfinite(value))
        return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string out(buffer, result.ptr);
    // to_chars gives the shortest round-trip form, which has no point for integral values. So -18
    // becomes "-18.0", while a form with an exponent such as "1e+20" is kept as is.
    if (out.find_first_of(".eE") == std::string::npos)
        out += ".0";
    return out;
}

int roundHalfEven(double value)
{
    // nearbyint follows the current rounding mode, which by default rounds to nearest with ties to
    // even: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(value));
}

std::size_t codePointCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

std::string firstCodePoints(std::string_view utf8, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i)
    {
        // The cut is made at the lead byte of code point count+1, so a multi-byte character is
        // never split. A count of 0 gives an empty result, and a text with fewer code points comes
        // back whole.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80)
        {
            if (seen == count)
                return std::string(utf8.substr(0, i));
            ++seen;
        }
    }
    return std::string(utf8);
}

} // namespace quorvale::text
