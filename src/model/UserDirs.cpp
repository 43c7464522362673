#include "UserDirs.h"

#include <glib.h>

namespace quorvale
{
namespace
{
std::filesystem::path fromGlib(const gchar* value)
{
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}
} // namespace

std::filesystem::path userApplicationDataDirectory()
{
    // Read the environment each time (tests point XDG_CONFIG_HOME at a temporary folder); GLib caches
    // its answer for the life of the process.
    if (const char* xdg = g_getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        return xdg;
    return userHomeDirectory() / ".config";
}

std::filesystem::path userDocumentsDirectory()
{
    return fromGlib(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS));
}

std::filesystem::path userDesktopDirectory()
{
    return fromGlib(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP));
}

std::filesystem::path userHomeDirectory()
{
    if (const char* home = g_getenv("HOME"); home != nullptr && *home == '/')
        return home;
    return fromGlib(g_get_home_dir());
}

} // namespace quorvale
