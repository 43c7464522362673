// The bridge behind the browser mode's server, reached by a real WebSocket client on this machine, as
// "quorvale-cli serve" wires it.

#include "BridgeOverWebSocket.h"
#include "model/MessageLoop.h"

#include <glib.h>
#include <gtest/gtest.h>

using namespace quorvale;
using namespace quorvale::testing;
using bridge::Json;

namespace
{
// The WebSocket clients of these tests (libsoup sessions) ask GLib's proxy resolver about every
// address; the desktop's resolvers start threads inside GLib and the proxy library (dconf, D-Bus,
// libproxy) that outlive the tests and that ThreadSanitizer, seeing those libraries uninstrumented,
// reports races between. The clients only talk to 127.0.0.1, so the resolver that answers "direct"
// at once does. Chosen before main(), while the process has one thread, for the whole test program;
// a resolver chosen by the caller is kept.
const bool kDirectConnections = g_setenv("GIO_USE_PROXY_RESOLVER", "dummy", FALSE) != FALSE;

} // namespace

TEST_F(BridgeOverWebSocket, APageGetsItsStateCallsFunctionsAndHearsAboutUnknownOnes)
{
    setEntries({entry("/a/one.wav")});
    PageClient client(server->port(), server->origin(), cookie());
    ASSERT_TRUE(client.connected()) << client.handshakeStatus();

    client.send({{"type", "event"}, {"name", "bridgeReady"}});
    const auto* state = waitFor(client, event("appStateChanged"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ((*state)["payload"]["hasBatch"], true);
    EXPECT_TRUE((*state)["payload"]["entries"][0].contains("waveformPeaks64"));

    client.send({{"type", "call"}, {"id", 1}, {"name", "getAppState"}, {"args", {true}}});
    const auto* light = waitFor(client, result(1));
    ASSERT_NE(light, nullptr);
    EXPECT_EQ((*light)["ok"], true);
    ASSERT_TRUE((*light)["value"].is_string()) << "JSON text, parsed by the page";
    const auto document = Json::parse((*light)["value"].get<std::string>());
    EXPECT_EQ(document.size(), 3u);
    EXPECT_EQ(document["busy"], false);
    EXPECT_EQ(document["hasBatch"], true);
    EXPECT_EQ(document["statusText"], "1 个文件，已分析 1，警告 0，完成 0");

    client.send({{"type", "call"}, {"id", 2}, {"name", "noSuchFunction"}, {"args", Json::array()}});
    const auto* unknown = waitFor(client, result(2));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ((*unknown)["ok"], false);
    EXPECT_NE((*unknown)["error"].get<std::string>().find("noSuchFunction"), std::string::npos);

    // A setting changed through the socket comes back as a push.
    client.received.clear();
    client.send({{"type", "call"}, {"id", 3}, {"name", "setGainMode"}, {"args", {"group"}}});
    ASSERT_NE(waitFor(client, result(3)), nullptr);
    const auto* pushed = waitFor(client, event("appStateChanged"));
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ((*pushed)["payload"]["settings"]["gainMode"], "group");
}
