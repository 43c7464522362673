/*
 * Builds the top-level window with a header bar, a fallback background style and the main
 * component, whose host is created from that component's controller. The window keeps its own
 * reference. Its delete event goes to the caller's callback instead of closing the window, so
 * teardown happens only through clearContent and the destructor, content first.
 */
#include "MainWindow.h"

#include <algorithm>

namespace quorvale::app
{

std::string MainWindow::title()
{
    std::string text = "Quorvale 澜衡";
    // The same spaceless text goes to both the window title and the header bar.
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

MainWindow::MainWindow(GtkApplication* application, Options options, std::function<void()> onCloseRequested)
    : closeRequested(std::move(onCloseRequested))
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtkWindow = GTK_WINDOW(window);
    // A reference of this object's own, released in the destructor after the window is destroyed.
    g_object_ref_sink(window);
    if (application != nullptr)
        gtk_window_set_application(gtkWindow, application);
    const std::string name = title();
    gtk_window_set_title(gtkWindow, name.c_str());
    // The installed icon theme's "quorvale" icon (see data/).
    gtk_window_set_icon_name(gtkWindow, "quorvale");

    // GTK's own title bar, with close, minimise and maximise.
    GtkWidget* titleBar = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(titleBar), name.c_str());
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(titleBar), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(titleBar), ":minimize,maximize,close");
    gtk_widget_show(titleBar);
    gtk_window_set_titlebar(gtkWindow, titleBar);

    // The light background until the first chrome sync colours the window for the theme (that
    // sync's style rules take precedence over these).
    css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #e0e5ec; }", -1, nullptr);
    // One step below application priority, so a provider added later at application priority
    // overrides this colour.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);

    // With no settings given, the current user's store is used. The host is made second because it
    // is built on the component's controller.
    mainComponent = std::make_unique<MainComponent>(
        gtkWindow, options.settings ? std::move(*options.settings) : SettingsStore::forCurrentUser());
    mainComponent->setHost(
        std::make_unique<desktop::WebAppComponent>(mainComponent->controller(), std::move(options.host)));
    gtk_container_add(GTK_CONTAINER(window), mainComponent->widget());

    g_signal_connect(window, "delete-event", G_CALLBACK(onDeleteEvent), this);
    gtk_window_set_resizable(gtkWindow, TRUE);
    gtk_window_set_default_size(gtkWindow, kInitialWidth, kInitialHeight);
    gtk_window_set_position(gtkWindow, GTK_WIN_POS_CENTER);
    gtk_widget_show(window);
}

MainWindow::~MainWindow()
{
    // The content goes while the window and its widgets still exist. Handlers are disconnected
    // before destroy so none calls back into this object.
    clearContent();
    g_signal_handlers_disconnect_by_data(gtkWindow, this);
    gtk_widget_destroy(GTK_WIDGET(gtkWindow));
    g_object_unref(gtkWindow);
    g_object_unref(css);
}

void MainWindow::clearContent()
{
    mainComponent.reset();
}

gboolean MainWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self)
{
    if (auto& request = static_cast<MainWindow*>(self)->closeRequested)
        request();
    // TRUE stops GTK's default handling, which would destroy the window; the window stays until
    // the quit path removes it.
    return TRUE;
}

} // namespace quorvale::app
