#include "update/VersionTags.h"

#include "update/UpdateChecker.h"

#include <gtest/gtest.h>

using namespace quorvale::update;

TEST(VersionTags, NormaliseDropsBlanksAndEveryLeadingV)
{
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"v1.2.0", "1.2.0"}, {"  V2.0 ", "2.0"}, {"vV1.0", "1.0"}, {"V 3.1", "3.1"},
        {"1.0v", "1.0v"},    {"", ""},           {"v", ""},        {"\tv v 0.9\n", "0.9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normaliseVersionTag(c.text), c.expected) << c.text;
}

TEST(VersionTags, PartsReadLeadingIntegersOfTheFirstThreePieces)
{
    const struct
    {
        const char* text;
        int major, minor, patch;
    } cases[] = {
        {"1.2.3", 1, 2, 3}, {"1..2", 1, 0, 2},           {"3-beta.4", 3, 4, 0}, {"1.2.3.4", 1, 2, 3},
        {"x.7", 0, 7, 0},   {" 10. 11.+12", 10, 11, 12}, {"", 0, 0, 0},         {"2.0-rc1.9x", 2, 0, 9},
    };
    for (const auto& c : cases)
    {
        const auto parts = parseVersionParts(c.text);
        EXPECT_EQ(parts.major, c.major) << c.text;
        EXPECT_EQ(parts.minor, c.minor) << c.text;
        EXPECT_EQ(parts.patch, c.patch) << c.text;
    }
}

TEST(VersionTags, CompareIsNumericAndIgnoresWhatFollowsThePatch)
{
    const struct
    {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"v2.0", "2.0.0", 0},    {"1.10.0", "1.9.9", 1},  {"1.9.9", "1.10.0", -1}, {"1.2", "1.2.0", 0},
        {"1.2.3.9", "1.2.3", 0}, {"0.8.4", "0.8.3", 1},   {"0.8.3", "v0.8.3", 0},  {"2.0.0-beta", "2.0.0", 0},
        {"garbage", "0.0.0", 0}, {"1.0.0", "0.99.99", 1}, {"0.9", "1", -1},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(UpdateChecker::compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}
