/*
 * Sizes and styles the GTK window that holds the web view. metrics() reports the title bar inset,
 * the chrome height and the work area of the window's monitor. applyPalette() paints the view
 * background and installs screen-wide CSS scoped to a class unique to this object.
 * applyWindowContentSize() turns a wanted content size into min, max and aspect geometry hints,
 * then resizes the window and centres it in its work area. The limits member is shared state:
 * applyWindowContentSize() writes it, and installConstraints() reads it whenever the palette or
 * the size changes. The alive flag goes with delayed completions and is cleared on destruction.
 */
#include "GtkWindowChrome.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace quorvale::desktop
{
namespace
{
GdkRGBA toRgba(std::uint32_t argb)
{
    // Unpacks ARGB; for example 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128/255, about
    // 0.502.
    return GdkRGBA{((argb >> 16) & 0xFFu) / 255.0, ((argb >> 8) & 0xFFu) / 255.0, (argb & 0xFFu) / 255.0,
                   ((argb >> 24) & 0xFFu) / 255.0};
}

std::string cssColour(std::uint32_t argb)
{
    // Uses the same channels, with alpha as a fraction: 0x80FF0000 gives "rgba(255,0,0,0.5020)".
    return fmt::format("rgba({},{},{},{:.4f})", (argb >> 16) & 0xFFu, (argb >> 8) & 0xFFu, argb & 0xFFu,
                       ((argb >> 24) & 0xFFu) / 255.0);
}

// The largest of red, green and blue, as a fraction of full scale.
double brightness(std::uint32_t argb)
{
    // For example 0xFF202830 has a largest channel of 0x30, which is 48/255 or about 0.19, so it
    // reads as dark.
    return std::max({(argb >> 16) & 0xFFu, (argb >> 8) & 0xFFu, argb & 0xFFu}) / 255.0;
}

long overlapArea(const GdkRectangle& a, const GdkRectangle& b)
{
    GdkRectangle overlap;
    if (!gdk_rectangle_intersect(&a, &b, &overlap))
        return 0;
    // The area is computed in long so a large overlap does not overflow int.
    return static_cast<long>(overlap.width) * overlap.height;
}

int nextStyleId()
{
    // A counter on the message thread gives each chrome its own class name, so the rules of two
    // windows never apply to each other.
    static int lastId = 0;
    return ++lastId;
}
} // namespace

GtkWindowChrome::GtkWindowChrome(GtkWidget* contentWidget, WebKitWebView* view)
    : content(contentWidget), webView(view), styleClass(fmt::format("quorvale-window-{}", nextStyleId()))
{
}

GtkWindowChrome::~GtkWindowChrome()
{
    alive->store(false);
    if (css != nullptr)
    {
        // The provider was added for the whole screen, so it is removed there, not from one
        // window.
        gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css));
        g_object_unref(css);
    }
    if (styledWindow != nullptr)
    {
        gtk_style_context_remove_class(gtk_widget_get_style_context(GTK_WIDGET(styledWindow)),
                                       styleClass.c_str());
        g_object_remove_weak_pointer(G_OBJECT(styledWindow), reinterpret_cast<gpointer*>(&styledWindow));
    }
}

GtkWindow* GtkWindowChrome::windowOf(GtkWidget* widget)
{
    if (widget == nullptr)
        return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    // An unparented widget is its own toplevel, so the is-toplevel and is-window checks reject it.
    return top != nullptr && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

int GtkWindowChrome::queryNativeTitleBarInset(GtkWidget* widget)
{
    GtkWindow* window = windowOf(widget);
    if (window == nullptr)
        return kDefaultTitleBarInset;
    int height = 0;
    GtkWidget* titleBar = gtk_window_get_titlebar(window);
    // A client-side title bar is measured directly when it is visible and realized. Otherwise the
    // height comes from the window manager's frame, but only once the window is mapped.
    if (titleBar != nullptr && gtk_widget_get_visible(titleBar) && gtk_widget_get_realized(titleBar))
        height = gtk_widget_get_allocated_height(titleBar);
    else if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
             native != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window)))
    {
        // A frame drawn by the window manager lies above the window's own origin.
        GdkRectangle frame;
        gdk_window_get_frame_extents(native, &frame);
        int x = 0;
        int y = 0;
        gdk_window_get_origin(native, &x, &y);
        // For example, a frame top at y = 100 and a window origin at y = 128 give an inset of 28.
        height = y - frame.y;
    }
    // Values outside 20 to 80, such as 0 for an undecorated window, fall back to the default
    // inset.
    return height >= 20 && height <= 80 ? height : kDefaultTitleBarInset;
}

