// Real drags under the X server: a source window offers a list, XTest moves the pointer and presses
// and releases the button, and the guard on a real WebKit view decides. The page records the drag
// events it sees, so the test can tell whether WebKit was handed the drag.
#include "GtkTestSupport.h"
#include "desktop/ImportDragPaths.h"
#include "desktop/ImportDropOverlay.h"
#include "desktop/WebViewFileDropGuard.h"
#include "model/MessageLoop.h"
#include "support/TempDir.h"

#include <X11/extensions/XTest.h>
#include <algorithm>
#include <chrono>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <memory>
#include <webkit2/webkit2.h>

namespace quorvale::desktop
{
namespace
{

using namespace std::chrono_literals;
using quorvale::testing::TempDir;
using quorvale::testing::writeFile;

// The page records each drag event type once in window.seen and cancels its default, since a page
// that does not cancel dragover gets no drop event; an empty list afterwards means WebKit never
// handed the page the drag.
constexpr const char* kRecordingPage = R"(<!doctype html><html><body style="margin:0;height:100vh">
<script>
window.seen = [];
for (const type of ["dragenter", "dragover", "drop"])
  document.addEventListener(type, e => { if (!seen.includes(type)) seen.push(type); e.preventDefault(); });
</script></body></html>)";

// What the source window hands over when the drag asks for its data.
struct DragSource
{
    std::vector<std::string> uris; // offered as text/uri-list when not empty
    std::string text;              // offered as text/plain otherwise
};

class RealDrag : public ::testing::Test
{
protected:
    // Skips when there is no display or no XTest; every drag in these tests is made of XTest
    // pointer and button events.
    void SetUp() override
    {
        quorvale::testing::usePrivateDisplay();
        QUORVALE_REQUIRE_DISPLAY();
        display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor))
            GTEST_SKIP() << "the X server has no XTest extension";

        pageWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(pageWindow), 400, 300);
        // The page window is 400 wide at x 0 and the source at x 600, so the windows do not
        // overlap and the drag must cross from one to the other.
        gtk_window_move(GTK_WINDOW(pageWindow), 0, 0);
        // Stacked as the host stacks them: the drop highlight above the view, letting input through.
        view = webkit_web_view_new();
        GtkWidget* stack = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(stack), view);
        highlight = std::make_unique<ImportDropOverlay>(NeoPalette{});
        gtk_overlay_add_overlay(GTK_OVERLAY(stack), highlight->widget());
        // Pass-through lets the pointer reach the view under the highlight; the guard still sees
        // the drag handed to the highlight.
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(stack), highlight->widget(), TRUE);
        gtk_container_add(GTK_CONTAINER(pageWindow), stack);
        bool loaded = false;
        // A captureless lambda converts to a plain function pointer, as G_CALLBACK needs; the flag
        // points at a local read only until pumpUntil below returns.
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag)
                                    {
                                        if (e == WEBKIT_LOAD_FINISHED)
                                            *static_cast<bool*>(flag) = true;
                                    }),
                         &loaded);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kRecordingPage, "about:blank");
        gtk_widget_show_all(pageWindow);

        sourceWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(sourceWindow), 120, 120);
        gtk_window_move(GTK_WINDOW(sourceWindow), 600, 0);
        sourceBox = gtk_event_box_new();
        gtk_widget_set_size_request(sourceBox, 120, 120);
        gtk_container_add(GTK_CONTAINER(sourceWindow), sourceBox);
        // Fills the selection when the target asks for the data: a list of URIs when there are
        // any, otherwise the text.
        g_signal_connect(
            sourceBox, "drag-data-get",
            G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self)
                       {
                           auto* offered = static_cast<DragSource*>(self);
                           if (!offered->uris.empty())
                           {
                               // gtk_selection_data_set_uris takes a null-terminated array of
                               // strings, so a null pointer ends the list.
                               std::vector<gchar*> list;
                               for (auto& u : offered->uris)
                                   list.push_back(u.data());
                               list.push_back(nullptr);
                               gtk_selection_data_set_uris(data, list.data());
                           }
                           else
                               gtk_selection_data_set_text(data, offered->text.c_str(), -1);
                       }),
            &source);
        gtk_widget_show_all(sourceWindow);

        // Waits up to 20 s for the page to load and both widgets to be mapped, then 200 ms more so
        // the windows settle before any pointer moves.
        ASSERT_TRUE(MessageLoop::pumpUntil(
            [&] { return loaded && gtk_widget_get_mapped(view) && gtk_widget_get_mapped(sourceBox); }, 20s));
        MessageLoop::pumpFor(200ms);

        WebViewFileDropGuard::Callbacks callbacks;
        // Counts each question, so a test can tell whether a drag reached the guard at all.
        callbacks.canAccept = [this](const std::vector<std::string>& paths)
        {
            ++asked;
            return ImportDragPaths::pathsAcceptImport(paths);
        };
        callbacks.onDrop = [this](const std::vector<std::string>& paths)
        {
            std::string line = "drop";
            for (const auto& p : paths)
                line += " " + p;
            events.push_back(line);
        };
        callbacks.onHighlight = [this](bool on)
        {
            events.push_back(on ? "highlight on" : "highlight off");
            // Also shows the real overlay, so the test can see it mapped before the button is
            // released.
            highlight->setShowing(on);
        };
        WebViewFileDropGuard::scheduleInstallFileDropForwarder(view, callbacks);
        // A second install replaces the callbacks; it must not add a second set of handlers.
        WebViewFileDropGuard::scheduleInstallFileDropForwarder(view, std::move(callbacks));
    }

    // Releases the button first so a test that stopped mid-drag does not leave it held; the 100 ms
    // pump lets the destroyed windows finish.
    void TearDown() override
    {
        if (display != nullptr)
        {
            XTestFakeButtonEvent(display, 1, False, 0);
            XFlush(display);
        }
        if (sourceWindow != nullptr)
            gtk_widget_destroy(sourceWindow);
        highlight.reset();
        if (pageWindow != nullptr)
            gtk_widget_destroy(pageWindow);
        MessageLoop::pumpFor(100ms);
    }

    // The source starts with no targets and then takes the given list; it keeps its own reference,
    // so the list is released here.
    void offer(GtkTargetList* targets)
    {
        gtk_drag_source_set(sourceBox, GDK_BUTTON1_MASK, nullptr, 0,
                            static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
        gtk_drag_source_set_target_list(sourceBox, targets);
        gtk_target_list_unref(targets);
    }

    // gdk_window_get_origin gives the screen origin of the widget's GdkWindow; a widget without
    // its own window is placed by its allocation inside its parent's, so that offset is added.
    // With origin (10, 30) and an own-window allocation of 400 by 300, the centre is (210, 180).
    std::pair<int, int> centreOnScreen(GtkWidget* widget)
    {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        if (!gtk_widget_get_has_window(widget))
        {
            x += a.x;
            y += a.y;
        }
        return {x + a.width / 2, y + a.height / 2};
    }

    // Screen -1 means the current screen; the 40 ms pump lets GTK handle each move before the
    // next.
    void movePointer(int x, int y)
    {
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XFlush(display);
        MessageLoop::pumpFor(40ms);
    }

    // Presses on the source, drags in steps onto the page and lets go there.
    void dragFromSourceToPage()
    {
        const auto [sx, sy] = centreOnScreen(sourceBox);
        const auto [dx, dy] = centreOnScreen(view);
        movePointer(sx, sy);
        XTestFakeButtonEvent(display, 1, True, 0);
        XFlush(display);
        MessageLoop::pumpFor(60ms);
        // Twelve even steps from source to page: with sx 660 and dx 200, step 6 is at 660 + (-460)
        // * 6 / 12 = 430.
        for (int step = 1; step <= 12; ++step)
            movePointer(sx + (dx - sx) * step / 12, sy + (dy - sy) * step / 12);
        // Wiggle over the page so motion keeps arriving while the source answers.
        for (int i = 0; i < 8; ++i)
            movePointer(dx + (i % 2 ? 3 : -3), dy);
        MessageLoop::pumpFor(200ms);
        // Taken before release: the last event must be highlight on, and the overlay must show and
        // be mapped.
        highlightBeforeRelease = !events.empty() && events.back() == "highlight on" && highlight->showing() &&
                                 gtk_widget_get_mapped(highlight->widget());
        XTestFakeButtonEvent(display, 1, False, 0);
        XFlush(display);
        // 600 ms for the drop, the data request and the guard's answer to go through.
        MessageLoop::pumpFor(600ms);
    }

    // The script runs asynchronously; the callback writes into locals here, and the loop is pumped
    // until it reports done. An empty string comes back when the script gave no value.
    std::string pageSaw()
    {
        std::string result;
        bool done = false;
        struct Reply
        {
            std::string* text;
            bool* done;
        } reply{&result, &done};
        webkit_web_view_evaluate_javascript(
            WEBKIT_WEB_VIEW(view), "seen.join(',')", -1, nullptr, nullptr, nullptr,
            +[](GObject* object, GAsyncResult* res, gpointer data)
            {
                auto* r = static_cast<Reply*>(data);
                if (JSCValue* value =
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), res, nullptr))
                {
                    gchar* text = jsc_value_to_string(value);
                    *r->text = text;
                    g_free(text);
                    g_object_unref(value);
                }
                *r->done = true;
            },
            &reply);
        MessageLoop::pumpUntil([&] { return done; }, 5s);
        return result;
    }

    // g_filename_to_uri escapes the path, so the space in Kick In.wav becomes %20, as a file
    // manager would send it.
    static std::string uriOf(const std::filesystem::path& p)
    {
        gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
        std::string s(uri);
        g_free(uri);
        return s;
    }

    Display* display = nullptr;
    GtkWidget* pageWindow = nullptr;
    GtkWidget* view = nullptr;
    std::unique_ptr<ImportDropOverlay> highlight;
    GtkWidget* sourceWindow = nullptr;
    GtkWidget* sourceBox = nullptr;
    DragSource source;
    std::vector<std::string> events;
    int asked = 0;
    // Whether the highlight was showing just before release, set by dragFromSourceToPage.
    bool highlightBeforeRelease = false;
};

