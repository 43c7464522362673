/*
 * Keeps file drags over the web view away from WebKit. A FileDropDecider stored on the view as
 * object data decides each drag, and handlers connected to the view, and to overlay children that
 * forward drags to it, apply its outcome to GTK. A claimed motion, leave, drop or data signal
 * returns TRUE or stops emission, so WebKit's own handlers never see it. A drop runs as motion,
 * then drop, then a request for text/uri-list whose answer arrives in onDragDataReceived, while
 * leaves are settled later on an idle callback.
 */
#include "WebViewFileDropGuard.h"

#include "FileDropDecider.h"

#include <gtk/gtk.h>

namespace quorvale::desktop
{

namespace
{

using detail::DragOutcome;
using detail::FileDropDecider;

// This object-data key holds the decider on the guarded view; its presence is what marks a widget
// as guarded.
constexpr const char* kDeciderKey = "quorvale-file-drop-decider";
// This key marks a widget whose drag handlers are connected, so they are connected only once
// however often its target list is refreshed.
constexpr const char* kHandlersKey = "quorvale-file-drop-handlers";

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
    // Example: a source offering MOVE and LINK gets LINK, and one offering only MOVE still gets
    // COPY.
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
    // A status of -1 leaves the drag status alone, 1 accepts with a copy-like action, and 0
    // refuses with no action.
    if (outcome.status >= 0)
        gdk_drag_status(context,
                        outcome.status == 1 ? copyLikeAction(context) : static_cast<GdkDragAction>(0), time);
    // A finish of -1 leaves the drag open; otherwise it ends as success (1) or failure, never
    // asking the source to delete its data.
    if (outcome.finish >= 0)
        gtk_drag_finish(context, outcome.finish == 1, FALSE, time);
    // The URI list is requested for the widget that got the signal, so it arrives there in
    // onDragDataReceived.
    if (outcome.requestData)
        gtk_drag_get_data(view, context, uriListAtom(), time);
}

// The guarded view and its decider for a widget that got a drag signal: the view itself, or a widget
// stacked over it in a GtkOverlay that forwards drags to it.
struct Guard
{
    FileDropDecider* decider = nullptr;
    GtkWidget* view = nullptr;
};

GtkWidget* findGuardedIn(GtkWidget* widget)
{
    if (widget == nullptr)
        return nullptr;
    if (g_object_get_data(G_OBJECT(widget), kDeciderKey) != nullptr)
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    // The search is depth-first and stops at the first guarded widget it finds.
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
        found = findGuardedIn(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

Guard guardFor(GtkWidget* widget)
{
    GtkWidget* view = nullptr;
    // A guarded view answers for itself; an overlay child answers through the guarded widget found
    // under the overlay's main child.
    if (g_object_get_data(G_OBJECT(widget), kDeciderKey) != nullptr)
        view = widget;
    else if (GtkWidget* parent = gtk_widget_get_parent(widget); parent != nullptr && GTK_IS_OVERLAY(parent))
        view = findGuardedIn(gtk_bin_get_child(GTK_BIN(parent)));
    if (view == nullptr)
        return {};
    return {static_cast<FileDropDecider*>(g_object_get_data(G_OBJECT(view), kDeciderKey)), view};
}

gboolean onDragMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer)
{
    const Guard guard = guardFor(widget);
    if (guard.decider == nullptr)
        return FALSE;
    const auto outcome =
        guard.decider->motion(context, offersUriList(context), startedByView(guard.view, context), widget);
    apply(widget, context, time, outcome);
    // Returning FALSE lets the signal go on to WebKit's handler.
    return outcome.claimed ? TRUE : FALSE;
}

// Settles a leave once the signals of this turn are through, unless the drag came back first.
struct PendingLeave
{
    GWeakRef view;
    // The drag pointer is only compared, never dereferenced, so the drag context it names may
    // already be gone.
    const void* drag = nullptr;
};

gboolean settleLeave(gpointer data)
{
    auto* pending = static_cast<PendingLeave*>(data);
    // The weak reference is empty if the view was destroyed before the idle callback ran.
    if (GObject* view = static_cast<GObject*>(g_weak_ref_get(&pending->view)))
    {
        if (auto* decider = static_cast<FileDropDecider*>(g_object_get_data(view, kDeciderKey)))
            decider->settleLeave(pending->drag);
        g_object_unref(view);
    }
    return G_SOURCE_REMOVE;
}

void freePendingLeave(gpointer data)
{
    auto* pending = static_cast<PendingLeave*>(data);
    g_weak_ref_clear(&pending->view);
    delete pending;
}

void onDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer)
{
    const Guard guard = guardFor(widget);
    if (guard.decider == nullptr || !guard.decider->leave(context, widget).claimed)
        return;
    // A claimed leave is held back from WebKit. GTK also emits drag-leave just before drag-drop,
    // so the decision waits for the idle callback below.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    auto* pending = new PendingLeave;
    g_weak_ref_init(&pending->view, guard.view);
    pending->drag = context;
    // The destroy notify frees the record once settleLeave returns G_SOURCE_REMOVE.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &settleLeave, pending, &freePendingLeave);
}

gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer)
{
    const Guard guard = guardFor(widget);
    if (guard.decider == nullptr)
        return FALSE;
    const auto outcome =
        guard.decider->drop(context, offersUriList(context), startedByView(guard.view, context), widget);
    apply(widget, context, time, outcome);
    return outcome.claimed ? TRUE : FALSE;
}