std::optional<GdkRectangle> GtkWindowChrome::workAreaFor(GtkWindow* window)
{
    GdkDisplay* display =
        window != nullptr ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
    if (display == nullptr)
        return std::nullopt;
    GdkMonitor* chosen = nullptr;
    if (window != nullptr)
    {
        GdkRectangle bounds{};
        gtk_window_get_position(window, &bounds.x, &bounds.y);
        gtk_window_get_size(window, &bounds.width, &bounds.height);
        long best = -1;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            // Because best starts at -1 and the test is >=, a monitor is chosen even when nothing
            // overlaps, and a tie goes to the later monitor.
            if (const long overlap = overlapArea(bounds, area); overlap >= best)
            {
                best = overlap;
                chosen = monitor;
            }
        }
    }
    else
    {
        // With no window, the primary monitor is used, or else the first one.
        chosen = gdk_display_get_primary_monitor(display);
        if (chosen == nullptr && gdk_display_get_n_monitors(display) > 0)
            chosen = gdk_display_get_monitor(display, 0);
    }
    if (chosen == nullptr)
        return std::nullopt;
    GdkRectangle area;
    gdk_monitor_get_workarea(chosen, &area);
    return area;
}

bridge::NativeChromeMetrics GtkWindowChrome::metrics() const
{
    GtkWindow* window = windowOf(content);
    bridge::NativeChromeMetrics m;
    m.titleBarInset = window != nullptr ? queryNativeTitleBarInset(content) : kDefaultTitleBarInset;
    // Chrome height is reported only when the content does not already extend under the title bar.
    m.windowChromeHeight = window != nullptr && !usesFullSizeContentView(content) ? kWindowChromeHeight : 0;
    if (const auto area = workAreaFor(window))
    {
        m.workAreaWidth = area->width;
        m.workAreaHeight = area->height;
    }
    return m;
}

void GtkWindowChrome::installConstraints(GtkWindow* window, int contentHeight) const
{
    GdkGeometry hints{};
    hints.min_width = limits.minWidth;
    hints.min_height = limits.minHeight;
    hints.max_width = limits.maxWidth;
    hints.max_height = limits.maxHeight;
    // Min and max size are always set from limits; the aspect hint is added only once an aspect is
    // known.
    auto mask = static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE);
    if (limits.aspect > 0.0)
    {
        // GTK holds the proportions of the whole window, its own title bar and frame included; the
        // ratio asked of it is the one of the whole window whose content has the wanted proportions
        // at the given content height.
        double aspect = limits.aspect;
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
        if (native != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window)))
        {
            int width = 0;
            int height = 0;
            gtk_window_get_size(window, &width, &height);
            const int extraWidth = std::max(0, gdk_window_get_width(native) - width);
            const int extraHeight = std::max(0, gdk_window_get_height(native) - height);
            // Uses the given content height, or else the current height, and never less than 1.
            const double reference = contentHeight > 0 ? contentHeight : std::max(1, height);
            // For example, with aspect 1.6, a reference of 500, no extra width and 37 extra
            // height, the ratio is 800 / 537, about 1.49.
            aspect = (limits.aspect * reference + extraWidth) / (reference + extraHeight);
        }
        hints.min_aspect = aspect;
        hints.max_aspect = aspect;
        mask = static_cast<GdkWindowHints>(mask | GDK_HINT_ASPECT);
    }
    gtk_window_set_geometry_hints(window, nullptr, &hints, mask);
    // The window stays resizable; the hints alone bound and shape the resizing.
    gtk_window_set_resizable(window, TRUE);
}

void GtkWindowChrome::applyCss(const NeoPalette& palette, GtkWindow* window)
{
    if (css == nullptr)
    {
        // Created once, then reloaded with new rules on each call.
        css = gtk_css_provider_new();
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    if (styledWindow != window)
    {
        // Moving to another window first takes the class and the weak pointer off the old one.
        if (styledWindow != nullptr)
        {
            gtk_style_context_remove_class(gtk_widget_get_style_context(GTK_WIDGET(styledWindow)),
                                           styleClass.c_str());
            g_object_remove_weak_pointer(G_OBJECT(styledWindow), reinterpret_cast<gpointer*>(&styledWindow));
        }
        styledWindow = window;
        gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), styleClass.c_str());
        g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&styledWindow));
    }
    // The title bar takes the page's colour so window and page read as one surface; its text and
    // buttons follow the colour's brightness.
    const std::string background = cssColour(palette.background);
    // Backgrounds whose brightest channel is below 35% get light title text, and all others get
    // dark text.
    const bool dark = brightness(palette.background) < 0.35;
    const char* text = dark ? "#eeeeec" : "#2e3436";
    const std::string rules = fmt::format(
        "window.{0}, window.{0}.background {{ background-color: {1}; }}\n"
        "window.{0} headerbar {{ background: {1}; border-color: {1}; box-shadow: none; color: {2}; }}\n"
        "window.{0} headerbar .title, window.{0} headerbar button {{ color: {2}; }}\n",
        styleClass, background, text);
    // Loading replaces the provider's earlier rules.
    gtk_css_provider_load_from_data(css, rules.c_str(), static_cast<gssize>(rules.size()), nullptr);
}

