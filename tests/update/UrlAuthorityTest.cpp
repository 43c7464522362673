#include "update/UrlAuthority.h"

#include <gtest/gtest.h>

using namespace quorvale::update;

TEST(UrlAuthority, HostComesFromTheAuthorityOnly)
{
    const struct
    {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://quorvale.example/qv/", "quorvale.example"},
        {"HTTPS://WWW.Quorvale.Example", "www.quorvale.example"},
        {"https://user:pw@quorvale.example:8443/x", "quorvale.example"},
        {"https://evil.example@quorvale.example/", "quorvale.example"},
        {"https://quorvale.example@evil.example/", "evil.example"},
        {"https://evil.example\\@quorvale.example/", "evil.example"},
        {"http://[::1]:8080/", "::1"},
        {"http://[fe80::1", ""},
        {"http://[::1]x/", ""},
        {"https:///x", ""},
        {"https://", ""},
        {"https://:443/", ""},
        {"https://user@/x", ""},
        {"https://host:port/", ""},
        {"https://exa mple.com/", ""},
        {"https:quorvale.example", ""},
        {"mailto:someone@quorvale.example", ""},
        {"//quorvale.example/x", ""},
        {"https://q.example?x=@evil.example", "q.example"},
        {"https://q.example#@evil.example", "q.example"},
        {"ftp://files.example/", "files.example"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlHost(c.url), c.host) << c.url;
}

TEST(UrlAuthority, SchemeIsLowerCasedAndMustBeAName)
{
    EXPECT_EQ(urlScheme("MailTo:x@y"), "mailto");
    EXPECT_EQ(urlScheme("https://a"), "https");
    EXPECT_EQ(urlScheme(":nothing"), "");
    EXPECT_EQ(urlScheme("no colon"), "");
    EXPECT_EQ(urlScheme("1http://a"), "");
    EXPECT_EQ(urlScheme("java script:x"), "");
}
