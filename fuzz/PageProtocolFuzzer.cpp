// Messages from the page (JSON text over WebKit's message handler or the browser mode's WebSocket):
// parsed, dispatched through a function table, their arguments read the way native functions read
// them, and the answers written back as text the page can parse.
#include "FuzzSupport.h"
#include "bridge/NativeArguments.h"
#include "bridge/NativeFunctionRouter.h"
#include "bridge/PageProtocol.h"

#include <cmath>
#include <stdexcept>
#include <string_view>

namespace
{
using namespace quorvale::bridge;
using quorvale::fuzzing::require;

// Every way a native function reads its arguments, at every position and one past the end.
Json readEveryArgument(const Json& args)
{
    const NativeArguments arguments(args);
    Json read = Json::array();
    for (std::size_t i = 0; i <= arguments.size(); ++i)
    {
        Json entry = Json::array();
        entry.push_back(arguments.string(i, "fallback"));
        const double number = arguments.number(i, -1.5);
        entry.push_back(std::isfinite(number) ? Json(number) : Json(nullptr));
        entry.push_back(arguments.boolean(i, true));
        entry.push_back(arguments.index(i, -7));
        entry.push_back(arguments.at(i));
        read.push_back(std::move(entry));
    }
    return read;
}

NativeFunctionRouter& router()
{
    static NativeFunctionRouter table = []
    {
        NativeFunctionRouter r;
        r.addFunction("read", [](const Json& args, NativeCompletion done) { done(readEveryArgument(args)); });
        r.addFunction("fail", [](const Json& args, NativeCompletion done)
                      { done.fail(NativeArguments(args).string(0)); });
        r.addFunction("throw", [](const Json& args, NativeCompletion)
                      { throw std::runtime_error(NativeArguments(args).string(0)); });
        r.addEventListener("bridgeReady", [](const Json& payload) { (void)toJsonText(payload); });
        return r;
    }();
    return table;
}

// What goes back to the page must be JSON the page can read.
void checkAnswerText(const Json& id, const CallAnswer& answer)
{
    const auto text = toJsonText(resultMessage(id, answer));
    require(parsePageMessage(text).is_object(), "a result message reads back as an object");
    require(!parsePageMessage(replyText(answer)).is_null(), "a reply reads back as an object");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const Json message = parsePageMessage(input);
    require(message.is_null() || message.is_object(), "a page message is an object or nothing");

    int answers = 0;
    const Json id = message.is_object() && message.contains("id") ? message["id"] : Json(nullptr);
    const auto kind = dispatchPageMessage(&router(), message,
                                          [&](const CallAnswer& answer)
                                          {
                                              ++answers;
                                              checkAnswerText(id, answer);
                                          });
    require(kind == PageMessageKind::call ? answers == 1 : answers == 0, "a call is answered exactly once");

    // The page may send any value anywhere, arguments that are not an array included.
    if (message.is_object())
    {
        (void)toJsonText(readEveryArgument(message.value("args", Json())));
        (void)toScriptSafeJson(message);
    }
    int unready = 0;
    dispatchPageMessage(nullptr, message, [&](const CallAnswer&) { ++unready; });
    require(unready == (kind == PageMessageKind::call ? 1 : 0), "a call without a native side is refused");
    return 0;
}
