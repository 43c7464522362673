#pragma once

#include "bridge/NeoPalette.h"

#include <functional>

namespace quorvale::bridge
{

// What the page may know about the native window around it.
struct NativeChromeMetrics
{
    int titleBarInset = 28;
    int windowChromeHeight = 0;
    int workAreaWidth = 0;
    int workAreaHeight = 0;
};

// The native window the page lives in, as the bridge drives it. The desktop shell implements it;
// browser mode has none. Message thread only.
class WindowChrome
{
public:
    virtual ~WindowChrome() = default;
    // Title bar inset, chrome height and the work area of the window's display.
    virtual NativeChromeMetrics metrics() const = 0;
    // Colours the window (and its title bar) for `palette`; `followSystem` lets the system decide
    // the window's appearance.
    virtual void applyPalette(const NeoPalette& palette, bool followSystem) = 0;
    // Resizes the window so its page area is `width` × `height`, keeping those proportions, and
    // calls `finished` when the window has its new size. The bridge asks only for sizes of at least
    // 1 × 1 and leaves out repeats of its last request (within 2 pixels).
    virtual void applyWindowContentSize(int width, int height, bool animate, int durationMs,
                                        std::function<void()> finished) = 0;
};

} // namespace quorvale::bridge
