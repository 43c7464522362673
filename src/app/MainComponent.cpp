/*
 * Builds the window content: a vertical GTK box that owns the desktop services, the controller
 * built on them and, once set, the web host packed into the box. The box's draw handler fills the
 * background with the host's palette colour, or with the fixed default before a host exists.
 * Teardown runs in reverse dependency order.
 */
#include "MainComponent.h"

#include "desktop/GtkDesktopServices.h"
#include "desktop/OverlayPainters.h"

namespace quorvale::app
{

MainComponent::MainComponent(GtkWindow* window, SettingsStore settings)
    : desktopServices(std::make_unique<desktop::GtkDesktopServices>(window)),
      appController(std::make_unique<AppController>(std::move(settings), *desktopServices))
{
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Takes ownership of the floating reference, so the box outlives its container and the
    // destructor's destroy and unref stay balanced.
    g_object_ref_sink(box);
    gtk_widget_set_app_paintable(box, TRUE);
    g_signal_connect(box, "draw", G_CALLBACK(onDraw), this);
    gtk_widget_show(box);
}

MainComponent::~MainComponent()
{
    // Disconnected first so no draw reaches this object while its members are torn down. The host
    // goes before the controller it was built on, and the services go last because the controller
    // holds a reference to them.
    g_signal_handlers_disconnect_by_data(box, this);
    webApp.reset();
    appController->shutdown();
    appController.reset();
    gtk_widget_destroy(box);
    g_object_unref(box);
    desktopServices.reset();
}

void MainComponent::setHost(std::unique_ptr<desktop::WebAppComponent> host)
{
    webApp = std::move(host);
    if (webApp)
    {
        gtk_box_pack_start(GTK_BOX(box), webApp->widget(), TRUE, TRUE, 0);
        gtk_widget_show(webApp->widget());
    }
}

gboolean MainComponent::onDraw(GtkWidget* widget, cairo_t* cr, gpointer self)
{
    const auto* host = static_cast<MainComponent*>(self)->webApp.get();
    const std::uint32_t argb = host != nullptr ? host->palette().background : kBackgroundArgb;
    desktop::paintBackground(cr, gtk_widget_get_allocated_width(widget),
                             gtk_widget_get_allocated_height(widget), argb);
    // FALSE lets the box's own drawing, children included, run over the painted background.
    return FALSE;
}

} // namespace quorvale::app
