/*
 * Wraps a GtkApplication whose activate and open signals build the single main window on first use
 * and whose shutdown signal takes it down. Quit requests from the window's close button and from
 * termination signals all go to g_application_quit, so the main loop ends and shutdown runs on the
 * message thread. Files handed to the application are turned into local paths, or URIs when there
 * is none, and passed to the host's bridge as a drop.
 */
#include "QuorvaleApplication.h"

#include "TextInputSettling.h"
#include "bridge/BridgeConfig.h"

#include <csignal>
#include <glib-unix.h>

namespace quorvale::app
{

std::string QuorvaleApplication::applicationVersion()
{
    return bridge::applicationVersion();
}

QuorvaleApplication::QuorvaleApplication(MainWindow::Options windowOptions)
    : options(std::move(windowOptions))
{
    application =
        gtk_application_new(kApplicationId, static_cast<GApplicationFlags>(G_APPLICATION_NON_UNIQUE |
                                                                           G_APPLICATION_HANDLES_OPEN));
    g_set_application_name(kApplicationName);
    g_signal_connect(application, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(application, "open", G_CALLBACK(onOpen), this);
    g_signal_connect(application, "shutdown", G_CALLBACK(onShutdown), this);
}

QuorvaleApplication::~QuorvaleApplication()
{
    shutdown();
    g_signal_handlers_disconnect_by_data(application, this);
    g_object_unref(application);
}

int QuorvaleApplication::run(int argc, char** argv)
{
    return g_application_run(G_APPLICATION(application), argc, argv);
}

void QuorvaleApplication::systemRequestedQuit()
{
    g_application_quit(G_APPLICATION(application));
}

void QuorvaleApplication::initialise()
{
    // Activate and open can both fire; only the first builds the window, which matters because the
    // options are moved into it.
    if (mainWindow)
        return;
    mainWindow =
        std::make_unique<MainWindow>(application, std::move(options), [this] { systemRequestedQuit(); });
    // A termination request is a close: the same orderly quit, so no job leaves partial files.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        signalSources.push_back(g_unix_signal_add(signal, onQuitSignal, this));
}

void QuorvaleApplication::shutdown()
{
    // Runs from the shutdown signal and again from the destructor; the second call finds no
    // sources and no window and does nothing more.
    for (const guint source : signalSources)
        g_source_remove(source);
    signalSources.clear();
    if (!mainWindow)
        return;
    std::vector<GtkWindow*> windows;
    for (GList* item = gtk_application_get_windows(application); item != nullptr; item = item->next)
        windows.push_back(GTK_WINDOW(item->data));
    settleTextInputAndHide(windows);
    mainWindow->clearContent();
    mainWindow.reset();
}

void QuorvaleApplication::onActivate(GApplication*, gpointer self)
{
    static_cast<QuorvaleApplication*>(self)->initialise();
}

void QuorvaleApplication::onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer self)
{
    auto* app = static_cast<QuorvaleApplication*>(self);
    app->initialise();
    std::vector<std::string> paths;
    for (gint i = 0; i < count; ++i)
    {
        gchar* path = g_file_get_path(files[i]);
        // A file with no local path is passed on as its URI, and whichever string was taken is the
        // one freed.
        gchar* text = path != nullptr ? path : g_file_get_uri(files[i]);
        if (text != nullptr)
            paths.emplace_back(text);
        g_free(text);
    }
    // The content or the host can be gone if this arrives after clearContent.
    if (auto* content = app->mainWindow->content(); content != nullptr && content->host() != nullptr)
        content->host()->bridge().importPathsFromDrag(paths);
}

void QuorvaleApplication::onShutdown(GApplication*, gpointer self)
{
    static_cast<QuorvaleApplication*>(self)->shutdown();
}

gboolean QuorvaleApplication::onQuitSignal(gpointer self)
{
    static_cast<QuorvaleApplication*>(self)->systemRequestedQuit();
    // Kept installed, so each repeated signal asks again to quit.
    return G_SOURCE_CONTINUE;
}

} // namespace quorvale::app
