/*
 * Test fixture that puts a BrowserModeServer in front of the fixture bridge. SetUp serves pages
 * from the fixture folder, hands the server a callback for the bridge's initialisation data,
 * attaches the server as the bridge's transport and starts it; TearDown undoes these steps in
 * reverse order. The static helpers let a test wait on a PageClient for the first message that
 * matches an event name or a call id.
 */
#pragma once

// The bridge behind the browser mode's server, as "quorvale-cli serve" wires it, for tests that reach
// it with real WebSocket clients on this machine.

#include "PageClient.h"
#include "WebAppBridgeFixture.h"
#include "bridge/BrowserModeServer.h"
#include "bridge/UiResourceProvider.h"
#include "model/MessageLoop.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace quorvale::testing
{

class BridgeOverWebSocket : public BridgeFixture
{
protected:
    bridge::UiResourceProvider pages{{{bridge::UiSourceCandidate::Kind::folder, QUORVALE_FIXTURE_PAGE_DIR}}};
    std::unique_ptr<bridge::BrowserModeServer> server;

    void SetUp() override
    {
        BridgeFixture::SetUp();
        ASSERT_TRUE(pages.available());
        server = std::make_unique<bridge::BrowserModeServer>(pages,
                                                             [this] { return bridge->initialisationData(); });
        bridge->attachTransport(server.get());
        ASSERT_EQ(server->start(0), "");
    }

    void TearDown() override
    {
        // The transport is detached before the server is destroyed, so the bridge never keeps a
        // pointer to a freed transport.
        if (bridge)
            bridge->attachTransport(nullptr);
        server.reset();
        BridgeFixture::TearDown();
    }

    std::string cookie() const
    {
        // The cookie name carries the port the server is listening on, and its value is the
        // server's token.
        return "quorvale_session_" + std::to_string(server->port()) + "=" + server->token();
    }

    // The first message the page received that `match` accepts, waiting for it.
    static const bridge::Json* waitFor(PageClient& client,
                                       const std::function<bool(const bridge::Json&)>& match)
    {
        // Points into client.received, or stays null when nothing matches within 20 seconds; the
        // message loop is pumped during the wait so the server can deliver messages.
        const bridge::Json* found = nullptr;
        MessageLoop::pumpUntil(
            [&]
            {
                for (const auto& message : client.received)
                    if (match(message))
                    {
                        found = &message;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(20));
        return found;
    }

    static std::function<bool(const bridge::Json&)> event(const std::string& name)
    {
        return [name](const bridge::Json& m)
        {
            return m.value("type", "") == "event" && m.value("name", "") == name;
        };
    }

    static std::function<bool(const bridge::Json&)> result(int id)
    {
        return [id](const bridge::Json& m)
        {
            return m.value("type", "") == "result" && m.value("id", -1) == id;
        };
    }
};

} // namespace quorvale::testing