void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                        guint, guint time, gpointer)
{
    const Guard guard = guardFor(widget);
    // Only URI lists for drags the decider claims are handled here; any other data goes on to
    // WebKit.
    if (guard.decider == nullptr || gtk_selection_data_get_target(selection) != uriListAtom() ||
        !guard.decider->claims(context))
        return;
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    // A failed transfer reports a negative length and becomes empty text.
    const std::string text = (length > 0 && bytes != nullptr)
                                 ? std::string(reinterpret_cast<const char*>(bytes), length)
                                 : std::string();
    const auto outcome = guard.decider->uriListReceived(context, text);
    if (!outcome.claimed)
        return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    apply(widget, context, time, outcome);
}

void deleteDecider(gpointer data)
{
    delete static_cast<FileDropDecider*>(data);
}

// Makes the widget a drag destination that lists text/uri-list (keeping any targets it has, as
// WebKit's view does) and connects the handlers once. Connected before any class handler runs, so a
// claimed signal never reaches WebKit.
void connectHandlers(GtkWidget* widget)
{
    GtkTargetList* targets = gtk_drag_dest_get_target_list(widget);
    if (targets == nullptr)
    {
        // No defaults are set, so GTK neither highlights the widget nor answers the drag status
        // itself; the handlers do that through apply().
        gtk_drag_dest_set(widget, static_cast<GtkDestDefaults>(0), nullptr, 0,
                          static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_PRIVATE));
        targets = gtk_target_list_new(nullptr, 0);
        gtk_drag_dest_set_target_list(widget, targets);
        gtk_target_list_unref(targets);
    }
    // URI targets are added with info 0, unless the list already holds text/uri-list.
    if (!gtk_target_list_find(targets, uriListAtom(), nullptr))
        gtk_target_list_add_uri_targets(targets, 0);
    if (g_object_get_data(G_OBJECT(widget), kHandlersKey) != nullptr)
        return;
    g_object_set_data(G_OBJECT(widget), kHandlersKey, GINT_TO_POINTER(1));
    g_signal_connect(widget, "drag-motion", G_CALLBACK(onDragMotion), nullptr);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(onDragLeave), nullptr);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(onDragDrop), nullptr);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(onDragDataReceived), nullptr);
}

} // namespace

void WebViewFileDropGuard::scheduleInstallFileDropForwarder(GtkWidget* webView, Callbacks callbacks)
{
    if (webView == nullptr)
        return;
    // A second install on the same view only swaps the callbacks; the decider and the handlers
    // stay in place.
    if (auto* existing = static_cast<FileDropDecider*>(g_object_get_data(G_OBJECT(webView), kDeciderKey)))
    {
        existing->setCallbacks(std::move(callbacks));
        return;
    }
    // The decider lives as long as the view; GObject drops the handlers before the data.
    g_object_set_data_full(G_OBJECT(webView), kDeciderKey, new FileDropDecider(std::move(callbacks)),
                           &deleteDecider);
    connectHandlers(webView);
}

void WebViewFileDropGuard::forwardFileDropsToViewBelow(GtkWidget* overlayChild)
{
    // This only connects the handlers; guardFor finds the decider through the overlay, so the
    // child needs no data of its own.
    if (overlayChild != nullptr)
        connectHandlers(overlayChild);
}

void WebViewFileDropGuard::updateFileDropForwarderBounds(GtkWidget*) {}

} // namespace quorvale::desktop
