#include "ImportDropOverlay.h"

#include "OverlayPainters.h"
#include "WebViewFileDropGuard.h"

#include <gtk/gtk.h>

namespace quorvale::desktop
{

ImportDropOverlay::ImportDropOverlay(const NeoPalette& palette) : colours(palette)
{
    area = gtk_drawing_area_new();
    g_object_ref_sink(area);
    gtk_widget_set_name(area, "quorvale-drop-overlay");
    gtk_widget_set_can_focus(area, FALSE);
    // No input window of its own: in a pass-through overlay slot, clicks reach the web view below.
    gtk_widget_set_has_window(area, FALSE);
    // File drags, though, go to the topmost widget under the pointer: while the highlight shows, it
    // hands them on to the web view's guard, so the drop lands.
    WebViewFileDropGuard::forwardFileDropsToViewBelow(area);
    // The host's show_all must not reveal the highlight; only setShowing does.
    gtk_widget_set_no_show_all(area, TRUE);
    gtk_widget_set_visible(area, FALSE);
    g_signal_connect(area, "draw", G_CALLBACK(&ImportDropOverlay::onDraw), this);
}

ImportDropOverlay::~ImportDropOverlay()
{
    // The widget may have been destroyed with its window already, which drops its handlers.
    g_signal_handlers_disconnect_by_data(area, this);
    gtk_widget_destroy(area);
    g_object_unref(area);
}

void ImportDropOverlay::setPalette(const NeoPalette& newPalette)
{
    colours = newPalette;
    gtk_widget_queue_draw(area);
}

void ImportDropOverlay::setShowing(bool show)
{
    if (show == isShowing)
        return;
    isShowing = show;
    gtk_widget_set_visible(area, show);
    if (show)
    {
        if (GdkWindow* window = gtk_widget_get_window(area))
            gdk_window_raise(window);
    }
    gtk_widget_queue_draw(area);
}

int ImportDropOverlay::onDraw(GtkWidget* widget, cairo_t* cr, void* self)
{
    auto* overlay = static_cast<ImportDropOverlay*>(self);
    if (overlay->isShowing)
        paintDropOverlay(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                         overlay->colours);
    return FALSE;
}

} // namespace quorvale::desktop
