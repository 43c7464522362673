/*
 * Checks the page message protocol. parsePageMessage turns text into a message, or null when the
 * text is refused. dispatchPageMessage sends calls to the router, answering through the reply
 * callback, sends events to listeners, and classifies everything else as other without a reply.
 * The file also checks the shape of result messages and the nesting limit.
 */
#include "bridge/PageProtocol.h"

#include "bridge/NativeFunctionRouter.h"

#include <gtest/gtest.h>

using namespace quorvale::bridge;

TEST(PageProtocol, CallsAndEventsReachTheInbound)
{
    NativeFunctionRouter router;
    router.addFunction("sum", [](const Json& args, NativeCompletion done)
                       { done(args.at(0).get<int>() + args.at(1).get<int>()); });
    std::vector<std::string> events;
    router.addEventListener("bridgeReady", [&](const Json& payload) { events.push_back(payload.dump()); });
    std::vector<std::string> replies;
    const auto reply = [&](const CallAnswer& answer)
    {
        replies.push_back(replyText(answer));
    };

    EXPECT_EQ(dispatchPageMessage(
                  &router, parsePageMessage(R"({"type":"call","id":1,"name":"sum","args":[2,3]})"), reply),
              PageMessageKind::call);
    // A call with no name still counts as a call and is answered with an error.
    EXPECT_EQ(dispatchPageMessage(&router, parsePageMessage(R"({"type":"call","id":2,"args":[]})"), reply),
              PageMessageKind::call);
    // Without a router, a call is answered as not ready.
    EXPECT_EQ(dispatchPageMessage(nullptr, parsePageMessage(R"({"type":"call","name":"sum"})"), reply),
              PageMessageKind::call);
    // An event without a payload reaches its listeners as null.
    EXPECT_EQ(
        dispatchPageMessage(&router, parsePageMessage(R"({"type":"event","name":"bridgeReady"})"), reply),
        PageMessageKind::event);
    // A result message coming from the page is not dispatched and gets no reply.
    EXPECT_EQ(dispatchPageMessage(&router, parsePageMessage(R"({"type":"result","id":1})"), reply),
              PageMessageKind::other);
    EXPECT_EQ(dispatchPageMessage(&router, parsePageMessage("[1,2]"), reply), PageMessageKind::other);
    // Unparseable text is classified as other rather than throwing.
    EXPECT_EQ(dispatchPageMessage(&router, parsePageMessage("{broken"), reply), PageMessageKind::other);

    // Exactly three replies, one per call message in order; the event and the other messages added
    // none.
    EXPECT_EQ(replies, (std::vector<std::string>{R"({"ok":true,"value":5})",
                                                 R"({"ok":false,"error":"a call needs a function name"})",
                                                 R"({"ok":false,"error":"the native side is not ready"})"}));
    EXPECT_EQ(events, std::vector<std::string>{"null"});
}

TEST(PageProtocol, ResultMessagesEchoTheCallId)
{
    // The call id is echoed as given, whether it is a string or a number.
    EXPECT_EQ(resultMessage("a-1", CallAnswer::success({{"x", 1}})).dump(),
              R"({"type":"result","id":"a-1","ok":true,"value":{"x":1}})");
    EXPECT_EQ(resultMessage(9, CallAnswer::failure("no")).dump(),
              R"({"type":"result","id":9,"ok":false,"error":"no"})");
    EXPECT_EQ(replyText(CallAnswer::success(nullptr)), R"({"ok":true,"value":null})");
}

TEST(PageProtocol, MessagesNestedBeyondSixtyFourLevelsAreRefused)
{
    const auto withPayloadDepth = [](int depth)
    {
        return R"({"type":"event","name":"x","payload":)" +
               std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']') + "}";
    };
    // The message object itself is the first level.
    EXPECT_TRUE(parsePageMessage(withPayloadDepth(63)).is_object());
    // 64 brackets make 65 levels, which is refused as null.
    EXPECT_TRUE(parsePageMessage(withPayloadDepth(64)).is_null());
    // Very deep input is refused in the same way.
    EXPECT_TRUE(parsePageMessage(withPayloadDepth(1000000)).is_null());
}
