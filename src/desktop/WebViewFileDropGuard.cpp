#include "WebViewFileDropGuard.h"

#include "FileDropDecider.h"

#include <gtk/gtk.h>

namespace quorvale::desktop
{

namespace
{

using detail::DragOutcome;
using detail::FileDropDecider;

constexpr const char* kDeciderKey = "quorvale-file-drop-decider";

GdkAtom uriListAtom()
{
    return gdk_atom_intern_static_string("text/uri-list");
}

bool offersUriList(GdkDragContext* context)
{
    for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next)
        if (GDK_POINTER_TO_ATOM(item->data) == uriListAtom())
            return true;
    return false;
}

// Drags the page starts itself (a link, a selection) stay the page's.
bool startedByView(GtkWidget* view, GdkDragContext* context)
{
    GtkWidget* source = gtk_drag_get_source_widget(context);
    return source != nullptr && (source == view || gtk_widget_is_ancestor(source, view));
}

// Never answer "move": a source that sees a move may delete the user's original files.
GdkDragAction copyLikeAction(GdkDragContext* context)
{
    const GdkDragAction offered = gdk_drag_context_get_actions(context);
    if ((offered & GDK_ACTION_COPY) != 0)
        return GDK_ACTION_COPY;
    if ((offered & GDK_ACTION_LINK) != 0)
        return GDK_ACTION_LINK;
    if ((offered & GDK_ACTION_PRIVATE) != 0)
        return GDK_ACTION_PRIVATE;
    return GDK_ACTION_COPY;
}

void apply(GtkWidget* view, GdkDragContext* context, guint time, const DragOutcome& outcome)
{
    if (outcome.status >= 0)
        gdk_drag_status(context,
                        outcome.status == 1 ? copyLikeAction(context) : static_cast<GdkDragAction>(0), time);
    if (outcome.finish >= 0)
        gtk_drag_finish(context, outcome.finish == 1, FALSE, time);
    if (outcome.requestData)
        gtk_drag_get_data(view, context, uriListAtom(), time);
}

gboolean onDragMotion(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data)
{
    auto* decider = static_cast<FileDropDecider*>(data);
    const auto outcome = decider->motion(context, offersUriList(context), startedByView(view, context));
    apply(view, context, time, outcome);
    return outcome.claimed ? TRUE : FALSE;
}

void onDragLeave(GtkWidget* view, GdkDragContext* context, guint, gpointer data)
{
    auto* decider = static_cast<FileDropDecider*>(data);
    if (decider->leave(context).claimed)
        g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean onDragDrop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer data)
{
    auto* decider = static_cast<FileDropDecider*>(data);
    const auto outcome = decider->drop(context, offersUriList(context), startedByView(view, context));
    apply(view, context, time, outcome);
    return outcome.claimed ? TRUE : FALSE;
}

void onDragDataReceived(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                        guint, guint time, gpointer data)
{
    auto* decider = static_cast<FileDropDecider*>(data);
    if (gtk_selection_data_get_target(selection) != uriListAtom() || !decider->claims(context))
        return;
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    const std::string text = (length > 0 && bytes != nullptr)
                                 ? std::string(reinterpret_cast<const char*>(bytes), length)
                                 : std::string();
    const auto outcome = decider->uriListReceived(context, text);
    if (!outcome.claimed)
        return;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    apply(view, context, time, outcome);
}

void deleteDecider(gpointer data)
{
    delete static_cast<FileDropDecider*>(data);
}

} // namespace

void WebViewFileDropGuard::scheduleInstallFileDropForwarder(GtkWidget* webView, Callbacks callbacks)
{
    if (webView == nullptr)
        return;
    if (auto* existing = static_cast<FileDropDecider*>(g_object_get_data(G_OBJECT(webView), kDeciderKey)))
    {
        existing->setCallbacks(std::move(callbacks));
        return;
    }
    // WebKit makes its view a drag destination that lists text/uri-list; make sure of both, so drags
    // are routed here whatever widget is given.
    GtkTargetList* targets = gtk_drag_dest_get_target_list(webView);
    if (targets == nullptr)
    {
        gtk_drag_dest_set(webView, static_cast<GtkDestDefaults>(0), nullptr, 0,
                          static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_PRIVATE));
        targets = gtk_target_list_new(nullptr, 0);
        gtk_drag_dest_set_target_list(webView, targets);
        gtk_target_list_unref(targets);
    }
    if (!gtk_target_list_find(targets, uriListAtom(), nullptr))
        gtk_target_list_add_uri_targets(targets, 0);

    auto* decider = new FileDropDecider(std::move(callbacks));
    // The decider lives as long as the view; GObject drops the handlers before the data.
    g_object_set_data_full(G_OBJECT(webView), kDeciderKey, decider, &deleteDecider);
    // Connected before WebKit's own class handlers run, so a claimed signal never reaches them.
    g_signal_connect(webView, "drag-motion", G_CALLBACK(onDragMotion), decider);
    g_signal_connect(webView, "drag-leave", G_CALLBACK(onDragLeave), decider);
    g_signal_connect(webView, "drag-drop", G_CALLBACK(onDragDrop), decider);
    g_signal_connect(webView, "drag-data-received", G_CALLBACK(onDragDataReceived), decider);
}

void WebViewFileDropGuard::updateFileDropForwarderBounds(GtkWidget*) {}

} // namespace quorvale::desktop
