/*
 * Tests the parsing of release feed bodies and the choice of a download address against fixed
 * hosts. Each test runs a table of cases in a loop and prints the input when a case fails.
 */
#include "update/FeedDocument.h"

#include <gtest/gtest.h>

using namespace quorvale::update;

namespace
{
// Only the three hosts are set; these tests need no feed addresses.
UpdateConfig hosts()
{
    UpdateConfig config;
    config.apiHost = "api.quorvale.example";
    config.releaseHost = "releases.quorvale.example";
    config.siteDomain = "quorvale.example";
    return config;
}

// The two fallbacks the cases expect: the release host's package for version 2.1.0, and the site's
// product page.
const std::string kPackage = "https://releases.quorvale.example/releases/Quorvale-2.1.0-linux-x86_64.tar.gz";
const std::string kProductPage = "https://quorvale.example/qv/";
} // namespace

TEST(FeedDocument, DownloadAddressRules)
{
    const struct
    {
        const char* feedAddress;
        std::string expected;
    } cases[] = {
        {"", kPackage},
        {"   ", kPackage},
        {"https://api.quorvale.example/v1/release/download?os=linux", kPackage},
        {"https://www.quorvale.example/v1/release/download", kPackage},
        {"https://RELEASES.quorvale.example/anything", kPackage},
        {"https://www.quorvale.example/get", "https://www.quorvale.example/get"},
        {"https://quorvale.example/get", "https://quorvale.example/get"},
        {"http://quorvale.example/get", "http://quorvale.example/get"},
        {"https://downloads.evil.example/quorvale.pkg", kProductPage},
        {"https://quorvale.example.evil.example/", kProductPage},
        {"https://evilquorvale.example/", kProductPage},
        {"https://evil.example\\@quorvale.example/", kProductPage},
        {"https://quorvale.example@evil.example/", kProductPage},
        {"javascript://quorvale.example/%0Aalert(1)", kProductPage},
        {"file:///etc/passwd", kProductPage},
        {"not a url", kProductPage},
    };
    // Blank addresses, the API host and the release host (in any letter case) give the package, as
    // does the www host on the API download path. Other addresses on the site domain or its www
    // host are kept as given, plain http included. Everything else gives the product page: other
    // hosts, the domain at the start of a longer host or at the end of another name, the domain
    // only in user info, non-web schemes, and text that is not a URL.
    for (const auto& c : cases)
        EXPECT_EQ(chooseDownloadAddress(c.feedAddress, "2.1.0", hosts()), c.expected) << c.feedAddress;
}

TEST(FeedDocument, ParsesVersionNotesAndAddress)
{
    // The version is trimmed and loses its leading v. user_release_notes wins over body, and the
    // empty download_url gives way to downloadUrl, which is on the site domain and so is kept.
    const auto info = parseReleaseFeed(R"({"version":" v2.1.0 ","user_release_notes":"## New\n- one",
        "body":"<!-- client -->ignored<!-- /client -->","download_url":"","downloadUrl":"https://quorvale.example/d"})",
                                       hosts());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "2.1.0");
    // The heading mark is removed and the dash item becomes a bullet.
    EXPECT_EQ(info->releaseNotes, "New\n\u2022 one");
    EXPECT_EQ(info->downloadUrl, "https://quorvale.example/d");
}

TEST(FeedDocument, NotesFallBackToTheClientSectionOfTheDescription)
{
    const struct
    {
        const char* json;
        const char* notes;
    } cases[] = {
        {R"({"version":"1","body":"intro <!-- client -->\n**Fixed** crash\n<!-- /client --> tail"})",
         "Fixed crash"},
        {R"({"version":"1","body":"plain text without markers"})", ""},
        {R"({"version":"1","body":"<!-- client --> only an opening"})", ""},
        {R"({"version":"1","body":"<!-- /client -->x<!-- client -->"})", ""},
        {R"({"version":"1","body":"<!-- client -->  <!-- /client -->"})", ""},
        {R"({"version":"1","body":"","release_notes":"<!-- client -->- a<!-- /client -->"})", "\u2022 a"},
        {R"({"version":"1","user_release_notes":"  ","body":"<!-- client -->b<!-- /client -->"})", "b"},
    };
    // The body counts only when both markers appear in order and enclose non-blank text.
    // release_notes is searched the same way, and blank user_release_notes give way to the body.
    for (const auto& c : cases)
    {
        const auto info = parseReleaseFeed(c.json, hosts());
        ASSERT_TRUE(info) << c.json;
        EXPECT_EQ(info->releaseNotes, c.notes) << c.json;
    }
}

TEST(FeedDocument, UnusableBodiesAreNotReleases)
{
    // No release when the body is empty or not a JSON object, the version is missing, null, empty
    // or only a v with blanks, or the JSON is cut short.
    for (const char* body : {"", "not json", "[1,2]", "\"2.0\"", "{}", R"({"version":""})",
                             R"({"version":"  v "})", R"({"version":null})", R"({"version":"2.0")"})
        EXPECT_FALSE(parseReleaseFeed(body, hosts())) << body;
}
