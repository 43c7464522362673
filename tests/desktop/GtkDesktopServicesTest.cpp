/*
 * Tests GtkDesktopServices on a real GTK display, skipping when none is available. Each test
 * builds the service over a freshly shown toplevel, triggers an alert, clipboard write, folder or
 * file picker, reveal or dark-mode query, then looks for the resulting dialog among GTK's visible
 * toplevels. It answers the dialog with gtk_dialog_response as a user would, and pumps the
 * MessageLoop until the completion callback has run. Completion results live in shared_ptr or
 * outer-scope state, so a callback that arrives late still has somewhere to write.
 */
#include "desktop/GtkDesktopServices.h"

#include "GtkTestSupport.h"
#include "model/MessageLoop.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace quorvale::desktop
{
namespace
{

using namespace std::chrono_literals;
using quorvale::testing::ScopedEnvironment;
using quorvale::testing::TempDir;
using quorvale::testing::writeFile;

// The newest visible toplevel of the given type other than `except`.
template <typename Check> GtkWindow* findToplevel(Check check)
{
    // Every visible match overwrites `found`, so the answer is the last match in GTK's list, or
    // null when nothing matches.
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item != nullptr; item = item->next)
        if (gtk_widget_get_visible(GTK_WIDGET(item->data)) && check(GTK_WINDOW(item->data)))
            found = GTK_WINDOW(item->data);
    // Only the list is freed; its windows stay owned by GTK.
    g_list_free(all);
    return found;
}

// Pumps for at most five seconds until a file chooser dialog is visible; answers null on timeout,
// so callers assert before using it.
GtkWindow* waitForChooser()
{
    GtkWindow* chooser = nullptr;
    MessageLoop::pumpUntil(
        [&]
        {
            chooser = findToplevel([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
            return chooser != nullptr;
        },
        5s);
    return chooser;
}

// Each test gets a shown toplevel to act as the dialogs' parent, and TearDown destroys it again.
class GtkDesktopServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here leaves `window` null, which is why TearDown checks it before destroying.
        QUORVALE_REQUIRE_DISPLAY();
        window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_widget_show(GTK_WIDGET(window));
    }
    void TearDown() override
    {
        if (window != nullptr)
            gtk_widget_destroy(GTK_WIDGET(window));
        // A short pump lets pending destroy and dialog work finish, so no window from this test is
        // still listed when the next one searches the toplevels.
        MessageLoop::pumpFor(50ms);
    }
    // No portal: GTK's own chooser dialog stands in for the native one.
    ScopedEnvironment noPortal{"GTK_USE_PORTAL", "0"};
    GtkWindow* window = nullptr;
};

TEST_F(GtkDesktopServicesTest, WarningAlertDoesNotBlockAndSitsOverTheWindow)
{
    GtkDesktopServices services(window);
    // The call has to return while the dialog is still open, and the dialog must carry the window
    // as its transient parent.
    services.showWarningAlert("Skipped files", "2 files have more than two channels.");
    // The call has returned; the dialog is up, over the window, and closes itself.
    GtkWindow* alert = findToplevel([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); });
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(alert), window);
    gchar* primary = nullptr;
    gchar* secondary = nullptr;
    g_object_get(alert, "text", &primary, "secondary-text", &secondary, nullptr);
    EXPECT_STREQ(primary, "Skipped files");
    EXPECT_STREQ(secondary, "2 files have more than two channels.");
    g_free(primary);
    g_free(secondary);
    // Answering OK stands in for the user; the pump then gives the dialog's response handling time
    // to close it.
    gtk_dialog_response(GTK_DIALOG(alert), GTK_RESPONSE_OK);
    MessageLoop::pumpFor(50ms);
    EXPECT_EQ(findToplevel([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); }), nullptr);
}

TEST_F(GtkDesktopServicesTest, ClipboardHoldsTheText)
{
    GtkDesktopServices services(window);
    // CJK characters and an embedded newline check that UTF-8 and line breaks survive the round
    // trip unchanged.
    const std::string text = "反馈 feedback\nline two";
    services.setClipboardText(text);
    // gtk_clipboard_wait_for_text runs a nested loop until the clipboard owner answers, so the
    // text is read back through GTK rather than from the service.
    gchar* got = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), text);
    g_free(got);
}

TEST_F(GtkDesktopServicesTest, FolderPickerConfirmedAndCancelled)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "Out");
    GtkDesktopServices services(window);

    // Records whether the completion ran and what it reported, so each run can be checked after
    // the dialog has closed.
    struct Result
    {
        bool called = false;
        bool ok = false;
        std::filesystem::path folder;
    };
    // Results outlive this body: a completion may still run while the test unwinds after a failure.
    auto pick = [&](std::shared_ptr<Result> r)
    {
        DesktopServices::FolderPickRequest request;
        request.startFolder = dir.path();
        request.message = "选择输出文件夹";
        request.confirmLabel = "选择";
        services.pickFolder(request,
                            [r](bool ok, std::filesystem::path folder)
                            {
                                r->called = true;
                                r->ok = ok;
                                r->folder = std::move(folder);
                            });
    };

    auto confirmed = std::make_shared<Result>();
    pick(confirmed);
    GtkWindow* chooser = waitForChooser();
    ASSERT_NE(chooser, nullptr);
    auto* files = GTK_FILE_CHOOSER(chooser);
    EXPECT_EQ(gtk_file_chooser_get_action(files), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_STREQ(gtk_window_get_title(chooser), "选择输出文件夹");
    EXPECT_TRUE(gtk_file_chooser_get_create_folders(files));
    // The chooser can settle on its folder after it appears, so the start folder is polled rather
    // than read once.
    EXPECT_TRUE(MessageLoop::pumpUntil(
        [&]
        {
            gchar* current = gtk_file_chooser_get_current_folder(files);
            const bool there = current != nullptr && dir.path() == current;
            g_free(current);
            return there;
        },
        5s))
        << "the chooser starts in the requested folder";
    gtk_file_chooser_set_filename(files, (dir / "Out").c_str());
    // Selecting a file in the chooser is also not instant; the accept is sent only after the
    // selection reads back as "Out".
    ASSERT_TRUE(MessageLoop::pumpUntil(
        [&]
        {
            gchar* chosen = gtk_file_chooser_get_filename(files);
            const bool there = chosen != nullptr && dir / "Out" == chosen;
            g_free(chosen);
            return there;
        },
        5s));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    EXPECT_FALSE(confirmed->called) << "completions come later, never from inside the dialog's answer";
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return confirmed->called; }, 5s));
    EXPECT_TRUE(confirmed->ok);
    EXPECT_EQ(confirmed->folder, dir / "Out");

    // A second pick with the same service must open a new chooser, and cancelling it must report
    // ok false with an empty folder.
    auto cancelled = std::make_shared<Result>();
    pick(cancelled);
    chooser = waitForChooser();
    ASSERT_NE(chooser, nullptr);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return cancelled->called; }, 5s));
    EXPECT_FALSE(cancelled->ok);
    EXPECT_TRUE(cancelled->folder.empty());
}

