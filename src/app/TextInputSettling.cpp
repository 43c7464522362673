/*
 * Clears pending input-method state in every given window before teardown. It walks from each
 * window's focused widget up through its parents and resets compositions on web views, entries and
 * text views. It then drops the focus and hides each visible window.
 */
#include "TextInputSettling.h"

#include <algorithm>
#include <webkit2/webkit2.h>

namespace quorvale::app
{
namespace
{
// Bounds the walk up one window's parent chain.
constexpr int kMaxWidgetsPerWindow = 32;

// Discards the composition a widget holds, once per widget.
void discardComposition(GtkWidget* widget)
{
    // Web views are also told of a focus loss after the reset. Widgets other than web views,
    // entries and text views are left alone.
    if (WEBKIT_IS_WEB_VIEW(widget))
    {
        if (WebKitInputMethodContext* context =
                webkit_web_view_get_input_method_context(WEBKIT_WEB_VIEW(widget)))
        {
            webkit_input_method_context_reset(context);
            webkit_input_method_context_notify_focus_out(context);
        }
    }
    else if (GTK_IS_ENTRY(widget))
        gtk_entry_reset_im_context(GTK_ENTRY(widget));
    else if (GTK_IS_TEXT_VIEW(widget))
        gtk_text_view_reset_im_context(GTK_TEXT_VIEW(widget));
}
} // namespace

void settleTextInputAndHide(const std::vector<GtkWindow*>& windows)
{
    std::vector<GtkWidget*> settled;
    for (GtkWindow* window : windows)
    {
        int examined = 0;
        for (GtkWidget* widget = gtk_window_get_focus(window);
             widget != nullptr && widget != GTK_WIDGET(window) && examined < kMaxWidgetsPerWindow;
             widget = gtk_widget_get_parent(widget), ++examined)
        {
            // A widget reached twice, as with a window listed twice, is reset only once.
            if (std::find(settled.begin(), settled.end(), widget) != settled.end())
                continue;
            settled.push_back(widget);
            discardComposition(widget);
        }
    }
    // Focus is dropped only after every composition is discarded, and hiding comes last.
    for (GtkWindow* window : windows)
        gtk_window_set_focus(window, nullptr);
    for (GtkWindow* window : windows)
        if (gtk_widget_get_visible(GTK_WIDGET(window)))
            gtk_widget_hide(GTK_WIDGET(window));
}

} // namespace quorvale::app
