#pragma once

#include "BridgeTransport.h"
#include "Json.h"

#include <string>
#include <string_view>

// The messages between the page API (js/page-api.js) and the native side, shared by both
// transports. Page → native:
//   {"type":"call","id":…,"name":"…","args":[…]}   {"type":"event","name":"…","payload":…}
// Native → page:
//   {"type":"result","id":…,"ok":true,"value":…}   {"type":"result","id":…,"ok":false,"error":"…"}
//   {"type":"event","name":"…","payload":…}        {"type":"hook","name":"…","payload":…}

namespace quorvale::bridge
{

// One page message from its JSON text; anything that is not a JSON object, or is nested more than 64
// levels deep, gives null.
Json parsePageMessage(std::string_view text);

enum class PageMessageKind
{
    call,  // answered through the reply function, exactly once
    event, // the reply function is not used
    other, // ignored
};

// Message thread. Hands a call or an event to `inbound`. A call without a name, or with no inbound
// to take it, is answered with an error at once; "args" defaults to [].
PageMessageKind dispatchPageMessage(PageInbound* inbound, const Json& message, ReplyFunction reply);

// {"type":"result","id":…,"ok":…,"value"|"error":…}
Json resultMessage(const Json& id, const CallAnswer& answer);
// The reply text of a WebKit call: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string replyText(const CallAnswer& answer);

// {"type":"event",…} and {"type":"hook",…}
Json eventMessage(std::string_view name, const Json& payload);
// The text of eventMessage(name, payload) for a payload that is JSON text already.
std::string eventMessageText(std::string_view name, std::string_view payloadJson);
Json hookMessage(std::string_view hookName, const Json& payload);

} // namespace quorvale::bridge
