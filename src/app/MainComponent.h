#pragma once

#include "controller/AppController.h"
#include "desktop/WebAppComponent.h"
#include "model/SettingsStore.h"

#include <gtk/gtk.h>
#include <memory>

namespace quorvale
{
namespace desktop
{
class GtkDesktopServices;
}

namespace app
{

// The window's content: owns the controller (with the desktop services it talks to) and, once
// installed, the web host. Paints the host's background where the host does not reach. Message
// thread only.
class MainComponent
{
public:
    // Constructs the controller: settings loaded from `settings`, dialogs parented to `window`.
    MainComponent(GtkWindow* window, SettingsStore settings);
    // Destroys the host, shuts the controller down (its posted tasks die, its job is cancelled, the
    // preview stops), then destroys it (its job thread ends).
    ~MainComponent();
    MainComponent(const MainComponent&) = delete;
    MainComponent& operator=(const MainComponent&) = delete;

    GtkWidget* widget() const { return box; }
    AppController& controller() { return *appController; }
    desktop::WebAppComponent* host() const { return webApp.get(); }
    // Takes the host and puts its widget in this component.
    void setHost(std::unique_ptr<desktop::WebAppComponent> host);

    static constexpr std::uint32_t kBackgroundArgb = 0xFFE0E5ECu;

private:
    static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer self);

    std::unique_ptr<desktop::GtkDesktopServices> desktopServices;
    std::unique_ptr<AppController> appController;
    std::unique_ptr<desktop::WebAppComponent> webApp;
    GtkWidget* box = nullptr;
};

} // namespace app
} // namespace quorvale
