/*
 * Checks the helpers that build the browser-mode page: session tokens, whole-string secret
 * comparison, insertion of script tags into the document head, and the fixed script list with its
 * Content-Security-Policy. Each test calls a free function directly and compares its result with
 * literal text, so no server or socket is involved.
 */
#include "bridge/BrowserModePage.h"

#include <gtest/gtest.h>
#include <set>

using namespace quorvale::bridge;

TEST(BrowserModePage, TokensAreLongRandomHex)
{
    std::set<std::string> seen;
    // Twenty tokens must each be 64 lowercase hex characters and all distinct, so the set ends
    // with twenty members.
    for (int i = 0; i < 20; ++i)
    {
        const auto token = makeSessionToken();
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(BrowserModePage, SecretsCompareWhole)
{
    EXPECT_TRUE(sameSecret("abc", "abc"));
    EXPECT_FALSE(sameSecret("abc", "abd"));
    // A prefix of the secret does not count as equal, so the lengths must match as well as the
    // bytes.
    EXPECT_FALSE(sameSecret("abc", "ab"));
    EXPECT_FALSE(sameSecret("", "a"));
    EXPECT_TRUE(sameSecret("", ""));
}

TEST(BrowserModePage, ScriptsGoFirstIntoTheHead)
{
    const auto tags = std::string("<s>");
    // Each pair is an input and its expected result. The tags go right after the opening head tag
    // whatever its case or attributes, or just before body when there is no head, or at the very
    // front when there is no html tag at all. A header element is not taken for a head.
    const std::pair<const char*, const char*> cases[] = {
        {"<!doctype html><html><head><title>x</title></head></html>",
         "<!doctype html><html><head><s><title>x</title></head></html>"},
        {"<HTML lang=\"en\"><HEAD data-x=\"1\">\n<meta>", "<HTML lang=\"en\"><HEAD data-x=\"1\"><s>\n<meta>"},
        {"<html><body><header>h</header></body></html>", "<html><s><body><header>h</header></body></html>"},
        {"<p>bare</p>", "<s><p>bare</p>"},
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ(insertIntoHead(html, tags), expected) << html;
}

TEST(BrowserModePage, BridgeScriptsInOrderAndAStrictPolicy)
{
    EXPECT_EQ(bridgeScriptTags(), "<script src=\"/__quorvale/init.js\"></script>"
                                  "<script src=\"/__quorvale/backend-websocket.js\"></script>"
                                  "<script src=\"/__quorvale/page-api.js\"></script>"
                                  "<script src=\"/__quorvale/native-embed.js\"></script>");
    // The socket address given here must appear in connect-src beside 'self', and neither
    // unsafe-inline nor unsafe-eval may appear anywhere.
    const auto policy = contentSecurityPolicy("ws://127.0.0.1:4100");
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self' ws://127.0.0.1:4100;"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}
