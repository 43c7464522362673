/*
 * Turns page text into a message object, routes page calls and events to the native side, and
 * builds the result, event and hook messages sent back. Parsing refuses deep nesting first, and
 * dispatch then reads only the string fields it needs. Most builders return objects for the caller
 * to serialise, while replyText and eventMessageText return text directly.
 */
#include "PageProtocol.h"

#include "JsonWriter.h"

namespace quorvale::bridge
{
namespace
{
// Copying or writing a JSON value recurses once per level of nesting, so a message nested a hundred
// thousand levels deep would exhaust the stack long after parsing (which does not recurse) took it.
// A page nests a few levels; anything deeper is refused while it is parsed, before it is built.
constexpr int kMaxNesting = 64;

// A missing or non-string member reads as "". A non-string "type" therefore falls to other, and a
// non-string name counts as empty.
std::string stringField(const Json& message, const char* key)
{
    const auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Copies the member whenever it is present, even if it is null; the fallback applies only to a
// missing key.
Json field(const Json& message, const char* key, Json fallback)
{
    const auto it = message.find(key);
    return it != message.end() ? *it : fallback;
}
} // namespace

Json parsePageMessage(std::string_view text)
{
    bool tooDeep = false;
    // The parser reports each event with its depth, and returning false drops what is being built.
    // Once a container opens at depth kMaxNesting, tooDeep stays set and every later callback
    // returns false.
    const auto limitNesting = [&tooDeep](int depth, Json::parse_event_t event, Json&)
    {
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth >= kMaxNesting)
            tooDeep = true;
        return !tooDeep;
    };
    // Passing false asks for a discarded value instead of an exception on malformed text, so bad
    // input also ends as null below.
    Json message = Json::parse(text, limitNesting, false);
    // tooDeep is checked on its own because a refused inner container need not leave the whole
    // result discarded.
    if (tooDeep || message.is_discarded() || !message.is_object())
        return nullptr;
    return message;
}

PageMessageKind dispatchPageMessage(PageInbound* inbound, const Json& message, ReplyFunction reply)
{
    if (!message.is_object())
        return PageMessageKind::other;
    const std::string type = stringField(message, "type");
    if (type == "event")
    {
        // An event counts as an event even with no inbound to take it, and its payload is null
        // when the key is absent.
        if (inbound != nullptr)
            inbound->event(stringField(message, "name"), field(message, "payload", nullptr));
        return PageMessageKind::event;
    }
    if (type != "call")
        return PageMessageKind::other;
    const std::string name = stringField(message, "name");
    // Every branch either calls reply or hands it on, so a call always gets its one answer. The id
    // is not read here, so a call without one still reaches the handler.
    if (inbound == nullptr)
        reply(CallAnswer::failure("the native side is not ready"));
    else if (name.empty())
        reply(CallAnswer::failure("a call needs a function name"));
    else
        inbound->call(name, field(message, "args", Json::array()), std::move(reply));
    return PageMessageKind::call;
}

// The id is copied back unchanged, whatever its JSON type, and exactly one of "value" or "error"
// is set according to ok.
Json resultMessage(const Json& id, const CallAnswer& answer)
{
    Json result = Json::object();
    result["type"] = "result";
    result["id"] = id;
    result["ok"] = answer.ok;
    if (answer.ok)
        result["value"] = answer.value;
    else
        result["error"] = answer.error;
    return result;
}

// Has the same shape as resultMessage but without type and id, and is serialised here instead of
// returned as a tree.
std::string replyText(const CallAnswer& answer)
{
    Json reply = Json::object();
    reply["ok"] = answer.ok;
    if (answer.ok)
        reply["value"] = answer.value;
    else
        reply["error"] = answer.error;
    return toJsonText(reply);
}

Json eventMessage(std::string_view name, const Json& payload)
{
    Json message = Json::object();
    message["type"] = "event";
    message["name"] = name;
    message["payload"] = payload;
    return message;
}

// Writes the text through JsonWriter instead of parsing the payload into a tree. The payload text
// is inserted as it stands, so it must already be one JSON value. The reserve covers the payload,
// the name and roughly forty bytes of fixed keys and punctuation.
std::string eventMessageText(std::string_view name, std::string_view payloadJson)
{
    std::string text;
    text.reserve(payloadJson.size() + name.size() + 40);
    JsonWriter w(text);
    w.beginObject();
    w.key("type");
    w.string("event");
    w.key("name");
    w.string(name);
    w.key("payload");
    w.raw(payloadJson);
    w.endObject();
    return text;
}

// Has the same shape as eventMessage except for its "hook" type.
Json hookMessage(std::string_view hookName, const Json& payload)
{
    Json message = Json::object();
    message["type"] = "hook";
    message["name"] = hookName;
    message["payload"] = payload;
    return message;
}

} // namespace quorvale::bridge
