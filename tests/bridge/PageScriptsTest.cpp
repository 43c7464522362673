/*
 * Checks the script text built to push data into the page: hook calls, protocol messages, boot
 * data, and the combined user script for the web view. The main rule is that payloads and hook
 * names appear only as JSON literals. Quotes, script tags and line separators in data therefore
 * stay inside string literals, and boot data also escapes markup characters.
 */
#include "bridge/PageScripts.h"

#include "bridge/EmbeddedScripts.h"
#include "bridge/EventPayloads.h"

#include <gtest/gtest.h>

using namespace quorvale::bridge;

TEST(PageScripts, UpdatePromptScriptCarriesTheMultiLinePayload)
{
    const auto payload = EventPayloads::updatePrompt("latest", "0.8.3", nullptr);
    // The null third argument leaves that field out, and the payload is pretty-printed with
    // two-space indentation.
    EXPECT_EQ(updatePromptScript(payload),
              "if (typeof presentUpdatePrompt === 'function') presentUpdatePrompt({\n"
              "  \"kind\": \"latest\",\n"
              "  \"currentVersion\": \"0.8.3\"\n"
              "});");
    // The generic hook builder gives the same text for this hook constant.
    EXPECT_EQ(pageHookScript(kUpdatePromptHook, payload), updatePromptScript(payload));
}

TEST(PageScripts, ChromeMetricsScriptText)
{
    const std::string expected = "\nif (typeof window.__quorvaleApplyNativeChromeMetrics === 'function') {\n"
                                 "  window.__quorvaleApplyNativeChromeMetrics({\n"
                                 "    titleBarInset: 28,\n"
                                 "    windowChromeHeight: 0,\n"
                                 "    workAreaWidth: 1920,\n"
                                 "    workAreaHeight: 1050\n"
                                 "  });\n"
                                 "}\n";
    // The metrics script is a fixed multi-line template; the generic hook path with the same
    // payload must match it exactly.
    EXPECT_EQ(chromeMetricsScript(28, 0, 1920, 1050), expected);
    EXPECT_EQ(pageHookScript(kChromeMetricsHook, EventPayloads::chromeMetrics(28, 0, 1920, 1050)), expected);
}

TEST(PageScripts, DataNeverBecomesCode)
{
    const Json payload = {{"notes", "'); alert(1); ('\"</script><script>x()</script>\u2028"}};
    // The hook name becomes a quoted JSON string used to index window, not an identifier spliced
    // into code.
    const auto hook = pageHookScript("someHook');alert(1);//", payload);
    EXPECT_EQ(hook, "if (typeof window[\"someHook');alert(1);//\"] === 'function') "
                    "window[\"someHook');alert(1);//\"]({\"notes\":\"'); alert(1); "
                    "('\\\"</script><script>x()</script>\u2028\"});");
    // The message is passed as an object literal behind a check for window.__QUORVALE__;
    // "</script>" and U+2028 are left as they are here.
    EXPECT_EQ(pageMessageScript(eventMessage("appStateChanged", payload)),
              "if (window.__QUORVALE__) "
              "window.__QUORVALE__.__receive({\"type\":\"event\",\"name\":\"appStateChanged\","
              "\"payload\":{\"notes\":\"'); alert(1); ('\\\"</script><script>x()</script>\u2028\"}});");
    // A payload written as text reaches the page as the same script.
    EXPECT_EQ(pageMessageScriptForText(eventMessageText("appStateChanged", toJsonText(payload))),
              pageMessageScript(eventMessage("appStateChanged", payload)));

    // Boot data may end up inside an HTML page: no markup characters survive unescaped.
    const auto boot = bootScript(payload);
    EXPECT_EQ(boot, "window.__QUORVALE_BOOT__ = {\"initialisationData\":{\"notes\":\"'); alert(1); "
                    "('\\\"\\u003c/script\\u003e\\u003cscript\\u003ex()\\u003c/script\\u003e\\u2028\"}};\n");
}

TEST(PageScripts, MessagesOfThePageProtocol)
{
    EXPECT_EQ(eventMessage("jobProgress", Json::object({{"busy", true}})).dump(),
              R"({"type":"event","name":"jobProgress","payload":{"busy":true}})");
    EXPECT_EQ(hookMessage("presentUpdatePrompt", Json::object({{"kind", "failed"}})).dump(),
              R"({"type":"hook","name":"presentUpdatePrompt","payload":{"kind":"failed"}})");
}

TEST(PageScripts, WebViewUserScriptRunsBootBackendApiThenEmbed)
{
    const auto script = webViewUserScript(Json::object({{"uiTheme", "dark"}}));
    const auto boot = script.find("window.__QUORVALE_BOOT__ = ");
    const auto backend = script.find(std::string(scripts::backendWebkitScript()));
    const auto api = script.find(std::string(scripts::pageApiScript()));
    const auto embed = script.find(std::string(scripts::nativeEmbedScript()));
    ASSERT_NE(backend, std::string::npos);
    ASSERT_NE(api, std::string::npos);
    ASSERT_NE(embed, std::string::npos);
    // The boot assignment comes first at offset 0, followed by the backend script, the page API
    // and the embed script, in that order.
    EXPECT_EQ(boot, 0u);
    EXPECT_LT(backend, api);
    EXPECT_LT(api, embed);
    // The embed script must define enableNativeEmbed.
    EXPECT_NE(scripts::nativeEmbedScript().find("function enableNativeEmbed"), std::string_view::npos);
}
