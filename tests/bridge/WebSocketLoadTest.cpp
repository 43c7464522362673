// The page connection under load, over the real WebSocket of the browser mode: bursts of calls,
// frames no page should send, a page that stops reading, and a page that comes back after its
// connection dropped.

#include "BridgeOverWebSocket.h"
#include "RawPageSocket.h"
#include "model/MessageLoop.h"
#include "support/MemoryProbe.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace quorvale;
using namespace quorvale::testing;
using namespace std::chrono_literals;
using bridge::Json;

namespace
{
constexpr int kBurst = 10000;

// Every fourth call answers in a later message-loop turn ("previewProcess" is deferred); the others
// answer at once.
bool isDeferred(int id)
{
    return id % 4 == 0;
}

Json burstCall(int id)
{
    if (isDeferred(id))
        return {{"type", "call"}, {"id", id}, {"name", "previewProcess"}, {"args", Json::array()}};
    return {{"type", "call"}, {"id", id}, {"name", "getAppState"}, {"args", {true}}};
}

bool isResult(const Json& m)
{
    return m.is_object() && m.value("type", "") == "result";
}

std::size_t resultCount(const PageClient& client)
{
    return static_cast<std::size_t>(std::count_if(client.received.begin(), client.received.end(), isResult));
}

// `count` analysed entries with full waveforms: about 1.7 kB each in a document.
std::vector<FileEntry> analysedEntries(int count)
{
    std::vector<FileEntry> list;
    for (int i = 0; i < count; ++i)
    {
        FileEntry e;
        e.file = "/music/session/take " + std::to_string(i) + ".wav";
        e.relativePath = "take " + std::to_string(i) + ".wav";
        e.status = EntryStatus::analyzed;
        e.measuredLevelDb = -20.0 - (i % 10);
        e.waveformPeaks.assign(512, 0.25f + 0.5f * static_cast<float>(i % 3) / 3.0f);
        list.push_back(std::move(e));
    }
    return list;
}
} // namespace

TEST_F(BridgeOverWebSocket, ABurstOfCallsIsAnsweredOnceEachAsTheyFinishWithNoGrowthAfterwards)
{
    PageClient client(server->port(), server->origin(), cookie());
    ASSERT_TRUE(client.connected()) << client.handshakeStatus();

    struct Figures
    {
        double ms = 0.0;
        std::size_t heap = 0;
        std::size_t resident = 0;
    };
    const auto burst = [&](int firstId)
    {
        client.received.clear();
        const double start = highResolutionMs();
        for (int id = firstId; id < firstId + kBurst; ++id)
            client.send(burstCall(id));
        const bool all = MessageLoop::pumpUntil([&] { return resultCount(client) >= kBurst; }, 120s);
        Figures f;
        f.ms = highResolutionMs() - start;
        EXPECT_TRUE(all) << resultCount(client) << " of " << kBurst << " calls answered";
        // A second answer to any call would arrive in one of the next turns.
        MessageLoop::pumpFor(100ms);

        std::map<int, int> answers;
        std::vector<int> atOnce, later;
        for (const auto& m : client.received)
        {
            if (!isResult(m))
                continue;
            const int id = m.value("id", -1);
            ++answers[id];
            EXPECT_EQ(m["ok"], true) << m.dump();
            (isDeferred(id) ? later : atOnce).push_back(id);
        }
        EXPECT_EQ(answers.size(), static_cast<std::size_t>(kBurst));
        EXPECT_EQ(answers.begin()->first, firstId);
        EXPECT_EQ(answers.rbegin()->first, firstId + kBurst - 1);
        EXPECT_TRUE(std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.second == 1; }))
            << "every call is answered exactly once";
        // Answers leave as the calls finish: calls of one kind finish in the order they came.
        EXPECT_TRUE(std::is_sorted(atOnce.begin(), atOnce.end()));
        EXPECT_TRUE(std::is_sorted(later.begin(), later.end()));

        client.received.clear();
        client.received.shrink_to_fit();
        MessageLoop::pumpFor(50ms);
        f.heap = heapBytesInUse();
        f.resident = residentBytes();
        return f;
    };

    const auto first = burst(1);
    const auto second = burst(1 + kBurst);
    const auto third = burst(1 + 2 * kBurst);
    const auto growth = [](std::size_t before, std::size_t after)
    {
        return static_cast<long long>(after) - static_cast<long long>(before);
    };
    RecordProperty("burstMs", std::to_string(static_cast<int>(first.ms)) + ", " +
                                  std::to_string(static_cast<int>(second.ms)) + ", " +
                                  std::to_string(static_cast<int>(third.ms)));
    RecordProperty("heapGrowthBytes", std::to_string(growth(first.heap, second.heap)) + ", " +
                                          std::to_string(growth(second.heap, third.heap)));
    RecordProperty("residentGrowthBytes", std::to_string(growth(first.resident, second.resident)) + ", " +
                                              std::to_string(growth(second.resident, third.resident)));
    // Anything kept per call (the smallest heap block is 32 bytes) would add at least 320 kB per
    // burst; what the first burst sized (buffers, queues) is reused by the next ones.
    EXPECT_LT(growth(first.heap, second.heap), kBurst * 16);
    EXPECT_LT(growth(second.heap, third.heap), kBurst * 16);
}

