/*
 * Tests the router's rule that each call gets exactly one answer through its ReplyFunction. The
 * first answer wins. Unknown names and non-array arguments fail. Handlers that throw, or that drop
 * every copy of their NativeCompletion without answering, get an error. Kept completions may
 * answer later, even when the last copy dies on another thread. The file also checks that event
 * listeners run in registration order past one that throws, and that registering a name again
 * replaces its handler in place.
 */
#include "bridge/NativeFunctionRouter.h"

#include "model/MessageLoop.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace quorvale;
using namespace quorvale::bridge;
using namespace std::chrono_literals;

namespace
{
// Every answer the "page" received, as text, in order.
struct Answers
{
    // Holds each answer in arrival order, as "ok:" plus the dumped value, or "error:" plus the
    // message.
    std::vector<std::string> received;
    ReplyFunction reply()
    {
        // The reply captures this, so the Answers object must outlive every call it is handed to.
        return [this](const CallAnswer& answer)
        {
            received.push_back(answer.ok ? "ok:" + answer.value.dump() : "error:" + answer.error);
        };
    }
};
} // namespace

TEST(NativeFunctionRouter, AnswersOnceEvenWhenTheHandlerAnswersTwice)
{
    NativeFunctionRouter router;
    router.addFunction("twice",
                       [](const Json& args, NativeCompletion done)
                       {
                           done(args.size());
                           done("again");
                           done.fail("too late");
                       });
    Answers answers;
    router.call("twice", Json::array({1, 2, 3}), answers.reply());
    // Pumping gives any answer posted later a chance to arrive; the second and third answers must
    // still be dropped.
    MessageLoop::pumpFor(20ms);
    EXPECT_EQ(answers.received, std::vector<std::string>{"ok:3"});
}

TEST(NativeFunctionRouter, UnknownNamesAndBadArgumentsAreAnsweredWithAnError)
{
    NativeFunctionRouter router;
    router.addFunction("count", [](const Json& args, NativeCompletion done) { done(args.size()); });
    Answers answers;
    router.call("nope", Json::array(), answers.reply());
    // An object as arguments is refused, but a default Json (null) on the next line is treated as
    // an empty list, giving "ok:0". All three answers arrive during call itself, since nothing is
    // pumped before the check.
    router.call("count", Json::object({{"a", 1}}), answers.reply());
    router.call("count", Json(), answers.reply());
    EXPECT_EQ(answers.received,
              (std::vector<std::string>{"error:unknown native function \"nope\"",
                                        "error:arguments of \"count\" must be an array", "ok:0"}));
}

TEST(NativeFunctionRouter, AHandlerThatForgetsToAnswerStillGetsOneAnswer)
{
    NativeFunctionRouter router;
    router.addFunction("forgets", [](const Json&, NativeCompletion) {});
    Answers answers;
    router.call("forgets", Json::array(), answers.reply());
    // The error for a missing answer can arrive later through the loop, so wait up to 2 s. Then
    // pump another 20 ms so a duplicate answer would show up.
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !answers.received.empty(); }, 2s));
    MessageLoop::pumpFor(20ms);
    EXPECT_EQ(answers.received,
              std::vector<std::string>{"error:native function \"forgets\" finished without an answer"});
}

TEST(NativeFunctionRouter, KeptCompletionsAnswerLaterOrWhenDropped)
{
    NativeFunctionRouter router;
    std::vector<NativeCompletion> kept;
    // Copying done into kept means the handler's own copy ends without answering; no answer goes
    // out while a kept copy lives.
    router.addFunction("later", [&](const Json&, NativeCompletion done) { kept.push_back(done); });
    Answers answers;
    router.call("later", Json::array(), answers.reply());
    router.call("later", Json::array(), answers.reply());
    MessageLoop::pumpFor(20ms);
    EXPECT_TRUE(answers.received.empty()) << "a kept completion is not answered for the handler";

    // Answering through a kept copy sends "ok:true" and marks that completion as answered.
    kept[0](true);
    EXPECT_TRUE(kept[0].answered());
    // The second one is dropped on another thread; the answer still comes on the message thread.
    std::thread([completion = std::move(kept[1])]() mutable { completion = NativeCompletion("x", nullptr); })
        .join();
    // This releases the first completion, which has already answered, so it must not add a second
    // answer.
    kept.clear();
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return answers.received.size() == 2; }, 2s));
    EXPECT_EQ(
        answers.received,
        (std::vector<std::string>{"ok:true", "error:native function \"later\" finished without an answer"}));
}

TEST(NativeFunctionRouter, ThrowingHandlersAreAnsweredWithTheReason)
{
    NativeFunctionRouter router;
    // at(5) on an empty array throws, and the reason follows the "failed: " prefix.
    router.addFunction("throws", [](const Json& args, NativeCompletion) { (void)args.at(5).get<int>(); });
    router.addFunction("answersThenThrows",
                       [](const Json&, NativeCompletion done)
                       {
                           done(1);
                           // A throw after an answer adds nothing; the test expects only "ok:1".
                           throw std::runtime_error("after");
                       });
    Answers answers;
    router.call("throws", Json::array(), answers.reply());
    router.call("answersThenThrows", Json::array(), answers.reply());
    MessageLoop::pumpFor(20ms);
    ASSERT_EQ(answers.received.size(), 2u);
    EXPECT_EQ(answers.received[0].rfind("error:native function \"throws\" failed: ", 0), 0u)
        << answers.received[0];
    EXPECT_EQ(answers.received[1], "ok:1");
}

TEST(NativeFunctionRouter, EventsReachEveryListenerInOrder)
{
    NativeFunctionRouter router;
    std::vector<std::string> heard;
    router.addEventListener("bridgeReady",
                            [&](const Json& payload) { heard.push_back("a:" + payload.dump()); });
    // The throwing listener is skipped, and the third listener still runs after it.
    router.addEventListener("bridgeReady", [&](const Json&) { throw std::runtime_error("x"); });
    router.addEventListener("bridgeReady", [&](const Json&) { heard.push_back("c"); });
    router.event("bridgeReady", Json::object({{"v", 1}}));
    // An event with no listener is ignored.
    router.event("unheard", Json());
    EXPECT_EQ(heard, (std::vector<std::string>{"a:{\"v\":1}", "c"}));
}

TEST(NativeFunctionRouter, FunctionsKeepTheirRegistrationOrder)
{
    NativeFunctionRouter router;
    router.addFunction("getAppState", [](const Json&, NativeCompletion done) { done(1); });
    router.addFunction("importPaths", [](const Json&, NativeCompletion done) { done(1); });
    // The handler is replaced, but "getAppState" keeps its first position in functionNames.
    router.addFunction("getAppState", [](const Json&, NativeCompletion done) { done(2); });
    EXPECT_EQ(router.functionNames(), (std::vector<std::string>{"getAppState", "importPaths"}));
    EXPECT_TRUE(router.hasFunction("importPaths"));
    Answers answers;
    router.call("getAppState", Json::array(), answers.reply());
    // The answer arrives without pumping and comes from the replacing handler.
    EXPECT_EQ(answers.received, std::vector<std::string>{"ok:2"});
}
