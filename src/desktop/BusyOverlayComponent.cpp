/*
 * Shows a GTK drawing area that covers the page while work runs. It swallows clicks, scrolls and
 * touches so nothing below reacts, and draws a turning spinner through paintBusyOverlay with the
 * current palette, angle, size and spinner bounds. Showing it starts a timer that advances the
 * angle and queues a redraw each tick. Hiding it, destroying its window or destroying the
 * component stops that timer. The component holds its own reference to the widget from
 * construction to destruction.
 */
#include "BusyOverlayComponent.h"

#include "OverlayPainters.h"

#include <gtk/gtk.h>

namespace quorvale::desktop
{

namespace
{
gboolean swallowEvent(GtkWidget*, GdkEvent*, gpointer)
{
    // Returning TRUE marks the event handled, which ends its propagation.
    return TRUE;
}
} // namespace

BusyOverlayComponent::BusyOverlayComponent(const NeoPalette& palette) : colours(palette)
{
    area = gtk_drawing_area_new();
    // Sinking the floating reference makes this object an owner, so the widget survives removal
    // from a parent until the destructor's unref.
    g_object_ref_sink(area);
    gtk_widget_set_name(area, "quorvale-busy-overlay");
    // Kept out of a parent's show_all, the overlay appears only through setVisibleBusy.
    gtk_widget_set_no_show_all(area, TRUE);
    gtk_widget_set_visible(area, FALSE);
    // A drawing area has its own input window: selecting these events there keeps them from the
    // page below, and the handlers end them here.
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                    GDK_SMOOTH_SCROLL_MASK | GDK_TOUCH_MASK);
    g_signal_connect(area, "button-press-event", G_CALLBACK(swallowEvent), nullptr);
    g_signal_connect(area, "button-release-event", G_CALLBACK(swallowEvent), nullptr);
    g_signal_connect(area, "scroll-event", G_CALLBACK(swallowEvent), nullptr);
    g_signal_connect(area, "touch-event", G_CALLBACK(swallowEvent), nullptr);
    g_signal_connect(area, "draw", G_CALLBACK(&BusyOverlayComponent::onDraw), this);
    // A spinner whose window is destroyed around it stops turning.
    g_signal_connect_swapped(
        area, "destroy",
        G_CALLBACK(+[](gpointer self) { static_cast<BusyOverlayComponent*>(self)->stopTimer(); }), this);
}

BusyOverlayComponent::~BusyOverlayComponent()
{
    stopTimer();
    // The widget may have been destroyed with its window already, which drops its handlers.
    g_signal_handlers_disconnect_by_data(area, this);
    // The widget is destroyed first, then the reference taken in the constructor is dropped.
    gtk_widget_destroy(area);
    g_object_unref(area);
}

void BusyOverlayComponent::setPalette(const NeoPalette& newPalette)
{
    colours = newPalette;
    gtk_widget_queue_draw(area);
}

bool BusyOverlayComponent::visibleBusy() const
{
    return gtk_widget_get_visible(area) != FALSE;
}

void BusyOverlayComponent::setVisibleBusy(bool visible)
{
    // Repeating the current state returns early, so a running spinner's timer is not restarted.
    if (visible == visibleBusy())
        return;
    if (visible)
    {
        gtk_widget_set_visible(area, TRUE);
        // The window exists only once the widget is realized; raising it stacks the overlay above
        // its siblings.
        if (GdkWindow* window = gtk_widget_get_window(area))
            gdk_window_raise(window);
        // Clearing any old timer first keeps at most one tick source alive.
        stopTimer();
        timerId = g_timeout_add(kTickMs, &BusyOverlayComponent::onTick, this);
        gtk_widget_queue_draw(area);
    }
    else
    {
        stopTimer();
        gtk_widget_set_visible(area, FALSE);
    }
}

void BusyOverlayComponent::setSpinnerBounds(GdkRectangle bounds)
{
    spinnerBounds = bounds;
    gtk_widget_queue_draw(area);
}

void BusyOverlayComponent::stopTimer()
{
    if (timerId != 0)
    {
        g_source_remove(timerId);
        timerId = 0;
    }
}

int BusyOverlayComponent::onTick(void* self)
{
    auto* overlay = static_cast<BusyOverlayComponent*>(self);
    // The angle grows by kRadiansPerTick each tick, with no wrap-around.
    overlay->angle += kRadiansPerTick;
    gtk_widget_queue_draw(overlay->area);
    // The timer keeps firing until stopTimer removes it.
    return G_SOURCE_CONTINUE;
}

int BusyOverlayComponent::onDraw(GtkWidget* widget, cairo_t* cr, void* self)
{
    auto* overlay = static_cast<BusyOverlayComponent*>(self);
    paintBusyOverlay(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                     overlay->colours, overlay->angle, overlay->size, overlay->spinnerBounds);
    // Returning FALSE lets any further draw handlers run.
    return FALSE;
}

} // namespace quorvale::desktop