namespace
{
// What one frame no page should send leads to: an error answer for the call it names, or nothing.
struct MalformedCase
{
    const char* what;
    std::string frame;
    int answeredId;            // the id of the error answer expected, 0 for none
    const char* errorContains; // part of that answer's error text
};

std::string nested(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}
} // namespace

TEST_F(BridgeOverWebSocket, FramesNoPageShouldSendAreAnsweredOrDroppedAndTheConnectionLivesOn)
{
    const std::string big(512 * 1024, 'x');
    const std::vector<MalformedCase> cases = {
        {"not JSON", "{{{ not json", 0, ""},
        {"JSON that is not an object", "[1,2,3]", 0, ""},
        {"a bare string", R"("call")", 0, ""},
        {"an unknown message type", R"({"type":"shout","id":5,"name":"getAppState"})", 0, ""},
        {"a name that is a number", R"({"type":"call","id":11,"name":5})", 11, "function name"},
        {"no name", R"({"type":"call","id":12})", 12, "function name"},
        {"arguments that are no array",
         R"({"type":"call","id":13,"name":"getAppState","args":{"light":true}})", 13, "must be an array"},
        {"a lone surrogate escape", R"({"type":"call","id":14,"name":"getAppState","args":["\ud800"]})", 0,
         ""},
        {"a name of half a megabyte", R"({"type":"call","id":15,"name":")" + big + R"("})", 15,
         "unknown native function"},
        {"ids nested a hundred thousand deep",
         R"({"type":"call","id":)" + nested(100000) + R"(,"name":"getAppState"})", 0, ""},
        {"arguments nested a hundred thousand deep",
         R"({"type":"call","id":16,"name":"importPaths","args":)" + nested(100000) + "}", 0, ""},
    };

    PageClient client(server->port(), server->origin(), cookie());
    ASSERT_TRUE(client.connected());
    int probe = 1000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        client.received.clear();
        client.sendText(c.frame);
        // A call made after the frame is answered, so the frame has been dealt with by then.
        ++probe;
        client.send({{"type", "call"}, {"id", probe}, {"name", "getAppState"}, {"args", {true}}});
        ASSERT_NE(waitFor(client, result(probe)), nullptr) << "the connection still answers";
        MessageLoop::pumpFor(20ms);
        std::vector<Json> others;
        for (const auto& m : client.received)
            if (isResult(m) && m.value("id", -1) != probe)
                others.push_back(m);
        if (c.answeredId == 0)
        {
            EXPECT_TRUE(others.empty()) << others.front().dump().substr(0, 200);
            continue;
        }
        ASSERT_EQ(others.size(), 1u);
        EXPECT_EQ(others[0]["id"], c.answeredId);
        EXPECT_EQ(others[0]["ok"], false);
        const auto error = others[0].value("error", "");
        EXPECT_NE(error.find(c.errorContains), std::string::npos) << error.substr(0, 200);
        EXPECT_LT(error.size(), 300u) << "an error names what it refused without repeating all of it";
    }

    // Arguments of the wrong kinds and sizes reach the functions, which answer and change nothing.
    client.received.clear();
    client.send({{"type", "call"}, {"id", 1}, {"name", "importPaths"}, {"args", {Json{{"path", big}}}}});
    client.send({{"type", "call"}, {"id", 2}, {"name", "importPaths"}, {"args", {"/no/such/" + big}}});
    client.send({{"type", "call"}, {"id", 3}, {"name", "setEntryOffset"}, {"args", {Json::array(), big}}});
    client.sendBinary(std::string("\x00\x01\x02 binary", 10));
    client.send({{"type", "event"}, {"name", "bridgeReady"}, {"payload", big}});
    for (int id = 1; id <= 3; ++id)
    {
        const auto* answer = waitFor(client, result(id));
        ASSERT_NE(answer, nullptr) << id;
        EXPECT_EQ((*answer)["ok"], true) << id;
    }
    ASSERT_TRUE(waitUntilIdle());
    const auto* state = waitFor(client, event("appStateChanged"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ((*state)["payload"]["hasBatch"], false);
    EXPECT_TRUE(client.connected());
}

namespace
{
// A frame or a message over the server's limit for incoming messages, or text that is not UTF-8:
// the connection is closed, the server carries on, and the next page gets the whole state.
struct ClosingCase
{
    const char* what;
    std::function<void(RawPageSocket&)> send;
};
} // namespace

TEST_F(BridgeOverWebSocket, AMessageOverTheLimitOrNotUtf8EndsItsConnectionAndTheNextPageGetsTheWholeState)
{
    setEntries({entry("/a/one.wav"), entry("/a/two.wav")});
    const std::size_t limit = bridge::BrowserModeServer::kMaxIncomingMessageBytes;
    const std::string call = R"({"type":"call","id":1,"name":"sendFeedback","args":[")";
    const std::vector<ClosingCase> cases = {
        {"sixteen megabytes in one frame",
         [&](RawPageSocket& s)
         {
             s.sendFrame(RawPageSocket::text, call + std::string(16u << 20, 'x') + "\"]}");
         }},
        {"one byte over the limit",
         [&](RawPageSocket& s)
         {
             s.sendFrame(RawPageSocket::text, call + std::string(limit, 'x') + "\"]}");
         }},
        {"text that is not UTF-8",
         [](RawPageSocket& s)
         {
             s.sendFrame(RawPageSocket::text, "{\"type\":\"\xff\xfe\"}");
         }},
        {"a message over the limit split into frames under it",
         [&](RawPageSocket& s)
         {
             const std::string part(limit / 2, 'x');
             s.sendFrame(RawPageSocket::text, call, false);
             for (int i = 0; i < 3; ++i)
                 s.sendFrame(RawPageSocket::continuation, part, false);
             s.sendFrame(RawPageSocket::continuation, "\"]}", true);
         }},
        {"a message that never ends, in frames under the limit",
         [&](RawPageSocket& s)
         {
             // Cut off long before 64 MiB: what the server holds of one message stays near the limit.
             const std::string part(limit / 2, 'x');
             bool sending = s.sendFrame(RawPageSocket::text, call, false);
             int parts = 0;
             for (; sending && parts < 128; ++parts)
                 sending = s.sendFrame(RawPageSocket::continuation, part, false);
             EXPECT_FALSE(sending) << "all " << parts << " parts were taken";
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            RawPageSocket sender(server->port(), server->origin(), cookie());
            ASSERT_TRUE(sender.waitForUpgrade());
            ASSERT_TRUE(MessageLoop::pumpUntil([&] { return server->pageConnected(); }, 5s));
            c.send(sender);
            EXPECT_TRUE(MessageLoop::pumpUntil([&] { return !server->pageConnected(); }, 10s));
            EXPECT_TRUE(MessageLoop::pumpUntil([&] { return sender.closedByServer(); }, 10s));
        }
        PageClient next(server->port(), server->origin(), cookie());
        ASSERT_TRUE(next.connected());
        next.send({{"type", "event"}, {"name", "bridgeReady"}});
        const auto* state = waitFor(next, event("appStateChanged"));
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(waveformIndices((*state)["payload"]), (std::vector<int>{0, 1}));
    }

    // A message just under the limit is taken.
    PageClient client(server->port(), server->origin(), cookie());
    ASSERT_TRUE(client.connected());
    const std::string fits = R"({"type":"call","id":7,"name":"getAppState","args":[true],"pad":")";
    client.sendText(fits + std::string(limit - fits.size() - 2, 'x') + "\"}");
    const auto* answer = waitFor(client, result(7));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ((*answer)["ok"], true);
}