void GtkWindowChrome::applyPalette(const NeoPalette& palette, bool)
{
    // The palette already follows the system's dark mode when the setting asks for that.
    const GdkRGBA page = toRgba(palette.background);
    if (webView != nullptr)
        webkit_web_view_set_background_color(webView, &page);
    GtkWindow* window = windowOf(content);
    if (window == nullptr)
        return;
    applyCss(palette, window);
    // No content height is passed here, so a mapped window's aspect is worked out against its
    // current height.
    installConstraints(window);
    gtk_widget_queue_draw(GTK_WIDGET(window));
}

void GtkWindowChrome::applyWindowContentSize(int width, int height, bool animate, int durationMs,
                                             std::function<void()> finished)
{
    GtkWindow* window = windowOf(content);
    if (window == nullptr || width < 1 || height < 1)
        return;
    // When the content does not reach under the title bar, the window is taller than the content
    // by the chrome height.
    const int windowHeight = usesFullSizeContentView(content) ? height : height + kWindowChromeHeight;

    // The smallest size with the requested proportions that is still at least 480 × 304.
    const double scale = std::max(480.0 / width, 304.0 / windowHeight);
    // For example, 800 × 500 gives a scale of max(0.6, 0.608), so the minimum is 486 × 304. A
    // request of 400 × 250 scales up to the same minimum.
    limits.minWidth = static_cast<int>(std::lround(scale * width));
    limits.minHeight = static_cast<int>(std::lround(scale * windowHeight));
    // The maximum is raised whenever it would fall below the new minimum.
    limits.maxWidth = std::max(limits.maxWidth, limits.minWidth);
    limits.maxHeight = std::max(limits.maxHeight, limits.minHeight);
    installConstraints(window);

    int currentWidth = 0;
    int currentHeight = 0;
    gtk_window_get_size(window, &currentWidth, &currentHeight);
    // A window already within 2 pixels of the target size in both directions is not resized or
    // moved.
    if (std::abs(currentWidth - width) <= 2 && std::abs(currentHeight - windowHeight) <= 2)
        return;

    int newWidth = width;
    int newHeight = windowHeight;
    std::optional<GdkPoint> position;
    if (auto area = workAreaFor(window))
    {
        // Keeps an 8-pixel margin on each side when the work area has room for it.
        if (area->width > 16 && area->height > 16)
        {
            area->x += 8;
            area->y += 8;
            area->width -= 16;
            area->height -= 16;
        }
        // The fit factor never exceeds 1, so it only shrinks. For example, with a work area of
        // 1264 × 784 after margins and a request of 1600 × 1000, fit is 0.784 and the window
        // becomes 1254 × 784.
        const double fit = std::min({1.0, static_cast<double>(area->width) / std::max(1, width),
                                     static_cast<double>(area->height) / std::max(1, windowHeight)});
        newWidth = std::max(1, static_cast<int>(std::lround(fit * width)));
        newHeight = std::max(1, static_cast<int>(std::lround(fit * windowHeight)));
        int x = area->x + area->width / 2 - newWidth / 2;
        int y = area->y + area->height / 2 - newHeight / 2;
        // The window is centred, then clamped so its top-left corner and far edges stay inside the
        // work area.
        x = std::max(std::min(x, area->x + area->width - newWidth), area->x);
        y = std::max(std::min(y, area->y + area->height - newHeight), area->y);
        position = GdkPoint{x, y};
    }
    // The aspect comes from the requested size, not the shrunk one; shrinking by the same factor
    // keeps it anyway.
    const double aspect = static_cast<double>(width) / std::max(1, windowHeight);

    if (aspect > 0.0)
        limits.aspect = aspect;
    // Passes the new height so the aspect hint matches the size about to be set.
    installConstraints(window, newHeight);
    gtk_window_resize(window, newWidth, newHeight);
    if (position)
        gtk_window_move(window, position->x, position->y);

    if (animate && durationMs > 0)
    {
        // GTK has no window animation: the window takes its new size (and proportions) at once, and
        // the page hears of it when the animation would have ended, even when a newer request came.
        MessageLoop::postAfter(durationMs + 16, alive,
                               [done = std::move(finished)]
                               {
                                   if (done)
                                       done();
                               });
        return;
    }
    // Without animation, the completion is called at once, within this call.
    if (finished)
        finished();
}

} // namespace quorvale::desktop
