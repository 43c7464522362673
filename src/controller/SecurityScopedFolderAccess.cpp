/*
 * Keeps the list of folders the user has granted and converts between folder paths and bookmark
 * text, which is the path's native bytes encoded as Base64 with GLib. grantAccess and
 * restoreAccess both append to grants once the folder is found to exist. restoreAccess first
 * insists on strict Base64, then rejects decoded text that holds a NUL, is not absolute or does
 * not name a directory. pickFolderAsync wraps the desktop's folder picker, and its answer is
 * dropped once the destructor has cleared the alive flag.
 */
#include "SecurityScopedFolderAccess.h"

#include "model/MessageLoop.h"

#include <glib.h>

namespace quorvale
{
namespace fs = std::filesystem;

namespace
{
bool isExistingFolder(const fs::path& p)
{
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// Strict standard Base64 with padding; GLib's decoder silently skips anything else.
bool isStrictBase64(const std::string& s)
{
    // Examples: "QUJD" passes, and "QQ==" passes with padding in the last two places. "Q===" fails
    // because padding starts before size-2, and "QQ=A" fails because a non-'=' follows the
    // padding.
    if (s.empty() || s.size() % 4 != 0)
        return false;
    const auto padding = s.find('=');
    if (padding != std::string::npos &&
        (padding < s.size() - 2 || s.find_first_not_of('=', padding) != std::string::npos))
        return false;
    for (std::size_t i = 0; i < (padding == std::string::npos ? s.size() : padding); ++i)
    {
        const char c = s[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/';
        if (!ok)
            return false;
    }
    return true;
}
} // namespace

SecurityScopedFolderAccess::SecurityScopedFolderAccess(DesktopServices& desktop_) : desktop(desktop_) {}

SecurityScopedFolderAccess::~SecurityScopedFolderAccess()
{
    alive->store(false);
}

std::string SecurityScopedFolderAccess::bookmarkFor(const fs::path& folder)
{
    const auto& s = folder.native();
    // GLib returns a newly allocated string, which is copied out and then freed here.
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(s.data()), s.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

bool SecurityScopedFolderAccess::grantAccess(const fs::path& folder, std::string* bookmark)
{
    if (!isExistingFolder(folder))
        return false;
    // Each call appends, so a folder granted twice appears twice.
    grants.push_back(folder);
    if (bookmark != nullptr)
        *bookmark = bookmarkFor(folder);
    return true;
}

bool SecurityScopedFolderAccess::restoreAccess(const std::string& bookmark, fs::path& folder)
{
    if (!isStrictBase64(bookmark))
        return false;
    gsize length = 0;
    guchar* bytes = g_base64_decode(bookmark.c_str(), &length);
    // The length from GLib is used, so embedded NUL bytes survive into decoded and can be rejected
    // below.
    const std::string decoded(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    const fs::path resolved(decoded);
    // On any rejection, folder is left as it was and nothing is recorded.
    if (decoded.find('\0') != std::string::npos || !resolved.is_absolute() || !isExistingFolder(resolved))
        return false;
    grants.push_back(resolved);
    folder = resolved;
    return true;
}

void SecurityScopedFolderAccess::pickFolderAsync(const fs::path& startFolder,
                                                 std::function<void(bool, fs::path, std::string)> done)
{
    DesktopServices::FolderPickRequest request;
    // A start folder that no longer exists is left out of the request.
    if (isExistingFolder(startFolder))
        request.startFolder = startFolder;
    request.message = "选择输出文件夹。授权后澜衡会记住此位置，下次打开无需再问。";
    request.confirmLabel = "选择";
    desktop.pickFolder(request,
                       [this, alive = alive, done = std::move(done)](bool confirmed, fs::path folder)
                       {
                           // When done is empty or this object is gone, no answer is given at all.
                           if (!done || !alive->load())
                               return;
                           if (!confirmed || folder.empty())
                           {
                               done(false, {}, {});
                               return;
                           }
                           // The picked folder is recorded and its bookmark built regardless of
                           // the existence check; only ok carries that check's result.
                           grants.push_back(folder);
                           const bool ok = isExistingFolder(folder);
                           done(ok, folder, bookmarkFor(folder));
                       });
}

} // namespace quorvale
