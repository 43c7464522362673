/*
 * Carries out desktop requests without showing any dialog: warnings go to standard error, both
 * pickers answer with no selection, and URIs and paths are handed to the session's desktop.
 * launchDefaultForUri tries GIO's default handler, then xdg-open. revealInFileManager asks a
 * FileManager1 service on the session bus to show the item, and otherwise opens its folder through
 * launchDefaultForUri.
 */
#include "DesktopServices.h"
#include "MessageLoop.h"

#include <cstdio>
#include <gio/gio.h>

namespace quorvale
{

// True means GIO launched a handler or xdg-open was spawned; the spawned program's own outcome is
// never checked, and its output is discarded.
bool launchDefaultForUri(const std::string& uri)
{
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return true;
    // A GError must be cleared before the same pointer is passed to another call.
    g_clear_error(&error);
    // The URI is passed as one argument vector element, never through a shell.
    const gchar* argv[] = {"xdg-open", uri.c_str(), nullptr};
    const gboolean started =
        g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, &error);
    g_clear_error(&error);
    return started != FALSE;
}

void HeadlessDesktopServices::showWarningAlert(const std::string& title, const std::string& message)
{
    std::fprintf(stderr, "%s\n%s\n", title.c_str(), message.c_str());
}

bool HeadlessDesktopServices::revealPath(const std::filesystem::path& path)
{
    return revealInFileManager(path);
}

bool revealInFileManager(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return false;
    // Null for a path GLib cannot turn into a file URI, such as a relative one.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr)
        return false;
    // Ask the file manager to show the item; without one on the session bus, open its folder.
    bool shown = false;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
    {
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", uri);
        // ShowItems takes the URI list and an empty startup id; the call waits at most 2000 ms,
        // and any reply counts as shown because errors are not collected.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply != nullptr)
        {
            shown = true;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    g_free(uri);
    if (shown)
        return true;
    // A directory is opened itself; for a file such as /a/b.wav, its folder /a is opened instead.
    const auto folder = std::filesystem::is_directory(path, ec) ? path : path.parent_path();
    gchar* folderUri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (folderUri == nullptr)
        return false;
    const bool launched = launchDefaultForUri(folderUri);
    g_free(folderUri);
    return launched;
}

bool HeadlessDesktopServices::openUrl(const std::string& url)
{
    return launchDefaultForUri(url);
}

void HeadlessDesktopServices::pickFiles(const FilePickRequest&,
                                        std::function<void(std::vector<std::string>)> done)
{
    // The callback is posted rather than called, so it always runs later on the message thread and
    // gets an empty selection.
    MessageLoop::post(
        [done = std::move(done)]
        {
            if (done)
                done({});
        });
}

void HeadlessDesktopServices::pickFolder(const FolderPickRequest&,
                                         std::function<void(bool, std::filesystem::path)> done)
{
    MessageLoop::post(
        [done = std::move(done)]
        {
            if (done)
                done(false, {});
        });
}

} // namespace quorvale
