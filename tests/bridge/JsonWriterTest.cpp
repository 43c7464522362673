/*
 * Checks that JsonWriter writes the same compact text as the JSON library's own dump. It tries a
 * fixed list of edge-case values, then two thousand random trees that mix valid and broken UTF-8,
 * then the streaming calls used directly. libraryText is the reference for each comparison and
 * writerText produces the output under test; both take the same Json value.
 */
#include "bridge/JsonWriter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using namespace quorvale::bridge;

namespace
{
std::string libraryText(const Json& value)
{
    // An indent of -1 gives compact output with no spaces or newlines. false keeps non-ASCII text
    // as UTF-8 instead of escaping it. The replace handler substitutes invalid UTF-8 rather than
    // throwing, so the writer must make the same substitution for every broken sequence.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string writerText(const Json& value)
{
    std::string text;
    // The writer appends into text, and the temporary writer is gone before text is returned.
    JsonWriter(text).value(value);
    return text;
}

// Strings of random bytes, mostly text but with every kind of broken sequence now and then.
std::string randomBytes(std::mt19937& rng)
{
    static const std::vector<std::string> pieces = {"a",
                                                    "Kick",
                                                    "鼓组",
                                                    "\xF0\x9F\x8E\xB5",
                                                    "\"",
                                                    "\\",
                                                    "\n",
                                                    "\t",
                                                    "\x01",
                                                    "\x1f",
                                                    "\x7f",
                                                    "\xC3",
                                                    "\xC3\x28",
                                                    "\xE2\x82",
                                                    "\xED\xA0\x80",
                                                    "\xC0\xAF",
                                                    "\xF4\x90\x80\x80",
                                                    "\xFF",
                                                    "\x80",
                                                    "\xE0\x80\xAF",
                                                    " ",
                                                    "/",
                                                    "\xE2\x80\xA8"};
    // The count can be 0, so empty strings and empty object keys are generated too.
    std::uniform_int_distribution<std::size_t> count(0, 12);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string s;
    // Pieces are joined end to end, so a truncated piece can run into the next one and form byte
    // sequences that appear in none of the pieces.
    for (std::size_t i = count(rng); i > 0; --i)
        s += pieces[pick(rng)];
    return s;
}

Json randomTree(std::mt19937& rng, int depth)
{
    // Below depth 4 all eight kinds can be picked. From depth 4 on, only the scalar kinds 0 to 5
    // are possible, so containers exist only at depths 0 to 3 and recursion always stops.
    std::uniform_int_distribution<int> kind(0, depth > 3 ? 5 : 7);
    switch (kind(rng))
    {
    case 0:
        return nullptr;
    case 1:
        return rng() % 2 == 0;
    case 2:
        // The difference of two 32-bit draws falls between -(2^32-1) and 2^32-1, which covers
        // negative values and values beyond 32 bits.
        return static_cast<std::int64_t>(rng()) - static_cast<std::int64_t>(rng());
    case 3:
        // The mantissa runs from about -2e9 to about 2.29e9, and the exponent from -40 to 39. This
        // yields tiny fractions, huge magnitudes and an occasional exact 0.0, for example when a
        // draw is exactly 2e9.
        return std::ldexp(static_cast<double>(rng()) - 2e9, static_cast<int>(rng() % 80) - 40);
    case 4:
    // Two cases map to strings, so strings are drawn twice as often as any other scalar kind.
    case 5:
        return randomBytes(rng);
    case 6:
    {
        Json array = Json::array();
        // Zero to four children, so empty arrays also appear.
        for (int i = static_cast<int>(rng() % 5); i > 0; --i)
            array.push_back(randomTree(rng, depth + 1));
        return array;
    }
    default:
    {
        Json object = Json::object();
        for (int i = static_cast<int>(rng() % 5); i > 0; --i)
            object[randomBytes(rng)] = randomTree(rng, depth + 1);
        return object;
    }
    }
}
} // namespace

TEST(JsonWriter, WritesWhatTheLibraryWritesForEveryKindOfValue)
{
    // The list covers integer extremes, integral doubles such as -100.0 and 24.0, values near
    // 1e15, NaN and infinity, control characters, an embedded NUL, and broken UTF-8. For each one
    // the expected text is whatever the library writes.
    const std::vector<Json> cases = {
        nullptr,
        true,
        false,
        0,
        -1,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(),
        0.0,
        -0.0,
        -100.0,
        -23.04,
        1.0 / 3.0,
        1e-7,
        1e21,
        123456789.125,
        -100.0,
        24.0,
        999999999999999.0,
        1e15,
        -1e15,
        4503599627370496.5,
        0.5,
        std::nan(""),
        std::numeric_limits<double>::infinity(),
        "",
        "plain",
        "quote \" backslash \\ slash / controls \b\f\n\r\t \x01\x1f del \x7f",
        std::string("nul \0 inside", 12),
        "鼓组 军鼓 🎵 \xE2\x80\xA8\xE2\x80\xA9",
        "broken \xC3 lead, \xC0\xAF overlong, \xED\xA0\x80 surrogate, \xF4\x90\x80\x80 too high, end "
        "\xE2\x82",
        Json::array(),
        Json::object(),
        Json{{"b", 1}, {"a", Json::array({1, "x", nullptr, Json::object()})}, {"key \"quoted\"\n", -2.5}},
    };
    // The library text is streamed as the failure message, so a mismatch shows the expected
    // output.
    for (const auto& value : cases)
        EXPECT_EQ(writerText(value), libraryText(value)) << libraryText(value);
}

TEST(JsonWriter, RandomTreesWithBrokenTextComeOutAsTheLibraryWritesThem)
{
    // A fixed seed makes the sequence of trees repeatable, so a failing index can be reproduced.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 2000; ++i)
    {
        const Json tree = randomTree(rng, 0);
        // The test stops at the first mismatch and reports which tree caused it.
        ASSERT_EQ(writerText(tree), libraryText(tree)) << i;
    }
}

TEST(JsonWriter, PlacesCommasAndWritesKeysRawAndPlainStrings)
{
    std::string text;
    JsonWriter w(text);
    w.beginObject();
    w.key("id");
    w.string("7");
    w.key("list");
    w.beginArray();
    w.integer(1);
    // An integral double keeps its decimal point, so -100.0 is written as "-100.0" rather than
    // "-100".
    w.number(-100.0);
    w.boolean(false);
    w.null();
    // Raw text is inserted unescaped but still gets a comma before it, like any other element.
    w.raw(R"({"x":[]})");
    // Text appended to text() between beginPlainString and endPlainString goes out unescaped
    // inside the quotes. The caller must only append characters that need no escaping.
    w.beginPlainString();
    w.text() += "QUJD";
    w.endPlainString();
    w.endArray();
    w.key("empty");
    w.beginObject();
    w.endObject();
    w.endObject();
    EXPECT_EQ(text, R"({"id":"7","list":[1,-100.0,false,null,{"x":[]},"QUJD"],"empty":{}})");
    // Parsing the output proves the raw piece became real nested JSON rather than a string.
    EXPECT_EQ(Json::parse(text)["list"][4]["x"], Json::array());
}
