// The page's full state document for a large batch, as "bridgeReady" makes it: every entry with its
// waveform, from the real controller and serializer, then carried by the browser mode's real server
// over a real WebSocket to a client in this process.
//
//   text        WebAppStateSerializer::appStateText: the document written straight as JSON text, the
//               way a push to the page makes it (build and serialise in one pass)
//   tree        buildAppState (the document as a tree: build) and toJsonText (serialise), the way
//               "getAppState" and the tests make it
//   received    "bridgeReady" sent by the client until the client holds the whole message
//   parsed      the same, and the client has parsed the text (as a page would)
// Reference in the same run: the tree written by the JSON library's own writer, the way pushes were
// made before the text path; the ratio says what the text path gains. Goal: the push's build and
// serialise under 50 ms for 10,000 entries. Times are wall-clock medians; the processor time of the
// same work is printed beside them, since a shared machine stretches wall-clock time.
// Usage: bench_state_document [entries] [rounds]
#include "bridge/BrowserModeServer.h"
#include "bridge/Json.h"
#include "bridge/UiResourceProvider.h"
#include "bridge/WebAppBridge.h"
#include "bridge/WebAppStateSerializer.h"
#include "controller/AppController.h"
#include "model/MessageLoop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <libsoup/soup.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace quorvale;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Entries as a finished export leaves them: measured, planned, previewed, exported and verified,
// with Chinese messages, nested relative paths and a full 512-point waveform each.
std::vector<FileEntry> exportedBatch(int count)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> peak(0.0f, 1.0f);
    std::uniform_real_distribution<double> level(-40.0, -10.0);
    std::vector<FileEntry> entries(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        auto& e = entries[static_cast<std::size_t>(i)];
        const std::string group = "Session " + std::to_string(i / 250) + "/鼓组";
        const std::string name = "Take " + std::to_string(i) + " 军鼓.wav";
        e.file = "/home/someone/Music/大型项目/" + group + "/" + name;
        e.relativePath = group + "/" + name;
        e.groupKey = group;
        e.groupLevelDb = level(rng);
        e.userOffsetDb = 0.5;
        e.measuredLevelDb = level(rng);
        e.measuredAsLufs = true;
        e.measuredPeakDb = -3.25;
        e.appliedGainDb = -23.0 - e.measuredLevelDb;
        e.predictedPeakDb = e.measuredPeakDb + e.appliedGainDb;
        for (auto* m : {&e.processed, &e.exported})
        {
            m->valid = true;
            m->levelDb = -23.04;
            m->asLufs = true;
            m->peakDb = -1.5;
            m->deviationDb = -0.04;
            m->withinTolerance = true;
            m->message = "达标";
        }
        e.outputPath = "/home/someone/Music/大型项目/大型项目_leveled_-23.0LUFS/" + e.relativePath;
        e.status = EntryStatus::done;
        e.statusMessage = "达标，峰值 -1.5 dBTP";
        e.targetLabel = "-23.0 LUFS";
        e.waveformPeaks.resize(512);
        for (auto& p : e.waveformPeaks)
            p = peak(rng);
    }
    return entries;
}

// Processor time of this thread, in milliseconds.
double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Timing
{
    std::vector<double> wall, cpu;
    template <typename F> void run(F&& work)
    {
        const auto start = Clock::now();
        const double cpuStart = cpuMs();
        work();
        cpu.push_back(cpuMs() - cpuStart);
        wall.push_back(msSince(start));
    }
    void print(const char* what, const char* note) const
    {
        std::printf("  %-22s %8.1f ms  (processor %6.1f ms)  %s\n", what, median(wall), median(cpu), note);
    }
};

// A page's end of the WebSocket: counts what arrives and keeps the text of the last message.
struct BenchClient
{
    SoupSession* session = soup_session_new();
    SoupWebsocketConnection* connection = nullptr;
    bool finished = false;
    int messages = 0;
    std::string last;

