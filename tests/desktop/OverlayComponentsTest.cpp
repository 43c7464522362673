/*
 * Drives BusyOverlayComponent and ImportDropOverlay as live GTK widgets stacked over a
 * click-counting event box in a toplevel. The tests check visibility and timer state, and that the
 * spinner angle advances in whole steps only while shown. Clicks sent through XTest must not reach
 * the page while the spinner shows. Palettes are checked in pixels from offscreen cairo snapshots,
 * and on-screen pixels read back from the X server are compared with alpha blends computed by
 * overOpaque. Every test skips without a display. The ones that send real input or read the screen
 * ask for a private display first.
 */
#include "GtkTestSupport.h"
#include "desktop/BusyOverlayComponent.h"
#include "desktop/ImportDropOverlay.h"
#include "model/MessageLoop.h"

#include <X11/extensions/XTest.h>
#include <chrono>
#include <cmath>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>

namespace quorvale::desktop
{
namespace
{

using namespace std::chrono_literals;
using quorvale::testing::channelDistance;
using quorvale::testing::hex;
using quorvale::testing::pixelAt;

// A toplevel holding a widget in a GtkOverlay above a plain page stand-in, as the host stacks them.
struct OverlayWindow
{
    explicit OverlayWindow(GtkWidget* overlayChild)
    {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // At 320 x 240 the click below lands at offset (160, 120), the window's centre.
        gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
        overlay = gtk_overlay_new();
        page = gtk_event_box_new();
        // An event box delivers button presses only with this mask; each single press raises
        // `pageClicks`.
        gtk_widget_add_events(page, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(page, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer count)
                                    {
                                        // A quick second click also brings a double-click event.
                                        if (event->type == GDK_BUTTON_PRESS)
                                            ++*static_cast<int*>(count);
                                        // Returning TRUE stops the press from propagating any
                                        // further.
                                        return TRUE;
                                    }),
                         &pageClicks);
        gtk_container_add(GTK_CONTAINER(overlay), page);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), overlayChild);
        gtk_container_add(GTK_CONTAINER(window), overlay);
        gtk_widget_show_all(window);
        // After mapping, a fixed pump lets the overlay finish its first layout before any test
        // looks at it.
        MessageLoop::pumpUntil([&] { return gtk_widget_get_mapped(page); }, 3s);
        MessageLoop::pumpFor(300ms);
    }
    ~OverlayWindow()
    {
        // The overlay widget belongs to its component; take it out before the window goes.
        gtk_widget_destroy(window);
    }
    GtkWidget* window;
    GtkWidget* overlay;
    GtkWidget* page;
    int pageClicks = 0;
};

// Mapping comes first; the overlay places and shows the child's window on its next layout pass.
void settle(GtkWidget* widget)
{
    MessageLoop::pumpUntil([&] { return gtk_widget_get_mapped(widget); }, 3s);
    MessageLoop::pumpFor(300ms);
}

cairo_surface_t* snapshot(GtkWidget* widget)
{
    // The widget is drawn on its own into a transparent ARGB32 surface of its allocated size. The
    // pixels therefore show only its paint, with its alpha. The caller destroys the surface.
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    return surface;
}

TEST(BusyOverlayComponent, TimerRunsOnlyWhileVisibleAndTurnsTheSpinner)
{
    QUORVALE_REQUIRE_DISPLAY();
    BusyOverlayComponent busy(NeoPalette{});
    OverlayWindow host(busy.widget());
    // show_all on the window leaves it hidden, with no timer.
    EXPECT_FALSE(busy.visibleBusy());
    EXPECT_FALSE(busy.timerRunning());
    // Pumping while hidden must leave the angle at zero, which shows that nothing ticks in the
    // background.
    MessageLoop::pumpFor(250ms);
    EXPECT_EQ(busy.spinnerAngle(), 0.0);

    busy.setVisibleBusy(true);
    EXPECT_TRUE(busy.visibleBusy());
    EXPECT_TRUE(busy.timerRunning());
    // Waits for at least three ticks; the 1e-9 allows for the rounding in a sum of doubles.
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return busy.spinnerAngle() >= 3 * 0.22 - 1e-9; }, 3s));
    // Whole ticks of 0.22 rad.
    const double ticks = busy.spinnerAngle() / 0.22;
    // For example, an angle of 0.66 gives 3.0 ticks; a fractional count would mean the angle moved
    // by something other than whole steps.
    EXPECT_NEAR(ticks, std::round(ticks), 1e-6);

    busy.setVisibleBusy(false);
    EXPECT_FALSE(busy.visibleBusy());
    EXPECT_FALSE(busy.timerRunning());
    const double stoppedAt = busy.spinnerAngle();
    // After hiding, 300 ms of pumping must not move the angle at all.
    MessageLoop::pumpFor(300ms);
    EXPECT_EQ(busy.spinnerAngle(), stoppedAt);

    // Showing twice keeps one timer; the angle carries on from where it stopped.
    busy.setVisibleBusy(true);
    busy.setVisibleBusy(true);
    // A greater angle shows the timer restarted and continued from `stoppedAt` rather than from
    // zero.
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return busy.spinnerAngle() > stoppedAt; }, 3s));
    busy.setVisibleBusy(false);
}

