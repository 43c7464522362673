#pragma once

#include "BridgeTransport.h"
#include "UiResourceProvider.h"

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
    void invokePageHook(const std::string& hookName, const Json& payload) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace quorvale::bridge
