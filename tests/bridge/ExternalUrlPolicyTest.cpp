/*
 * Checks ExternalUrlPolicy, which decides which links may leave the app and builds mailto links.
 * isAllowed is run over a table of accepted and refused strings and against length limits counted
 * in code points. openIfAllowed is run on a recording desktop whose open can be made to fail, with
 * a fallback opener that only mail links use. escapeForUrl and makeMailtoUrl are compared with
 * exact expected text.
 */
#include "bridge/ExternalUrlPolicy.h"

#include "BridgeTestSupport.h"
#include "model/Text.h"

#include <gtest/gtest.h>

using namespace quorvale::bridge;
using namespace quorvale::testing;

TEST(ExternalUrlPolicy, OnlyWebUrlsWithAHostAndMailUrlsWithAnAddress)
{
    const std::string http2048 = "http://a.example/" + std::string(2048 - 17, 'x');
    ASSERT_EQ(http2048.size(), 2048u);
    const std::string mailto12000 = "mailto:a@b.example?body=" + std::string(12000 - 24, 'x');
    ASSERT_EQ(mailto12000.size(), 12000u);
    // Surrounding spaces are trimmed and the case of the scheme is ignored. Web URLs need a
    // non-empty host, and user info alone does not count as one. Mail URLs need an address before
    // any query. Every other scheme is refused.
    const struct
    {
        std::string url;
        bool allowed;
    } cases[] = {
        {"https://quorvale.example/qv/", true},
        {"  http://localhost:8080/x  ", true},
        {"HTTPS://[::1]/", true},
        {"https:///x", false},
        {"https://", false},
        {"https://user@/x", false},
        {"https:quorvale.example", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"javascript://quorvale.example/%0Aalert(1)", false},
        {"ftp://files.example/a", false},
        {"data:text/html,hi", false},
        {"MAILTO:someone@quorvale.example", true},
        {"mailto:someone@quorvale.example?subject=hi", true},
        {"mailto:nobody", false},
        {"mailto:?to=a@b.example", false},
        {"", false},
        {"   ", false},
        {":https://a.example", false},
        {"no scheme", false},
        {http2048, true},
        {http2048 + "x", false},
        {mailto12000, true},
        {mailto12000 + "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExternalUrlPolicy::isAllowed(c.url), c.allowed) << c.url.substr(0, 80);
}

TEST(ExternalUrlPolicy, LengthsCountCodePoints)
{
    // 2048 code points, but more bytes: still allowed.
    std::string url = "https://a.example/";
    while (url.size() < 18 + 2030 * 3)
        url += "中";
    ASSERT_EQ(quorvale::text::codePointCount(url), 2048u);
    EXPECT_TRUE(ExternalUrlPolicy::isAllowed(url));
    EXPECT_FALSE(ExternalUrlPolicy::isAllowed(url + "中"));
}

TEST(ExternalUrlPolicy, OpensAllowedUrlsThroughTheDesktop)
{
    RecordingDesktopServices desktop;
    std::vector<std::string> fallback;
    const auto opener = [&](const std::string& url)
    {
        fallback.push_back(url);
        return true;
    };

    // The URL reaches the desktop trimmed.
    EXPECT_TRUE(ExternalUrlPolicy::openIfAllowed("  https://quorvale.example/a ", desktop, opener));
    EXPECT_FALSE(ExternalUrlPolicy::openIfAllowed("file:///etc/passwd", desktop, opener));
    desktop.openSucceeds = false;
    // When the desktop fails to open a web URL, the answer is false.
    EXPECT_FALSE(ExternalUrlPolicy::openIfAllowed("https://quorvale.example/b", desktop, opener));
    EXPECT_TRUE(fallback.empty()) << "web URLs have no fallback";

    // For a mail link, a failed desktop open falls back to the opener, and the opener's result
    // becomes the answer.
    EXPECT_TRUE(ExternalUrlPolicy::openIfAllowed("MAILTO:fb@quorvale.example", desktop, opener));
    EXPECT_EQ(fallback, std::vector<std::string>{"MAILTO:fb@quorvale.example"});
    EXPECT_FALSE(ExternalUrlPolicy::openIfAllowed("mailto:fb@quorvale.example", desktop,
                                                  [](const std::string&) { return false; }));
    // The desktop records every attempt, failed ones included; the refused file URL never reaches
    // it.
    EXPECT_EQ(desktop.openedUrls,
              (std::vector<std::string>{"https://quorvale.example/a", "https://quorvale.example/b",
                                        "MAILTO:fb@quorvale.example", "mailto:fb@quorvale.example"}));
}

TEST(ExternalUrlPolicy, MailtoEscapesEveryByteButLettersDigitsAndTenMarks)
{
    EXPECT_EQ(ExternalUrlPolicy::makeMailtoUrl("fb@quorvale.example", "Quorvale Feedback 0.8.3", "a&b=c\n"),
              "mailto:fb@quorvale.example?subject=Quorvale%20Feedback%200.8.3&body=a%26b%3Dc%0A");
    // Letters, digits and the ten marks , $ _ - . * ! ' ( ) pass unchanged.
    EXPECT_EQ(ExternalUrlPolicy::escapeForUrl("AZaz09,$_-.*!'()"), "AZaz09,$_-.*!'()");
    // Everything else is escaped byte by byte in uppercase hex, so 中 becomes three escapes, one
    // for each of its UTF-8 bytes.
    EXPECT_EQ(ExternalUrlPolicy::escapeForUrl("中 ~+/?#%"), "%E4%B8%AD%20%7E%2B%2F%3F%23%25");
    // The recipient is taken as it is.
    EXPECT_EQ(ExternalUrlPolicy::makeMailtoUrl("a b@c", "", ""), "mailto:a b@c?subject=&body=");
}