    explicit BenchClient(const bridge::BrowserModeServer& server)
    {
        const std::string uri = "ws://127.0.0.1:" + std::to_string(server.port()) + "/__quorvale/ws";
        SoupMessage* message = soup_message_new("GET", uri.c_str());
        const std::string cookie = "quorvale_session_" + std::to_string(server.port()) + "=" + server.token();
        soup_message_headers_replace(soup_message_get_request_headers(message), "Cookie", cookie.c_str());
        soup_session_websocket_connect_async(
            session, message, server.origin().c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data)
            {
                auto* self = static_cast<BenchClient*>(data);
                self->connection =
                    soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
                self->finished = true;
                if (self->connection != nullptr)
                {
                    // A page takes documents of any size.
                    soup_websocket_connection_set_max_incoming_payload_size(self->connection, 0);
                    g_signal_connect(self->connection, "message",
                                     G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer d)
                                                {
                                                    auto* client = static_cast<BenchClient*>(d);
                                                    gsize size = 0;
                                                    const auto* text = static_cast<const char*>(
                                                        g_bytes_get_data(bytes, &size));
                                                    client->last.assign(text, size);
                                                    ++client->messages;
                                                }),
                                     self);
                }
            },
            this);
        g_object_unref(message);
        MessageLoop::pumpUntil([this] { return finished; }, std::chrono::seconds(20));
    }

    ~BenchClient()
    {
        if (connection != nullptr)
        {
            g_signal_handlers_disconnect_by_data(connection, this);
            soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
            g_object_unref(connection);
        }
        g_object_unref(session);
        MessageLoop::pumpFor(std::chrono::milliseconds(20));
    }

    void send(const std::string& text) { soup_websocket_connection_send_text(connection, text.c_str()); }
};
} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    // The clients talk to 127.0.0.1 only; the resolver that answers "direct" at once does.
    g_setenv("GIO_USE_PROXY_RESOLVER", "dummy", FALSE);

    const auto dir = std::filesystem::temp_directory_path() / ("quorvale-state-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    HeadlessDesktopServices desktop;
    AppController::Parts parts;
    parts.minimumBusyMs = 0;
    auto controller =
        std::make_unique<AppController>(SettingsStore(dir / "bench.settings", {}), desktop, std::move(parts));
    {
        std::lock_guard guard(controller->lock);
        controller->entries = exportedBatch(count);
    }

    Timing text, build, serialise, library;
    std::size_t bytes = 0;
    bool same = true;
    for (int r = 0; r < rounds; ++r)
    {
        std::string written;
        text.run([&] { written = bridge::WebAppStateSerializer::appStateText(*controller, nullptr); });
        bytes = written.size();
        bridge::Json document;
        build.run([&] { document = bridge::WebAppStateSerializer::buildAppState(*controller, true); });
        std::string serialised;
        serialise.run([&] { serialised = bridge::toJsonText(document); });
        std::string reference;
        library.run(
            [&]
            {
                const auto tree = bridge::WebAppStateSerializer::buildAppState(*controller, true);
                reference = tree.dump(-1, ' ', false, bridge::Json::error_handler_t::replace);
            });
        same = same && written == serialised && written == reference;
    }
    if (!same)
        std::printf("note: the three ways wrote different texts\n");

    // Over the real WebSocket: the page says it is ready and waits for the whole document.
    const bridge::UiResourceProvider pages;
    bridge::WebAppBridge webBridge(*controller);
    bridge::BrowserModeServer server(pages, [&webBridge] { return webBridge.initialisationData(); });
    webBridge.attachTransport(&server);
    std::vector<double> received, parsed;
    if (const auto problem = server.start(0); !problem.empty())
        std::printf("cannot listen: %s\n", problem.c_str());
    else
    {
        BenchClient client(server);
        MessageLoop::pumpFor(std::chrono::milliseconds(100)); // the connection's own first messages
        for (int r = 0; r < rounds && client.connection != nullptr; ++r)
        {
            const int before = client.messages;
            client.last.clear();
            const auto start = Clock::now();
            client.send(R"({"type":"event","name":"bridgeReady","payload":null})");
            MessageLoop::pumpUntil([&] { return client.messages > before && client.last.size() > bytes / 2; },
                                   std::chrono::seconds(60));
            received.push_back(msSince(start));
            const auto message = nlohmann::json::parse(client.last, nullptr, false);
            parsed.push_back(msSince(start));
            if (message.is_discarded() ||
                message["payload"]["entries"].size() != static_cast<std::size_t>(count))
                std::printf("note: the page did not receive the whole document\n");
        }
    }
    webBridge.attachTransport(nullptr);
    server.stop();

    std::printf("state document, %d entries with waveforms, %.2f MB (%zu bytes), median of %d rounds:\n",
                count, static_cast<double>(bytes) / 1e6, bytes, rounds);
    text.print("text (push)", "build and serialise together (goal: under 50 ms)");
    build.print("tree: build", "");
    serialise.print("tree: serialise", "");
    library.print("reference", "tree built and written by the library's writer");
    std::printf("  ratio: the reference takes %.1fx the time of the text path\n",
                median(library.wall) / median(text.wall));
    if (!received.empty())
    {
        std::printf("  %-22s %8.1f ms  (\"bridgeReady\" sent until the page holds the message)\n", "received",
                    median(received));
        std::printf("  %-22s %8.1f ms  (and the page has parsed it)\n", "parsed", median(parsed));
    }
    std::printf("load average: %s",
                []
                {
                    static char line[64] = "?\n";
                    if (FILE* f = std::fopen("/proc/loadavg", "r"))
                    {
                        if (std::fgets(line, sizeof(line), f) == nullptr)
                            line[0] = '\0';
                        std::fclose(f);
                    }
                    return line;
                }());
    controller->shutdown();
    MessageLoop::drainPending();
    controller.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