TEST(BusyOverlayComponent, SwallowsClicksMeantForThePage)
{
    // A private display comes first because this test sends real pointer input.
    quorvale::testing::usePrivateDisplay();
    QUORVALE_REQUIRE_DISPLAY();
    BusyOverlayComponent busy(NeoPalette{});
    OverlayWindow host(busy.widget());
    // A real click through the X server at the middle of the window.
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    int event = 0, error = 0, major = 0, minor = 0;
    // Tests that fake input need XTest; without it the test is skipped rather than failed.
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        GTEST_SKIP() << "the X server has no XTest extension";
    auto click = [&]
    {
        int x = 0, y = 0;
        // The origin is read at each click, because the window manager decides where the window
        // sits.
        gdk_window_get_origin(gtk_widget_get_window(host.window), &x, &y);
        XTestFakeMotionEvent(display, -1, x + 160, y + 120, 0);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XFlush(display);
        // The pump gives GTK time to receive and dispatch the press and release.
        MessageLoop::pumpFor(150ms);
    };
    click();
    // This first click proves the coordinates hit the page, so the unchanged count after showing
    // means it was blocked.
    EXPECT_EQ(host.pageClicks, 1);
    busy.setVisibleBusy(true);
    settle(busy.widget());
    click();
    EXPECT_EQ(host.pageClicks, 1) << "the page must not see clicks while the spinner shows";
    busy.setVisibleBusy(false);
}

TEST(BusyOverlayComponent, PaintsWithThePaletteItIsGiven)
{
    QUORVALE_REQUIRE_DISPLAY();
    BusyOverlayComponent busy(NeoPalette{});
    OverlayWindow host(busy.widget());
    busy.setVisibleBusy(true);
    settle(busy.widget());
    // The same shown component is repainted with each palette. Pixel (1, 1) is far from the
    // spinner, so it must be pure scrim, within one channel step.
    for (const auto& palette : {NeoPalette{}, NeoPalette::dark()})
    {
        busy.setPalette(palette);
        cairo_surface_t* image = snapshot(busy.widget());
        EXPECT_LE(channelDistance(pixelAt(image, 1, 1), palette.scrim), 1) << hex(pixelAt(image, 1, 1));
        cairo_surface_destroy(image);
    }
    busy.setVisibleBusy(false);
}

TEST(ImportDropOverlay, HiddenUntilShownAndPaintsOnlyWhileShowing)
{
    QUORVALE_REQUIRE_DISPLAY();
    ImportDropOverlay drop(NeoPalette::dark());
    OverlayWindow host(drop.widget());
    EXPECT_FALSE(drop.showing());
    // The component keeps its widget hidden even after show_all on the window.
    EXPECT_FALSE(gtk_widget_get_visible(drop.widget())) << "show_all must not reveal the highlight";

    drop.setShowing(true);
    EXPECT_TRUE(drop.showing());
    EXPECT_TRUE(gtk_widget_get_visible(drop.widget()));
    settle(drop.widget());
    cairo_surface_t* image = snapshot(drop.widget());
    // The expected veil is the background's RGB with the alpha replaced by 0xD1.
    const auto veil = (NeoPalette::dark().background & 0xFFFFFFu) | (0xD1u << 24);
    EXPECT_LE(channelDistance(pixelAt(image, 2, 2), veil), 1) << hex(pixelAt(image, 2, 2));
    cairo_surface_destroy(image);

    // A palette change applies while showing, without hiding and showing again.
    drop.setPalette(NeoPalette{});
    image = snapshot(drop.widget());
    const auto lightVeil = (NeoPalette{}.background & 0xFFFFFFu) | (0xD1u << 24);
    EXPECT_LE(channelDistance(pixelAt(image, 2, 2), lightVeil), 1) << hex(pixelAt(image, 2, 2));
    cairo_surface_destroy(image);

    drop.setShowing(false);
    EXPECT_FALSE(gtk_widget_get_visible(drop.widget()));
}

