/*
 * Builds two shown windows, each with a focused entry holding committed text. It then checks that
 * settleTextInputAndHide leaves every window without focus and hidden, while the entry text stays
 * unchanged. The test owns the windows and destroys them at the end.
 */
#include "app/TextInputSettling.h"

#include "HostTestSupport.h"

#include <gtest/gtest.h>

namespace quorvale::testing
{
namespace
{

TEST(TextInputSettling, UnfinishedTextIsSettledFocusDroppedAndWindowsHidden)
{
    if (!displayAvailable())
        GTEST_SKIP() << "no display";
    std::vector<GtkWindow*> windows;
    std::vector<GtkWidget*> entries;
    for (int i = 0; i < 2; ++i)
    {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* entry = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(window), entry);
        gtk_widget_show_all(window);
        gtk_widget_grab_focus(entry);
        gtk_entry_set_text(GTK_ENTRY(entry), "typed");
        windows.push_back(GTK_WINDOW(window));
        entries.push_back(entry);
    }
    // Waits until the last window is mapped so that focus has settled. The wait itself is not
    // asserted; the focus check on the first window guards the setup.
    pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(windows[1])) != FALSE; },
              std::chrono::seconds(5));
    ASSERT_EQ(gtk_window_get_focus(windows[0]), entries[0]);

    app::settleTextInputAndHide(windows);

    for (std::size_t i = 0; i < windows.size(); ++i)
    {
        EXPECT_EQ(gtk_window_get_focus(windows[i]), nullptr);
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(windows[i])));
        // Committed text stays as it was; only an unfinished composition would have been dropped.
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entries[i])), "typed");
        gtk_widget_destroy(GTK_WIDGET(windows[i]));
    }
}

} // namespace
} // namespace quorvale::testing
