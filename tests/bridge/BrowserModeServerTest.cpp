/*
 * Drives a BrowserModeServer on a loopback port with raw HTTP requests and a PageClient WebSocket.
 * The tests check who gets pages and a session, and what travels over the socket. The fixture
 * serves the fixture page folder, starts on port 0 so a free port is picked, and installs a router
 * with an echo function and a bridgeReady listener. A first load with the query token earns a
 * cookie named after the port, which later requests and the socket handshake present together with
 * a matching Host and Origin. Answers and events pass through the message loop, so tests pump it
 * or wait on the client before checking.
 */
#include "bridge/BrowserModeServer.h"

#include "BridgeTestSupport.h"
#include "PageClient.h"
#include "bridge/BrowserModePage.h"
#include "bridge/EmbeddedScripts.h"
#include "bridge/NativeFunctionRouter.h"
#include "model/MessageLoop.h"

#include <gtest/gtest.h>

using namespace quorvale;
using namespace quorvale::bridge;
using namespace quorvale::testing;
using namespace std::chrono_literals;

namespace
{
class BrowserModeServerTest : public ::testing::Test
{
protected:
    UiResourceProvider pages{{{UiSourceCandidate::Kind::folder, QUORVALE_FIXTURE_PAGE_DIR}}};
    // The initialisation data holds a closing script tag so the init.js test can see its angle
    // brackets escaped.
    BrowserModeServer server{pages, []
                             {
                                 return Json{{"uiTheme", "dark"}, {"note", "</script><b>"}};
                             }};
    NativeFunctionRouter router;
    std::vector<std::string> events;

