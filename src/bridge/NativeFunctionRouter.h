#pragma once

#include "BridgeTransport.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvale::bridge
{

// The one answer a native function owes its caller. Copies share the answer: the first call of
// resolve() or fail() answers, later ones are ignored. If the last copy goes away unanswered (the
// handler returned without answering and kept no copy, or dropped its copy later), the caller gets
// an error answer in a later message-loop turn, so every call is answered exactly once.
class NativeCompletion
{
public:
    NativeCompletion(std::string functionName, ReplyFunction reply);

    // Message thread.
    void resolve(Json value) const;
    void fail(std::string error) const;
    // Message thread: whether an answer has been given.
    bool answered() const;

    // Convenience: resolve with `value`.
    void operator()(Json value) const { resolve(std::move(value)); }

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

// The table of native functions the page may call, by name, and the page events the native side
// listens to. Handlers run on the message thread.
class NativeFunctionRouter : public PageInbound
{
public:
    using Handler = std::function<void(const Json& args, NativeCompletion done)>;
    using EventListener = std::function<void(const Json& payload)>;

    // Message thread: registers (or replaces) a function; names keep their first registration order.
    void addFunction(const std::string& name, Handler handler);
    // Message thread: a listener for a page event; several may listen to one name.
    void addEventListener(const std::string& name, EventListener listener);

    bool hasFunction(const std::string& name) const;
    const std::vector<std::string>& functionNames() const { return order; }

    // Message thread. Unknown names, arguments that are not an array (missing ones count as []) and
    // handlers that throw are answered with an error. Exactly one answer per call.
    void call(const std::string& name, const Json& args, ReplyFunction reply) override;
    // Message thread: calls every listener of `name`; events without listeners are ignored.
    void event(const std::string& name, const Json& payload) override;

private:
    std::unordered_map<std::string, Handler> functions;
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<EventListener>> listeners;
};

} // namespace quorvale::bridge
