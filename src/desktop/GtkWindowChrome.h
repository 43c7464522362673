#pragma once

#include "bridge/WindowChrome.h"
#include "model/MessageLoop.h"

#include <gtk/gtk.h>
#include <optional>
#include <webkit2/webkit2.h>

namespace quorvale::desktop
{

// The main window as the bridge drives it: its title bar inset and work area, its colours, its size
// limits and fixed proportions, and resizing to the page's wishes. Works on whatever GtkWindow
// `content` ends up in; without one it colours only the web view. Message thread only.
class GtkWindowChrome : public bridge::WindowChrome
{
public:
    // `webView` may be null (no page).
    GtkWindowChrome(GtkWidget* content, WebKitWebView* webView);
    ~GtkWindowChrome() override;
    GtkWindowChrome(const GtkWindowChrome&) = delete;
    GtkWindowChrome& operator=(const GtkWindowChrome&) = delete;

    // WindowChrome
    bridge::NativeChromeMetrics metrics() const override;
    void applyPalette(const NeoPalette& palette, bool followSystem) override;
    void applyWindowContentSize(int width, int height, bool animate, int durationMs,
                                std::function<void()> finished) override;

    // The window `widget` lives in, if it is inside a toplevel GtkWindow.
    static GtkWindow* windowOf(GtkWidget* widget);
    // The height of the title bar of `widget`'s window: the header bar GTK draws, or the window
    // manager's frame above the window; 28 when there is no window or the height is not within
    // 20 to 80 pixels.
    static int queryNativeTitleBarInset(GtkWidget* widget);
    // GTK windows never draw their content under the title bar.
    static bool usesFullSizeContentView(GtkWidget*) { return false; }
    // The work area of the monitor whose area overlaps `window` most (on equal areas the later
    // monitor); without a window, the primary monitor's. Nothing when there is no monitor.
    static std::optional<GdkRectangle> workAreaFor(GtkWindow* window);

    // The constraints installed as geometry hints.
    struct Constraints
    {
        int minWidth = 480;
        int minHeight = 304;
        int maxWidth = 4096;
        int maxHeight = 4096;
        double aspect = 1120.0 / 710.0; // 0: free
    };
    const Constraints& constraints() const { return limits; }

    // The window chrome height the page is told about and that window sizing adds to the page.
    static constexpr int kWindowChromeHeight = 28;
    static constexpr int kDefaultTitleBarInset = 28;

private:
    // `contentHeight`: the content height the proportions are reckoned at (0: the current one).
    void installConstraints(GtkWindow* window, int contentHeight = 0) const;
    void applyCss(const NeoPalette& palette, GtkWindow* window);

    GtkWidget* content;
    WebKitWebView* webView;
    GtkCssProvider* css = nullptr;
    GtkWindow* styledWindow = nullptr;
    std::string styleClass;
    Constraints limits;
    AliveFlag alive = makeAliveFlag();
};

} // namespace quorvale::desktop
