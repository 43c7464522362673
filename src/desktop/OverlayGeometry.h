#pragma once

#include <gdk/gdk.h>

namespace quorvale::desktop
{

// Where the busy overlay sits inside a host of width x height: below the page's 72-pixel header band
// plus the title bar inset, leaving the bottom 32 pixels (the status line) uncovered. A host too short
// to show anything useful gets a zero-height overlay. Any thread.
GdkRectangle busyOverlayBounds(int width, int height, int topInset);

} // namespace quorvale::desktop
