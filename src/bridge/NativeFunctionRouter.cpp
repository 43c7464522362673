#include "NativeFunctionRouter.h"

#include "model/MessageLoop.h"
#include "model/Text.h"

#include <exception>

namespace quorvale::bridge
{
namespace
{
// A name as error texts quote it: a page that sends a name of megabytes hears about it in a line.
std::string quoted(const std::string& name)
{
    constexpr std::size_t kShown = 64;
    if (text::codePointCount(name) <= kShown)
        return "\"" + name + "\"";
    return "\"" + text::firstCodePoints(name, kShown) + "…\"";
}
} // namespace

struct NativeCompletion::Shared
{
    std::string functionName;
    ReplyFunction reply;
    bool done = false;

    void answer(const CallAnswer& result)
    {
        if (done)
            return;
        done = true;
        if (reply)
            reply(result);
    }

    ~Shared()
    {
        if (done || !reply)
            return;
        // The last copy may be dropped anywhere (even on another thread); answer on the message thread.
        MessageLoop::post(
            [reply = std::move(reply), name = std::move(functionName)]
            { reply(CallAnswer::failure("native function \"" + name + "\" finished without an answer")); });
    }
};

NativeCompletion::NativeCompletion(std::string functionName, ReplyFunction reply)
    : shared(std::make_shared<Shared>())
{
    shared->functionName = std::move(functionName);
    shared->reply = std::move(reply);
}

void NativeCompletion::resolve(Json value) const
{
    shared->answer(CallAnswer::success(std::move(value)));
}

void NativeCompletion::fail(std::string error) const
{
    shared->answer(CallAnswer::failure(std::move(error)));
}

bool NativeCompletion::answered() const
{
    return shared->done;
}

void NativeFunctionRouter::addFunction(const std::string& name, Handler handler)
{
    if (functions.find(name) == functions.end())
        order.push_back(name);
    functions[name] = std::move(handler);
}

void NativeFunctionRouter::addEventListener(const std::string& name, EventListener listener)
{
    listeners[name].push_back(std::move(listener));
}

bool NativeFunctionRouter::hasFunction(const std::string& name) const
{
    return functions.find(name) != functions.end();
}

void NativeFunctionRouter::call(const std::string& name, const Json& args, ReplyFunction reply)
{
    NativeCompletion completion(name, std::move(reply));
    const auto it = functions.find(name);
    if (it == functions.end() || !it->second)
    {
        completion.fail("unknown native function " + quoted(name));
        return;
    }
    if (!args.is_null() && !args.is_array())
    {
        completion.fail("arguments of " + quoted(name) + " must be an array");
        return;
    }
    const Json arguments = args.is_null() ? Json::array() : args;
    // Nothing may escape towards the page; a handler that throws is answered with the reason.
    try
    {
        it->second(arguments, completion);
    }
    catch (const std::exception& error)
    {
        completion.fail("native function \"" + name + "\" failed: " + error.what());
    }
    catch (...)
    {
        completion.fail("native function \"" + name + "\" failed");
    }
}

void NativeFunctionRouter::event(const std::string& name, const Json& payload)
{
    const auto it = listeners.find(name);
    if (it == listeners.end())
        return;
    // A listener may add listeners; walk a copy.
    const auto current = it->second;
    for (const auto& listener : current)
    {
        try
        {
            if (listener)
                listener(payload);
        }
        catch (...)
        {
            // An event has no one to answer; a failing listener must not stop the others.
        }
    }
}

} // namespace quorvale::bridge