    void SetUp() override
    {
        ASSERT_TRUE(pages.available());
        // start returns an empty string on success and error text otherwise; port 0 lets the
        // system choose the port that port() reports.
        ASSERT_EQ(server.start(0), "");
        router.addFunction("echo", [](const Json& args, NativeCompletion done) { done(args); });
        // Page events reach this listener by way of the message loop, so tests pump it until this
        // vector fills.
        router.addEventListener("bridgeReady",
                                [this](const Json& payload) { events.push_back(payload.dump()); });
        server.setInbound(&router);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
    std::string cookie() const
    {
        // The cookie name carries the port, so a session cookie named for another port does not
        // match; the "wrong cookie" case relies on this.
        return "quorvale_session_" + std::to_string(server.port()) + "=" + server.token();
    }

    std::string get(const std::string& target, const std::string& extraHeaders)
    {
        // Each request asks to close the connection after one response.
        return rawExchange(server.port(),
                           "GET " + target + " HTTP/1.1\r\n" + extraHeaders + "Connection: close\r\n\r\n");
    }
};

// Headers that turn a GET into a WebSocket upgrade request of protocol version 13; each case that
// uses them adds or leaves out Origin and token.
const char* kUpgrade =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n";
} // namespace

TEST_F(BrowserModeServerTest, AddressNamesTheLoopbackPortAndToken)
{
    EXPECT_GT(server.port(), 0);
    // origin is scheme plus loopback host and port; url adds the session token as a query
    // parameter.
    EXPECT_EQ(server.origin(), "http://" + host());
    EXPECT_EQ(server.url(), "http://" + host() + "/?token=" + server.token());
    EXPECT_EQ(server.token().size(), 64u);
}

TEST_F(BrowserModeServerTest, FirstLoadWithTheTokenGetsThePageAndTheSessionCookie)
{
    const auto response = get("/?token=" + server.token(), "Host: " + host() + "\r\n");
    ASSERT_EQ(statusOf(response), 200) << response;
    EXPECT_EQ(headerOf(response, "Content-Type"), "text/html; charset=utf-8");
    // The cookie is set on the first load with the token. HttpOnly keeps it from page script, and
    // SameSite=Strict keeps it off requests made from other sites.
    EXPECT_EQ(headerOf(response, "Set-Cookie"), cookie() + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(headerOf(response, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(headerOf(response, "Content-Security-Policy"), contentSecurityPolicy("ws://" + host()));
    const auto body = bodyOf(response);
    // The bridge tags must sit right after the first <head>, ahead of the fixture's own newline
    // and meta tag; comparing the two positions checks that.
    EXPECT_EQ(body.find("<head>" + bridgeScriptTags() + "\n<meta charset=\"utf-8\">"), body.find("<head>"));
    // Without this check, both finds returning npos would also pass the comparison above.
    EXPECT_NE(body.find("<head>"), std::string::npos);
}

TEST_F(BrowserModeServerTest, SubresourcesAndBridgeFilesWithTheCookie)
{
    // Another cookie comes first, so the server has to find its own in the list.
    const std::string headers = "Host: " + host() + "\r\nCookie: other=1; " + cookie() + "\r\n";
    const auto app = get("/assets/app.js", headers);
    ASSERT_EQ(statusOf(app), 200);
    EXPECT_EQ(headerOf(app, "Content-Type"), "text/javascript; charset=utf-8");
    // Subresources are served on the cookie alone and set no new cookie.
    EXPECT_EQ(headerOf(app, "Set-Cookie"), "");
    EXPECT_NE(bodyOf(app).find("callNative('report'"), std::string::npos);

    const auto init = get("/__quorvale/init.js", headers);
    ASSERT_EQ(statusOf(init), 200);
    EXPECT_EQ(bodyOf(init), "window.__QUORVALE_BOOT__ = {\"initialisationData\":{\"uiTheme\":\"dark\","
                            "\"note\":\"\\u003c/script\\u003e\\u003cb\\u003e\"}};\n");
    EXPECT_EQ(bodyOf(get("/__quorvale/page-api.js", headers)), scripts::pageApiScript());
    EXPECT_EQ(bodyOf(get("/__quorvale/backend-websocket.js", headers)), scripts::backendWebsocketScript());
    EXPECT_EQ(bodyOf(get("/__quorvale/native-embed.js", headers)), scripts::nativeEmbedScript());

    // Only the four named bridge files are served under /__quorvale/.
    EXPECT_EQ(statusOf(get("/__quorvale/secret.js", headers)), 404);
    EXPECT_EQ(statusOf(get("/missing.css", headers)), 404);
    // Percent-encoded dot segments must not reach files outside the page folder.
    EXPECT_EQ(statusOf(get("/assets/%2e%2e/%2e%2e/BridgeTestSupport.h", headers)), 404);
    // Methods other than GET get 405, even with a valid session.
    EXPECT_EQ(statusOf(rawExchange(server.port(), "POST /index.html HTTP/1.1\r\n" + headers +
                                                      "Content-Length: 0\r\nConnection: close\r\n\r\n")),
              405);
}

TEST_F(BrowserModeServerTest, AnythingElseIsForbidden)
{
    const std::string wrongToken(64, '0');
    const std::string good = "Host: " + host() + "\r\n";
    const struct
    {
        const char* what;
        std::string target;
        std::string headers;
    } cases[] = {
        {"no token", "/", good},
        {"no token for a subresource", "/assets/app.js", good},
        {"wrong token", "/?token=" + wrongToken, good},
        {"token prefix", "/?token=" + server.token().substr(0, 32), good},
        {"wrong cookie", "/assets/app.js", good + "Cookie: quorvale_session_1=" + server.token() + "\r\n"},
        {"wrong host", "/?token=" + server.token(),
         "Host: localhost:" + std::to_string(server.port()) + "\r\n"},
        {"rebound host", "/?token=" + server.token(),
         "Host: evil.example:" + std::to_string(server.port()) + "\r\n"},
        {"wrong origin", "/?token=" + server.token(), good + "Origin: http://evil.example\r\n"},
        {"null origin", "/?token=" + server.token(), good + "Origin: null\r\n"},
        {"other port", "/?token=" + server.token(), good + "Origin: http://127.0.0.1:1\r\n"},
        {"socket without origin", "/__quorvale/ws?token=" + server.token(), good + kUpgrade},
        {"socket with wrong token", "/__quorvale/ws?token=" + wrongToken,
         good + "Origin: " + server.origin() + "\r\n" + kUpgrade},
        {"socket without token", "/__quorvale/ws", good + "Origin: " + server.origin() + "\r\n" + kUpgrade},
    };
    for (const auto& c : cases)
    {
        const auto response =
            rawExchange(server.port(), "GET " + c.target + " HTTP/1.1\r\n" + c.headers + "\r\n");
        // Every refusal looks the same: status 403, the body Forbidden and no cookie, whatever the
        // cause.
        EXPECT_EQ(statusOf(response), 403) << c.what << "\n" << response;
        EXPECT_EQ(bodyOf(response), "Forbidden\n") << c.what;
        EXPECT_EQ(headerOf(response, "Set-Cookie"), "") << c.what;
    }
    // HTTP/1.0 allows leaving out Host, but the server still refuses a request without it.
    const auto noHost = rawExchange(server.port(), "GET /?token=" + server.token() + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(statusOf(noHost), 403) << noHost;
    // None of the refused upgrades may have left a page connected.
    EXPECT_FALSE(server.pageConnected());
}

TEST_F(BrowserModeServerTest, CallsEventsAndHooksOverTheSocket)
{
    // The client connects with the server's own origin and the session cookie, as a page loaded
    // from the server would.
    PageClient page(server.port(), server.origin(), cookie());
    ASSERT_TRUE(page.connected()) << page.handshakeStatus();
    EXPECT_TRUE(server.pageConnected());
    EXPECT_TRUE(server.isPageVisible());

    // Three messages: a call that echoes, a call to an unregistered name, and an event. Only the
    // calls are answered, in order, and each result repeats the call's id, whether a number or a
    // string.
    page.send({{"type", "call"}, {"id", 7}, {"name", "echo"}, {"args", {1, "two", {{"three", 3}}}}});
    page.send({{"type", "call"}, {"id", "x"}, {"name", "missing"}, {"args", Json::array()}});
    page.send({{"type", "event"}, {"name", "bridgeReady"}, {"payload", {{"from", "page"}}}});
    ASSERT_TRUE(page.waitForMessages(2));
    EXPECT_EQ(page.received[0].dump(), R"({"type":"result","id":7,"ok":true,"value":[1,"two",{"three":3}]})");
    EXPECT_EQ(page.received[1].dump(),
              R"({"type":"result","id":"x","ok":false,"error":"unknown native function \"missing\""})");
    // The event reaches the listener through the message loop, so the loop is pumped until the
    // listener has run or five seconds pass.
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !events.empty(); }, 5s));
    EXPECT_EQ(events, std::vector<std::string>{R"({"from":"page"})"});

    // Traffic from server to page: emitEvent sends type event and invokePageHook sends type hook,
    // each with a name and a payload.
    server.emitEvent("appBusyChanged", {{"busy", true}});
    server.invokePageHook("presentUpdatePrompt", {{"kind", "latest"}});
    ASSERT_TRUE(page.waitForMessages(4));
    EXPECT_EQ(page.received[2].dump(), R"({"type":"event","name":"appBusyChanged","payload":{"busy":true}})");
    EXPECT_EQ(page.received[3].dump(),
              R"({"type":"hook","name":"presentUpdatePrompt","payload":{"kind":"latest"}})");
}

TEST_F(BrowserModeServerTest, MalformedMessagesAreIgnoredOrAnsweredWithAnError)
{
    PageClient page(server.port(), server.origin(), cookie());
    ASSERT_TRUE(page.connected());
    // Four messages give three answers. The non-object string gets none, while a call with an id
    // gets a result even when it is malformed.
    page.send("not an object");
    page.send({{"type", "call"}, {"id", 1}});
    page.send({{"type", "call"}, {"id", 2}, {"name", "echo"}, {"args", "notAnArray"}});
    // A call without args runs with an empty array, as its echo result shows.
    page.send({{"type", "call"}, {"id", 3}, {"name", "echo"}});
    ASSERT_TRUE(page.waitForMessages(3));
    EXPECT_EQ(page.received[0].dump(),
              R"({"type":"result","id":1,"ok":false,"error":"a call needs a function name"})");
    // Args that are not an array make the call fail; only the ok flag is checked.
    EXPECT_EQ(page.received[1]["ok"], false);
    EXPECT_EQ(page.received[2].dump(), R"({"type":"result","id":3,"ok":true,"value":[]})");
}

TEST_F(BrowserModeServerTest, ANewPageReplacesTheOldAndOwedAnswersAreDropped)
{
    std::vector<NativeCompletion> owed;
    // This function keeps its completion without answering, so the first page is left owed an
    // answer.
    router.addFunction("slow", [&](const Json&, NativeCompletion done) { owed.push_back(done); });
    std::vector<bool> connections;
    server.setConnectionListener([&](bool connected) { connections.push_back(connected); });

    PageClient first(server.port(), server.origin(), cookie());
    ASSERT_TRUE(first.connected());
    first.send({{"type", "call"}, {"id", 1}, {"name", "slow"}, {"args", Json::array()}});
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return owed.size() == 1; }, 5s));

    // A second connection with the same cookie takes over, and the server closes the first socket.
    PageClient second(server.port(), server.origin(), cookie());
    ASSERT_TRUE(second.connected());
    EXPECT_TRUE(first.waitUntilClosed());
    // Completing the owed call after its page is gone must send nothing to either client.
    owed[0](true);
    second.send({{"type", "call"}, {"id", 2}, {"name", "echo"}, {"args", {2}}});
    ASSERT_TRUE(second.waitForMessages(1));
    // Waiting a little longer gives a stray late answer time to arrive before the messages are
    // counted.
    MessageLoop::pumpFor(50ms);
    ASSERT_EQ(second.received.size(), 1u);
    EXPECT_EQ(second.received[0]["id"], 2);
    EXPECT_TRUE(first.received.empty());
    // The listener saw two connections and no disconnection report between them.
    EXPECT_EQ(connections, (std::vector<bool>{true, true}));
}

