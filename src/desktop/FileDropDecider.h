#pragma once

#include "WebViewFileDropGuard.h"

#include <string>
#include <string_view>
#include <vector>

// The decisions behind the web view's drag handlers, kept apart from GTK so that tests can drive them
// with the same inputs the handlers get (a drag's identity, whether it offers a file list, the file
// list's text) and see what the handlers then do.

namespace quorvale::desktop::detail
{

// The local paths named by a text/uri-list: one URI per line, lines starting with "#" are comments,
// CR LF or LF line ends; file: URIs are percent-decoded to paths, plain absolute paths are kept, other
// schemes (http, ...) are left out.
std::vector<std::string> pathsFromUriList(std::string_view uriList);

// What a drag handler does after a decision.
struct DragOutcome
{
    bool claimed = false;     // the handler answers TRUE / stops the emission: WebKit does not see it
    bool requestData = false; // ask the drag source for its text/uri-list
    int status = -1;          // answer this position: 1 = copy, 0 = refuse, -1 = nothing yet
    int finish = -1;          // end the drop: 1 = success, 0 = failure, -1 = not a drop's end
};

// One web view's drag state: the drag under way (identified by an opaque pointer), whether it is a
// file drag, its paths once known, and whether its drop waits for them. Message thread only.
class FileDropDecider
{
public:
    explicit FileDropDecider(WebViewFileDropGuard::Callbacks callbacks);

    void setCallbacks(WebViewFileDropGuard::Callbacks callbacks);

    // drag-motion: `offersUriList` when the drag's targets include text/uri-list, `fromThisView`
    // when the page itself started the drag (a link or a selection dragged inside the page).
    // `widget` names the widget the signal came to (the view, or a widget forwarding to it).
    DragOutcome motion(const void* drag, bool offersUriList, bool fromThisView, const void* widget = nullptr);
    // drag-leave. When the pointer passes from the view to a widget stacked over it that forwards
    // drags here (the highlight itself), GTK sends the move to the new widget first and then the
    // leave to the old one: a leave from a widget the drag has moved on from is ignored. GTK also
    // sends a leave right before a drop; so the highlight is only marked to go, and goes in
    // settleLeave() unless a move or a drop of the same drag came first.
    DragOutcome leave(const void* drag, const void* widget = nullptr);
    // After the events of one turn of the loop: hides the highlight if the drag really left.
    void settleLeave(const void* drag);
    // drag-drop.
    DragOutcome drop(const void* drag, bool offersUriList, bool fromThisView, const void* widget = nullptr);
    // drag-data-received with the text/uri-list content.
    DragOutcome uriListReceived(const void* drag, std::string_view uriList);

    bool highlighted() const { return isHighlighted; }
    // Whether the current drag is this decider's (false before the first motion and for page drags).
    bool claims(const void* drag) const;

private:
    enum class State
    {
        none,     // no drag seen
        notFiles, // WebKit's drag: text, links, page-internal drags
        waiting,  // a file list was asked for
        known,    // paths read and judged
    };

    void beginIfNew(const void* drag);
    void highlight(bool on);
    void resetDrop();

    WebViewFileDropGuard::Callbacks callbacks;
    const void* current = nullptr;
    const void* holder = nullptr; // the widget that got the drag's last move or drop
    State state = State::none;
    std::vector<std::string> paths;
    bool accepted = false;
    bool dropPending = false;
    bool leavePending = false;
    bool isHighlighted = false;
};

} // namespace quorvale::desktop::detail