TEST_F(BridgeOverWebSocket, APageThatStopsReadingIsLetGoOnceItFallsTooFarBehind)
{
    // About 3.5 MB per full document with its waveforms.
    setEntries(analysedEntries(2000));
    std::vector<bool> connections;
    server->setConnectionListener([&](bool connected) { connections.push_back(connected); });
    const std::size_t heapBefore = heapBytesInUse();

    // The page asks for the whole state again and again and reads nothing any more; its own window
    // is small, so what it does not read stays with the server.
    RawPageSocket stuck(server->port(), server->origin(), cookie(), 16 * 1024);
    ASSERT_TRUE(stuck.waitForUpgrade());
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return server->pageConnected(); }, 5s));

    // A tick every 10 ms shows whether the message thread keeps turning.
    double lastTick = highResolutionMs();
    double longestGap = 0.0;
    auto ticking = makeAliveFlag();
    std::function<void()> tick = [&]
    {
        const double now = highResolutionMs();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        MessageLoop::postAfter(10, ticking, tick);
    };
    MessageLoop::postAfter(10, ticking, tick);

    std::size_t heapPeak = 0;
    int asked = 0;
    for (; asked < 60 && server->pageConnected(); ++asked)
    {
        const std::string call =
            R"({"type":"call","id":)" + std::to_string(asked) + R"(,"name":"getAppState"})";
        if (!stuck.sendFrame(RawPageSocket::text, call))
            break;
        MessageLoop::pumpFor(20ms);
        heapPeak = std::max(heapPeak, heapBytesInUse());
    }
    const bool letGo = MessageLoop::pumpUntil([&] { return !server->pageConnected(); }, 10s);
    ticking->store(false);
    EXPECT_TRUE(letGo) << "asked " << asked << " times";
    EXPECT_EQ(connections, (std::vector<bool>{true, false}));
    // Each answer builds a 3.5 MB document on the message thread, which takes many times longer in an
    // instrumented build on a loaded machine (seen above 5 s under ThreadSanitizer); a thread held by
    // the stuck page would not turn again at all. The release build holds the tight bound.
    const double gapBoundMs = sanitizedAllocator() ? 15000.0 : 1000.0;
    EXPECT_LT(longestGap, gapBoundMs) << "the message thread kept turning";
    const auto limit = bridge::BrowserModeServer::kMaxOutgoingBacklogBytes;
    RecordProperty("heapPeakGrowthBytes", std::to_string(heapPeak - heapBefore));
    if (!sanitizedAllocator())
    {
        EXPECT_LT(heapPeak - heapBefore, limit + 64u * 1024 * 1024)
            << "what waits for the page stays within the limit (plus the documents being built)";
    }

    // Once it is gone, what it did not read is freed, and the next page is served in full.
    MessageLoop::pumpFor(100ms);
    EXPECT_LT(heapBytesInUse(), heapBefore + 16u * 1024 * 1024);
    PageClient next(server->port(), server->origin(), cookie());
    ASSERT_TRUE(next.connected());
    next.send({{"type", "event"}, {"name", "bridgeReady"}});
    const auto* state = waitFor(next, event("appStateChanged"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(waveformIndices((*state)["payload"]).size(), 2000u);
}

TEST_F(BridgeOverWebSocket, APageBackAfterItsConnectionDroppedGetsTheWholeState)
{
    setEntries(analysedEntries(3));
    {
        RawPageSocket first(server->port(), server->origin(), cookie());
        ASSERT_TRUE(first.waitForUpgrade());
        ASSERT_TRUE(first.sendFrame(RawPageSocket::text, R"({"type":"event","name":"bridgeReady"})"));
        // Its state went out with every waveform; then it vanished without a word.
        ASSERT_TRUE(MessageLoop::pumpUntil([&] { return first.drain() > 0; }, 10s));
        MessageLoop::pumpFor(50ms);
        first.drain();
    }
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return !server->pageConnected(); }, 10s));

    // The batch moves on while no page is there.
    setEntries(analysedEntries(4));
    controller->notifyStateChanged();
    MessageLoop::pumpFor(50ms);

    PageClient back(server->port(), server->origin(), cookie());
    ASSERT_TRUE(back.connected());
    back.send({{"type", "event"}, {"name", "bridgeReady"}});
    const auto* state = waitFor(back, event("appStateChanged"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ((*state)["payload"]["entries"].size(), 4u);
    EXPECT_EQ(waveformIndices((*state)["payload"]), (std::vector<int>{0, 1, 2, 3}));
}