TEST_F(BrowserModeServerTest, EventsWithoutAPageAreDroppedNotQueued)
{
    EXPECT_FALSE(server.isPageVisible());
    // With no page connected, both forms of event are dropped rather than held for the next page.
    server.emitEvent("appStateChanged", {{"busy", false}});
    server.emitEventText("appStateChanged", R"({"busy":false})");
    PageClient page(server.port(), server.origin(), cookie());
    ASSERT_TRUE(page.connected());
    server.emitEvent("jobProgress", {{"busy", true}});
    // emitEventText takes the payload as JSON text, and it arrives parsed inside the same event
    // envelope.
    server.emitEventText("appStateChanged", R"({"entries":[{"id":"0"}]})");
    ASSERT_TRUE(page.waitForMessages(2));
    // Extra pumping gives any held earlier event time to show up, which would raise the count to
    // three or more.
    MessageLoop::pumpFor(50ms);
    ASSERT_EQ(page.received.size(), 2u);
    EXPECT_EQ(page.received[0]["name"], "jobProgress");
    EXPECT_EQ(page.received[1].dump(),
              R"({"type":"event","name":"appStateChanged","payload":{"entries":[{"id":"0"}]}})");
}

TEST_F(BrowserModeServerTest, SocketHandshakeNeedsTheRightOrigin)
{
    // Handshakes from a foreign origin, or with no Origin header, get 403 instead of an upgrade.
    PageClient foreign(server.port(), "http://evil.example", cookie());
    EXPECT_FALSE(foreign.connected());
    EXPECT_EQ(foreign.handshakeStatus(), 403u);
    PageClient noOrigin(server.port(), "", cookie());
    EXPECT_FALSE(noOrigin.connected());
    EXPECT_EQ(noOrigin.handshakeStatus(), 403u);
    EXPECT_FALSE(server.pageConnected());
}

TEST(BrowserModeServer, StopsAndStartsAgainAndRefusesBadPorts)
{
    UiResourceProvider pages{{{UiSourceCandidate::Kind::folder, QUORVALE_FIXTURE_PAGE_DIR}}};
    BrowserModeServer server(pages, nullptr);
    // 70000 is above 65535, the largest TCP port, so start reports an error.
    EXPECT_NE(server.start(70000), "");
    ASSERT_EQ(server.start(0), "");
    // A running server refuses a second start.
    EXPECT_NE(server.start(0), "");
    const int port = server.port();
    server.stop();
    BrowserModeServer other(pages, nullptr);
    // After stop, the port can be bound again by another server.
    ASSERT_EQ(other.start(port), "") << "the port is free again after stop()";
    // The stopped server cannot take the port back while the other one holds it.
    EXPECT_NE(server.start(port), "") << "the port is taken";
}