// What the X server shows of the window at (x, y), as 0xFFRRGGBB.
std::uint32_t onScreen(GtkWidget* window, int x, int y)
{
    // A 1 x 1 pixbuf is read from the toplevel's GdkWindow. If the read fails the function answers
    // 0, which the page reference check rejects.
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, 1, 1);
    if (shot == nullptr)
        return 0;
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    // The pixbuf bytes come in R, G, B order; alpha is forced opaque.
    const std::uint32_t rgb = 0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    g_object_unref(shot);
    return rgb;
}

// `top` (with its alpha) over an opaque colour.
std::uint32_t overOpaque(std::uint32_t top, std::uint32_t bottom)
{
    // For example, with top alpha 0xD1 the factor a is 209/255 ≈ 0.8196. A top channel of 0x20
    // over 0xF0 then gives 26.23 + 43.29 = 69.52, which rounds to 70.
    const double a = (top >> 24) / 255.0;
    auto mix = [&](int shift)
    {
        const double t = (top >> shift) & 0xFF, b = (bottom >> shift) & 0xFF;
        return static_cast<std::uint32_t>(std::lround(t * a + b * (1 - a)));
    };
    return 0xFF000000u | (mix(16) << 16) | (mix(8) << 8) | mix(0);
}

// The overlays as the X server shows them over the page in a real window: the highlight has no
// window of its own, the spinner has one; both must reach the screen.
TEST(OverlaysOnScreen, VeilPanelAndScrimOverThePage)
{
    quorvale::testing::usePrivateDisplay();
    QUORVALE_REQUIRE_DISPLAY();
    const NeoPalette palette = NeoPalette::dark();
    ImportDropOverlay drop(palette);
    BusyOverlayComponent busy(palette);
    OverlayWindow host(drop.widget());
    // Added second, the spinner stacks above the drop highlight.
    gtk_overlay_add_overlay(GTK_OVERLAY(host.overlay), busy.widget());
    // With pass-through, the drop highlight never takes pointer input from what lies below it.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(host.overlay), drop.widget(), TRUE);
    MessageLoop::pumpFor(300ms);
    // Reference colours are sampled before either overlay shows. (40, 120) lies where the drop
    // panel will be drawn.
    const std::uint32_t page = onScreen(host.window, 2, 2);
    const std::uint32_t pagePanel = onScreen(host.window, 40, 120);
    ASSERT_NE(page, 0u);

    drop.setShowing(true);
    settle(drop.widget());
    const std::uint32_t veil = overOpaque((palette.background & 0xFFFFFFu) | (0xD1u << 24), page);
    // A tolerance of 2 covers rounding both in the blend and on screen.
    EXPECT_LE(channelDistance(onScreen(host.window, 2, 2), veil), 2) << hex(onScreen(host.window, 2, 2));
    // The panel is composited in two layers: the veil over the page, then the 0xF0 surface over
    // that.
    const std::uint32_t panel =
        overOpaque((palette.surface & 0xFFFFFFu) | (0xF0u << 24),
                   overOpaque((palette.background & 0xFFFFFFu) | (0xD1u << 24), pagePanel));
    EXPECT_LE(channelDistance(onScreen(host.window, 40, 120), panel), 2)
        << hex(onScreen(host.window, 40, 120));
    drop.setShowing(false);

    busy.setVisibleBusy(true);
    settle(busy.widget());
    EXPECT_LE(channelDistance(onScreen(host.window, 2, 2), overOpaque(palette.scrim, page)), 2)
        << hex(onScreen(host.window, 2, 2));
    busy.setVisibleBusy(false);
    MessageLoop::pumpFor(200ms);
    // After hiding and a short pump, the screen must be back to the page colour.
    EXPECT_LE(channelDistance(onScreen(host.window, 2, 2), page), 1);
}

} // namespace
} // namespace quorvale::desktop
