/*
 * Runs one web view's drag decisions as a small state machine keyed by an opaque drag pointer.
 * motion() and drop() begin or continue a drag and ask the source for its uri-list.
 * uriListReceived() turns that text into local paths and judges them through canAccept, then
 * either answers the position or, when a drop is waiting, ends it and calls onDrop. A leave only
 * marks the highlight to go, and settleLeave() hides it later unless a move or drop of the same
 * drag cleared the mark. highlight() reports only changes, so onHighlight fires once per switch.
 */
#include "FileDropDecider.h"

#include <glib.h>

namespace quorvale::desktop::detail
{

// g_uri_list_extract_uris splits the lines and drops comment lines. Entries that start with '/'
// are kept as written, and every other entry goes through g_filename_from_uri, which gives null
// for schemes other than file.
std::vector<std::string> pathsFromUriList(std::string_view uriList)
{
    std::vector<std::string> result;
    const std::string text(uriList);
    gchar** uris = g_uri_list_extract_uris(text.c_str());
    // The extracted array may itself be null, so the loop checks it before reading the first
    // entry.
    for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri)
    {
        const std::string entry(*uri);
        if (entry.empty())
            continue;
        if (entry.front() == '/')
        {
            result.push_back(entry);
            continue;
        }
        // Only local files: file URIs naming another host, and other schemes, give no path.
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(entry.c_str(), &host, nullptr);
        const bool local = host == nullptr || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0 ||
                           g_strcmp0(host, g_get_host_name()) == 0;
        if (path != nullptr && *path != '\0' && local)
            result.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    g_strfreev(uris);
    return result;
}

FileDropDecider::FileDropDecider(WebViewFileDropGuard::Callbacks newCallbacks)
    : callbacks(std::move(newCallbacks))
{
}

void FileDropDecider::setCallbacks(WebViewFileDropGuard::Callbacks newCallbacks)
{
    callbacks = std::move(newCallbacks);
}

// Drags in notFiles belong to WebKit, so only waiting and known drags are answered here.
bool FileDropDecider::claims(const void* drag) const
{
    return drag != nullptr && drag == current && (state == State::waiting || state == State::known);
}

// The same pointer keeps its state across events; a different pointer drops the old drag's
// highlight and all of its state before anything else is decided.
void FileDropDecider::beginIfNew(const void* drag)
{
    if (drag == current)
        return;
    highlight(false);
    current = drag;
    state = State::none;
    paths.clear();
    accepted = false;
    dropPending = false;
    leavePending = false;
}

void FileDropDecider::highlight(bool on)
{
    if (on == isHighlighted)
        return;
    isHighlighted = on;
    if (callbacks.onHighlight)
        callbacks.onHighlight(on);
}

void FileDropDecider::resetDrop()
{
    current = nullptr;
    state = State::none;
    paths.clear();
    accepted = false;
    dropPending = false;
    leavePending = false;
}

DragOutcome FileDropDecider::motion(const void* drag, bool offersUriList, bool fromThisView,
                                    const void* widget)
{
    beginIfNew(drag);
    // A move after a leave of the same drag means the pointer is still over the view or over a
    // widget forwarding to it, so settleLeave() must not hide the highlight.
    leavePending = false;
    holder = widget;
    DragOutcome out;
    switch (state)
    {
    case State::none:
        // Drags without a uri-list, and drags started by the page itself, are left unclaimed for
        // the rest of this drag.
        if (!offersUriList || fromThisView)
        {
            state = State::notFiles;
            return out;
        }
        // On the first move of a file drag the handler claims it and asks for the list; the status
        // stays -1 until the list arrives.
        state = State::waiting;
        out.claimed = true;
        out.requestData = true;
        return out;
    case State::notFiles:
        return out;
    case State::waiting:
        out.claimed = true;
        return out;
    case State::known:
        // Judged again on every move: a job that starts during the drag withdraws the offer.
        accepted = callbacks.canAccept && callbacks.canAccept(paths);
        highlight(accepted);
        out.claimed = true;
        out.status = accepted ? 1 : 0;
        return out;
    }
    return out;
}

DragOutcome FileDropDecider::leave(const void* drag, const void* widget)
{
    DragOutcome out;
    if (!claims(drag))
        return out;
    out.claimed = true;
    // A leave from a widget other than the one that got the last move is still claimed, but it
    // does not mark the highlight to go.
    if (widget == holder)
        leavePending = true;
    return out;
}

void FileDropDecider::settleLeave(const void* drag)
{
    if (drag != current || !leavePending)
        return;
    leavePending = false;
    highlight(false);
}

DragOutcome FileDropDecider::drop(const void* drag, bool offersUriList, bool fromThisView, const void* widget)
{
    beginIfNew(drag);
    leavePending = false;
    holder = widget;
    DragOutcome out;
    // A drop with no earlier move is classed by the same test that motion() uses.
    if (state == State::none)
        state = (!offersUriList || fromThisView) ? State::notFiles : State::waiting;
    if (state == State::notFiles)
        return out;
    highlight(false);
    // The drop is judged on the list the source hands over now, not on what an earlier move saw.
    dropPending = true;
    out.claimed = true;
    out.requestData = true;
    return out;
}

DragOutcome FileDropDecider::uriListReceived(const void* drag, std::string_view uriList)
{
    DragOutcome out;
    if (!claims(drag))
        return out;
    out.claimed = true;
    paths = pathsFromUriList(uriList);

    if (dropPending)
    {
        highlight(false);
        // An empty list fails the drop even when canAccept would take it.
        const bool ok = !paths.empty() && callbacks.canAccept && callbacks.canAccept(paths);
        // This is a copy, because resetDrop() clears paths; the reset comes before onDrop so that
        // the decider is idle while the callback runs.
        const auto dropped = paths;
        resetDrop();
        out.finish = ok ? 1 : 0;
        if (ok && callbacks.onDrop)
            callbacks.onDrop(dropped);
        return out;
    }

    // An empty list on a non-drop request can only come from URIs that are not local files.
    if (paths.empty())
    {
        // Links and other non-file URIs: the page may want them; later moves go to WebKit.
        state = State::notFiles;
        highlight(false);
        out.status = 0;
        return out;
    }
    state = State::known;
    // The first judgement of the list. Later moves judge it again in motion().
    accepted = callbacks.canAccept && callbacks.canAccept(paths);
    highlight(accepted);
    out.status = accepted ? 1 : 0;
    return out;
}

} // namespace quorvale::desktop::detail
