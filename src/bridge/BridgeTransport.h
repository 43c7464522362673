#pragma once

#include "Json.h"

#include <functional>
#include <string>

namespace quorvale::bridge
{

// The answer to one native call as it travels back to the page.
struct CallAnswer
{
    bool ok = true;
    Json value;        // the result when ok
    std::string error; // why not, when !ok

    static CallAnswer success(Json result) { return {true, std::move(result), {}}; }
    static CallAnswer failure(std::string why) { return {false, nullptr, std::move(why)}; }
};

// Sends one answer back to the page; the transport binds its own call id (WebSocket message id,
// WebKit reply object) into it. Called on the message thread, at most once per call.
using ReplyFunction = std::function<void(const CallAnswer&)>;

// What a transport delivers from the page. Implemented by NativeFunctionRouter; every method runs on
// the message thread.
class PageInbound
{
public:
    virtual ~PageInbound() = default;
    // The page called native function `name` with `args` (a JSON array). `reply` must run exactly
    // once, now or in a later message-loop turn.
    virtual void call(const std::string& name, const Json& args, ReplyFunction reply) = 0;
    // The page sent an event (for example "bridgeReady").
    virtual void event(const std::string& name, const Json& payload) = 0;
};

// How the bridge reaches the page. One implementation per transport: the desktop web view
// (WebKit) and the browser mode's WebSocket. Every method runs on the message thread.
class PageTransport
{
public:
    virtual ~PageTransport() = default;

    // Where calls and events from the page go; null stops delivery. Not owned.
    virtual void setInbound(PageInbound* inbound) = 0;
    // Whether events reach the page now (web view shown; a browser page connected).
    virtual bool isPageVisible() const = 0;
    // Sends an event when the page is visible; otherwise it is dropped, not queued.
    virtual void emitEvent(const std::string& name, const Json& payload) = 0;
    // The same with a payload that is already JSON text: the large state documents are written as
    // text straight away. A transport that sends text overrides it; this one reads the text back.
    virtual void emitEventText(const std::string& name, const std::string& payloadJson)
    {
        emitEvent(name, Json::parse(payloadJson, nullptr, false));
    }
    // Calls the page's global function `hookName` with `payload` if the page defines it. WebKit
    // evaluates pageHookScript(); the WebSocket sends {"type":"hook",…}. Dropped without a page.
    virtual void invokePageHook(const std::string& hookName, const Json& payload) = 0;
};

} // namespace quorvale::bridge
