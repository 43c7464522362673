#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace quorvale::desktop
{

// Takes file drags over the web view before WebKit sees them, so dropped files and folders reach the
// import instead of the page: drags that carry a file list (text/uri-list with local files) are
// claimed; text and link drags, clicks, scrolling and typing still reach the page. Message thread
// only.
struct WebViewFileDropGuard
{
    struct Callbacks
    {
        // Whether a drop of these local paths would be imported.
        std::function<bool(const std::vector<std::string>&)> canAccept;
        // The drop itself, with the local paths in the drag's order.
        std::function<void(const std::vector<std::string>&)> onDrop;
        // Show (true) or hide (false) the drop highlight.
        std::function<void(bool)> onHighlight;
    };

    // Connects the drag handlers to the web view (once) and hands them these callbacks, replacing
    // any given before. The handlers sit on the view itself, so they are in place at once and need
    // no later retries.
    static void scheduleInstallFileDropForwarder(GtkWidget* webView, Callbacks callbacks);

    // For a widget stacked over a guarded view in a GtkOverlay (the drop highlight): GTK hands drags to
    // the topmost widget under the pointer, input pass-through or not, so while the highlight shows
    // the drag would leave the view. This widget passes the drags it gets to the view's guard.
    static void forwardFileDropsToViewBelow(GtkWidget* overlayChild);

    // The handlers cover exactly the view's own area, which GTK keeps in step with every resize, so
    // there is nothing to refit; kept so the host calls it where a refit belongs.
    static void updateFileDropForwarderBounds(GtkWidget* webView);
};

} // namespace quorvale::desktop
