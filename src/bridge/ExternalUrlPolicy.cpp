/*
 * Decides which URLs may be handed to the desktop, and hands them over. isAllowed checks the
 * scheme, the length and the address or host. openIfAllowed checks again and dispatches, with a
 * fallback opener for mail links. makeMailtoUrl builds mail links with escapeForUrl's
 * percent-encoding, and runXdgOpen is the default fallback, spawning xdg-open through GLib.
 */
#include "ExternalUrlPolicy.h"

#include "model/Text.h"
#include "update/UrlAuthority.h"

#include <glib.h>

namespace quorvale::bridge
{

bool ExternalUrlPolicy::isAllowed(std::string_view url)
{
    // Whitespace is trimmed before anything is measured, so both limits count the trimmed text.
    const std::string trimmed = text::trim(url);
    if (trimmed.empty())
        return false;
    const auto colon = trimmed.find(':');
    // No colon, or a colon at the very start such as ":foo", means there is no scheme, so the URL
    // is refused.
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string scheme = text::toLowerAscii(std::string_view(trimmed).substr(0, colon));
    // The length is counted in code points, not bytes: 1000 Chinese characters (3000 bytes) count
    // as 1000 against the limit.
    const std::size_t length = text::codePointCount(trimmed);
    if (scheme == "mailto")
    {
        const auto rest = std::string_view(trimmed).substr(colon + 1);
        // The address is the text between the colon and the first '?', so an '@' that appears only
        // in the query, as in "mailto:x?cc=a@b", does not pass.
        const auto address = rest.substr(0, rest.find('?'));
        return length <= kMaxMailtoLength && address.find('@') != std::string_view::npos;
    }
    if (scheme == "http" || scheme == "https")
        return length <= kMaxWebUrlLength && !update::urlHost(trimmed).empty();
    return false;
}

bool ExternalUrlPolicy::openIfAllowed(std::string_view url, DesktopServices& desktop,
                                      const Opener& mailFallback)
{
    const std::string trimmed = text::trim(url);
    if (!isAllowed(trimmed))
        return false;
    // Matched without regard to case, like the lower-cased scheme check, so "MAILTO:" also takes
    // the mail path.
    if (text::startsWithIgnoringCase(trimmed, "mailto:"))
    {
        if (desktop.openUrl(trimmed))
            return true;
        // An empty fallback counts as failure instead of being called.
        return mailFallback && mailFallback(trimmed);
    }
    return desktop.openUrl(trimmed);
}

std::string ExternalUrlPolicy::makeMailtoUrl(std::string_view recipient, std::string_view subject,
                                             std::string_view body)
{
    return "mailto:" + std::string(recipient) + "?subject=" + escapeForUrl(subject) +
           "&body=" + escapeForUrl(body);
}

std::string ExternalUrlPolicy::escapeForUrl(std::string_view text)
{
    static constexpr std::string_view kept = ",$_-.*!'()";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    // At worst every byte becomes three characters, so this reserve avoids regrowth.
    escaped.reserve(text.size() * 3);
    for (char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || kept.find(c) != std::string_view::npos;
        if (plain)
        {
            escaped += c;
            continue;
        }
        escaped += '%';
        // The high nibble comes first, then the low one: byte 0xE4 becomes "%E4".
        escaped += hex[byte >> 4];
        escaped += hex[byte & 0x0F];
    }
    return escaped;
}

bool ExternalUrlPolicy::runXdgOpen(const std::string& url)
{
    std::string program = "xdg-open";
    std::string argument = url;
    // g_spawn_async wants non-const strings, so writable local copies are used; they live until
    // the call returns.
    gchar* argv[] = {program.data(), argument.data(), nullptr};
    GError* error = nullptr;
    const gboolean started =
        g_spawn_async(nullptr, argv, nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, &error);
    // The error detail is dropped: the answer says only whether the process started, not whether
    // xdg-open managed to open the URL.
    g_clear_error(&error);
    return started != FALSE;
}

} // namespace quorvale::bridge
