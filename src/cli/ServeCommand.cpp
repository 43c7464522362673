// quorvale-cli serve: the application's page and functions in a browser on this machine. The same
// controller and bridge as the desktop, reached over HTTP and one WebSocket on 127.0.0.1, guarded by
// a token in the printed address.
#include "Commands.h"
#include "bridge/BrowserModeServer.h"
#include "bridge/UiResourceProvider.h"
#include "bridge/WebAppBridge.h"
#include "controller/AppController.h"
#include "model/SettingsStore.h"

#include <cstdio>
#include <glib-unix.h>
#include <memory>

namespace quorvale::cli
{
namespace
{
// CLI11 fills these fields during parsing. Port 0 is the default, which the help text describes as
// any free port.
struct ServeOptions
{
    int port = 0;
    bool open = false;
    std::string settingsFile;
};

// Sets up the controller, the bridge and the local server, then blocks in a GLib main loop until
// SIGINT or SIGTERM, then tears everything down in a fixed order. Returns 1 when the UI resources
// are missing or the server cannot listen, and 0 after a signal.
int runServe(const ServeOptions& o)
{
    const bridge::UiResourceProvider pages;
    if (!pages.available())
    {
        std::fprintf(stderr,
                     "quorvale-cli serve: UI resources not found; set QUORVALE_UI_PROTOTYPE_DIR to the page "
                     "folder or install ui-prototype.zip\n");
        return 1;
    }
    HeadlessDesktopServices desktop;
    // --settings-file replaces the per-user settings store.
    const auto store =
        o.settingsFile.empty() ? SettingsStore::forCurrentUser() : SettingsStore(o.settingsFile, {});
    AppController controller(store, desktop);
    auto bridge = std::make_unique<bridge::WebAppBridge>(controller);
    // The server gets its initial data through this callback, which captures the unique_ptr by
    // reference; bridge must still be alive whenever the server calls it.
    bridge::BrowserModeServer server(pages, [&bridge] { return bridge->initialisationData(); });
    bridge->attachTransport(&server);
    // Each new browser connection makes the bridge send the native window chrome state again.
    server.setConnectionListener(
        [&bridge](bool connected)
        {
            if (connected)
                bridge->syncNativeWindowChrome();
        });
    if (const auto problem = server.start(o.port); !problem.empty())
    {
        std::fprintf(stderr, "quorvale-cli serve: cannot listen on 127.0.0.1:%d: %s\n", o.port,
                     problem.c_str());
        // On a failed start, the transport is detached before the controller shuts down, the same
        // order as a normal exit.
        bridge->attachTransport(nullptr);
        controller.shutdown();
        return 1;
    }
    std::printf("Quorvale is served at %s\n(press Ctrl-C to stop)\n", server.url().c_str());
    std::fflush(stdout);
    if (o.open && !desktop.openUrl(server.url()))
        std::fprintf(stderr,
                     "quorvale-cli serve: could not open a browser; open the address above yourself\n");
    bridge->maybeCheckForUpdatesOnLaunch();

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The lambda captures nothing, so it converts to the plain function pointer that
    // g_unix_signal_add expects.
    const auto quit = [](gpointer data) -> gboolean
    {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        // Both signal sources are removed after the loop; one that removed itself would be gone.
        return G_SOURCE_CONTINUE;
    };
    const guint sigint = g_unix_signal_add(SIGINT, quit, loop);
    const guint sigterm = g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_source_remove(sigint);
    g_source_remove(sigterm);

    // A running job is cancelled; nothing it left unfinished is written.
    controller.cancelJob();
    // The transport is detached and the server stopped before the bridge is destroyed. The
    // controller shuts down only after that.
    bridge->attachTransport(nullptr);
    server.stop();
    bridge.reset();
    controller.shutdown();
    // Runs anything posted during shutdown before the loop is freed.
    MessageLoop::drainPending();
    g_main_loop_unref(loop);
    return 0;
}
} // namespace

void registerServeCommand(CLI::App& app, CommandRegistry& registry)
{
    // The options are held in a shared_ptr because both the parse callback and the stored action
    // use them after this function returns.
    auto o = std::make_shared<ServeOptions>();
    auto* cmd = app.add_subcommand("serve", "Serve the interface to a browser on this machine");
    cmd->add_option("--port", o->port, "Port on 127.0.0.1 (default: any free port)")
        ->check(CLI::Range(0, 65535));
    cmd->add_flag("--open", o->open, "Open the address in the default browser");
    cmd->add_option("--settings-file", o->settingsFile, "Use this settings file instead of the user's");
    // Parsing only stores the action. main runs it through registry.run after parsing succeeds.
    cmd->callback(
        [o, &registry]
        {
            registry.action = [o]
            {
                return runServe(*o);
            };
        });
}

} // namespace quorvale::cli
