#pragma once

#include "BridgeTransport.h"
#include "UiResourceProvider.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quorvale::bridge
{

// Browser mode: serves the page and the bridge to a browser on this machine over HTTP and one
// WebSocket, bound to 127.0.0.1 only, on the default GLib main context (the message thread).
//
// Every request needs the session token: in the URL (?token=…) on the first page load, then in an
// HttpOnly, SameSite=Strict cookie the server sets. The Host header must be exactly
// "127.0.0.1:<port>", and an Origin header, when present (always required for the WebSocket), must be
// "http://127.0.0.1:<port>". Anything else is answered 403. index.html gets the bridge scripts as
// <script src> files first in its <head>; every response carries a strict Content-Security-Policy.
//
// WebSocket messages (JSON text), page → native:
//   {"type":"call","id":…,"name":"…","args":[…]}   {"type":"event","name":"…","payload":…}
// native → page:
//   {"type":"result","id":…,"ok":true,"value":…}   {"type":"result","id":…,"ok":false,"error":"…"}
//   {"type":"event","name":"…","payload":…}        {"type":"hook","name":"…","payload":…}
// One page connection at a time: a new connection replaces (closes) the previous one, and answers
// still owed to the old page are dropped. The server prints nothing.
//
// Limits, so that no page can make this process hold memory without bound:
// - Incoming: a message may be at most kMaxIncomingMessageBytes long. A longer frame ends the
//   connection (close code 1009, "message too big"); the page then has to load again, which gets it
//   the whole state afresh. Text frames must be UTF-8 and binary frames are ignored.
// - Outgoing: what waits to be sent to the page (queued here and in the kernel, not yet acknowledged
//   by the page's side) may not grow past kMaxOutgoingBacklogBytes. A page that falls that far
//   behind is closed, not sent fewer messages: dropping events or answers would leave it showing a
//   state the native side no longer has, while a closed page says so and reloads to a whole state.
class BrowserModeServer : public PageTransport
{
public:
    // Message thread. `initialisationData` is asked for each page load (see buildInitialisationData).
    BrowserModeServer(const UiResourceProvider& pages, std::function<Json()> initialisationData);
    // Message thread. Closes the page connection and stops listening.
    ~BrowserModeServer() override;
    BrowserModeServer(const BrowserModeServer&) = delete;
    BrowserModeServer& operator=(const BrowserModeServer&) = delete;

    // Message thread. Listens on 127.0.0.1:`port` (0: any free port). Answers an empty string, or
    // why it could not listen.
    std::string start(int port = 0);
    // Message thread. Closes the page connection and stops listening; start() may be called again.
    void stop();

    // Any thread, after start(): the port, "http://127.0.0.1:<port>", and the address to open
    // ("http://127.0.0.1:<port>/?token=<token>").
    int port() const;
    std::string origin() const;
    std::string url() const;
    const std::string& token() const;

    // Message thread: a page is connected over the WebSocket.
    bool pageConnected() const;
    // Message thread: told whenever a page connects or its connection ends.
    void setConnectionListener(std::function<void(bool connected)> listener);

    // PageTransport (message thread). The page is visible while it is connected.
    void setInbound(PageInbound* inbound) override;
    bool isPageVisible() const override;
    void emitEvent(const std::string& name, const Json& payload) override;
    void emitEventText(const std::string& name, const std::string& payloadJson) override;
    void invokePageHook(const std::string& hookName, const Json& payload) override;

    // A page's messages are calls with settings, paths typed into its path field and feedback text:
    // a few kilobytes. 1 MiB leaves room for thousands of pasted paths and keeps what one message
    // costs to parse (the tree is several times the text) small.
    static constexpr std::size_t kMaxIncomingMessageBytes = 1024 * 1024;
    // The full state document of a 10,000-entry batch with its waveforms is about 17 MB; a page that
    // keeps up reads it in a fraction of a second. 64 MiB waiting (plus the message being added) is
    // several such documents: only a page that stopped reading gets there.
    static constexpr std::size_t kMaxOutgoingBacklogBytes = 64 * 1024 * 1024;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace quorvale::bridge
