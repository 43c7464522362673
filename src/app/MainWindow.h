#pragma once

#include "MainComponent.h"
#include "desktop/WebAppComponent.h"
#include "model/SettingsStore.h"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <string>

namespace quorvale::app
{

// The one window: GTK's own title bar, the main component as content, 672 × 426 and centred when
// first shown. Its close button does not close it: it asks the application to quit, which then takes
// the window down in order. Message thread only.
class MainWindow
{
public:
    struct Options
    {
        desktop::WebAppComponent::Options host;
        // Where the settings live; empty: the current user's settings file.
        std::optional<SettingsStore> settings;
    };

    // Builds the window, its content (controller, then host) and shows it. `onCloseRequested` runs
    // when the user (or the system) asks the window to close.
    MainWindow(GtkApplication* application, Options options, std::function<void()> onCloseRequested);
    // Clears the content (host, then the controller's shutdown), then destroys the window.
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return gtkWindow; }
    // Null after clearContent().
    MainComponent* content() const { return mainComponent.get(); }
    // Destroys the main component (and with it the host and the controller).
    void clearContent();

    // "Quorvale 澜衡" with every space removed, so the two names stand side by side.
    static std::string title();
    static constexpr int kInitialWidth = 672;
    static constexpr int kInitialHeight = 426;

private:
    static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);

    GtkWindow* gtkWindow = nullptr;
    GtkCssProvider* css = nullptr;
    std::unique_ptr<MainComponent> mainComponent;
    std::function<void()> closeRequested;
};

} // namespace quorvale::app
