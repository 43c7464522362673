#pragma once

#include "MainWindow.h"

#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <vector>

namespace quorvale::app
{

// The process's application object on GtkApplication. Several instances may run, each with its own
// window. Files given on the command line (or through "Open with") are imported as a drop would be.
// Closing the window, SIGTERM or SIGINT quit at once, also while a job runs. Message thread only.
class QuorvaleApplication
{
public:
    explicit QuorvaleApplication(MainWindow::Options windowOptions = {});
    ~QuorvaleApplication();
    QuorvaleApplication(const QuorvaleApplication&) = delete;
    QuorvaleApplication& operator=(const QuorvaleApplication&) = delete;

    // Runs until the application quits; answers the process exit status. GTK must be initialised.
    int run(int argc, char** argv);
    // Stops the message loop; the window is then taken down in order. No confirmation.
    void systemRequestedQuit();

    MainWindow* window() const { return mainWindow.get(); }

    static constexpr const char* kApplicationName = "Quorvale";
    static constexpr const char* kApplicationId = "org.quorvale.Quorvale";
    static std::string applicationVersion();

private:
    static void onActivate(GApplication*, gpointer self);
    static void onOpen(GApplication*, GFile** files, gint count, const gchar* hint, gpointer self);
    static void onShutdown(GApplication*, gpointer self);
    static gboolean onQuitSignal(gpointer self);
    void initialise();
    void shutdown();

    GtkApplication* application = nullptr;
    MainWindow::Options options;
    std::unique_ptr<MainWindow> mainWindow;
    std::vector<guint> signalSources;
};

} // namespace quorvale::app