TEST_F(GtkDesktopServicesTest, FilePickerFiltersAudioIgnoringCaseAndReturnsTheChoice)
{
    TempDir dir;
    // An upper-case extension, a lower-case one and a non-audio file give the filter one case of
    // each kind.
    writeFile(dir / "Kick.WAV", "x");
    writeFile(dir / "Snare.flac", "x");
    writeFile(dir / "cover.png", "x");
    GtkDesktopServices services(window);
    DesktopServices::FilePickRequest request;
    request.title = "Browse files…";
    request.patterns = {"*.wav", "*.flac"};
    struct Result
    {
        bool called = false;
        std::vector<std::string> chosen;
    };
    auto result = std::make_shared<Result>();
    services.pickFiles(request,
                       [result](std::vector<std::string> paths)
                       {
                           result->called = true;
                           result->chosen = std::move(paths);
                       });
    GtkWindow* chooser = waitForChooser();
    ASSERT_NE(chooser, nullptr);
    auto* files = GTK_FILE_CHOOSER(chooser);
    EXPECT_EQ(gtk_file_chooser_get_action(files), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(files));

    // The audio filter is in force and matches ".WAV" as well as ".wav".
    GtkFileFilter* filter = gtk_file_chooser_get_filter(files);
    ASSERT_NE(filter, nullptr);
    auto passes = [&](const char* name)
    {
        // The info declares only a display name, so the filter decides on the name alone, without
        // touching any file.
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = name;
        return gtk_file_filter_filter(filter, &info) != FALSE;
    };
    EXPECT_TRUE(passes("Kick.WAV"));
    EXPECT_TRUE(passes("kick.wav"));
    EXPECT_TRUE(passes("Snare.Flac"));
    EXPECT_FALSE(passes("cover.png"));

    // Counts the chooser's current selection, freeing each name and then the list itself.
    auto selected = [&]
    {
        GSList* names = gtk_file_chooser_get_filenames(files);
        const auto n = g_slist_length(names);
        g_slist_free_full(names, g_free);
        return n;
    };
    // An upper-case extension is chosen like any other.
    gtk_file_chooser_set_filename(files, (dir / "Kick.WAV").c_str());
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return selected() == 1; }, 5s));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    EXPECT_FALSE(result->called) << "completions come later, never from inside the dialog's answer";
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return result->called; }, 5s));
    EXPECT_EQ(result->chosen, (std::vector<std::string>{(dir / "Kick.WAV").string()}));
}

TEST_F(GtkDesktopServicesTest, ChooserOpenAtShutdownStillCompletesAsCancelled)
{
    // `chosen` starts non-empty, so an empty result proves the callback replaced it.
    bool called = false;
    std::vector<std::string> chosen{"sentinel"};
    {
        // `services` is destroyed at the closing brace while its chooser is still open; the
        // callback must still run afterwards, with no paths, and the dialog must be gone.
        GtkDesktopServices services(window);
        services.pickFiles({},
                           [&](std::vector<std::string> paths)
                           {
                               called = true;
                               chosen = std::move(paths);
                           });
        ASSERT_NE(waitForChooser(), nullptr);
    }
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return called; }, 5s));
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(findToplevel([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); }), nullptr);
}

TEST_F(GtkDesktopServicesTest, RevealingAMissingPathAsksNobody)
{
    TempDir dir;
    GtkDesktopServices services(window);
    // A path that was never written and an empty path must both answer false.
    EXPECT_FALSE(services.revealPath(dir / "never-written.wav"));
    EXPECT_FALSE(services.revealPath({}));
}

TEST_F(GtkDesktopServicesTest, DarkModeFollowsTheGtkThemeWithoutABus)
{
    // With the session bus address removed for this scope, the GTK_THEME ":dark" variant is what
    // must make dark mode read as active.
    ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnvironment theme("GTK_THEME", "Adwaita:dark");
    GtkDesktopServices services(window);
    EXPECT_TRUE(services.isDarkModeActive());
    // Listener ids are positive, and removing an id that was never handed out, such as 12345, must
    // not fail.
    const int id = services.addDarkModeListener([] {});
    EXPECT_GT(id, 0);
    services.removeDarkModeListener(id);
    services.removeDarkModeListener(12345);
}

} // namespace
} // namespace quorvale::desktop