TEST_F(RealDrag, AudioFilesAreHighlightedAndDroppedWithoutWebKitSeeingThem)
{
    TempDir dir;
    writeFile(dir / "Kick In.wav", "x");
    writeFile(dir / "Snare.wav", "x");
    source.uris = {uriOf(dir / "Kick In.wav"), uriOf(dir / "Snare.wav")};
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    offer(targets);

    dragFromSourceToPage();

    // The highlight showed over the view while the files hovered, and did not take the drop itself.
    EXPECT_TRUE(highlightBeforeRelease);
    EXPECT_FALSE(highlight->showing());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "highlight on");
    // The drop callback gets the decoded paths, space included, in the order they were offered.
    EXPECT_EQ(events.back(), "drop " + (dir / "Kick In.wav").string() + " " + (dir / "Snare.wav").string());
    EXPECT_EQ(std::count(events.begin(), events.end(), "highlight off"), 1);
    // WebKit saw no drag event at all, so the guard claimed the whole drag.
    EXPECT_EQ(pageSaw(), "");
}

TEST_F(RealDrag, NonAudioFilesAreRefusedWithNoHighlightAndNoDrop)
{
    TempDir dir;
    writeFile(dir / "notes.txt", "x");
    source.uris = {uriOf(dir / "notes.txt")};
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    offer(targets);

    dragFromSourceToPage();

    // Asked at least once shows the guard judged the list; it refused, so nothing was logged.
    EXPECT_GT(asked, 0) << "the drag never reached the guard";
    EXPECT_TRUE(events.empty()) << events.front();
    EXPECT_EQ(pageSaw(), "");
}

TEST_F(RealDrag, TextDragsStillReachThePage)
{
    source.text = "some text";
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(targets, 0);
    offer(targets);

    dragFromSourceToPage();

    // A text drag offers no URI list, so the guard never asks and WebKit gets the drag as usual.
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(events.empty());
    const auto seen = pageSaw();
    EXPECT_NE(seen.find("dragenter"), std::string::npos) << seen;
    EXPECT_NE(seen.find("drop"), std::string::npos) << seen;
}

} // namespace
} // namespace quorvale::desktop
