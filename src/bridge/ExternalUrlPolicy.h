#pragma once

#include "model/DesktopServices.h"

#include <functional>
#include <string>
#include <string_view>

namespace quorvale::bridge
{

// Which URLs may leave the application, and opening them. Stateless; message thread.
struct ExternalUrlPolicy
{
    static constexpr std::size_t kMaxWebUrlLength = 2048;  // code points of the trimmed URL
    static constexpr std::size_t kMaxMailtoLength = 12000; // code points of the trimmed URL

    // Runs a program that opens `url`; answers whether it started.
    using Opener = std::function<bool(const std::string& url)>;

    // http and https URLs with a host (see update::urlHost) of at most 2048 code points, and mailto
    // URLs of at most 12000 whose address part holds "@". Nothing else: no file, javascript, ftp, …
    static bool isAllowed(std::string_view url);

    // Opens an allowed URL with the desktop's default handler. A mail URL the desktop does not take
    // goes to `mailFallback` (by default xdg-open, started directly with the URL as its only
    // argument, never through a shell). Answers whether it was handed over.
    static bool openIfAllowed(std::string_view url, DesktopServices& desktop,
                              const Opener& mailFallback = runXdgOpen);

    // "mailto:" + recipient + "?subject=" + E(subject) + "&body=" + E(body), E = escapeForUrl; the
    // recipient is taken as it is.
    static std::string makeMailtoUrl(std::string_view recipient, std::string_view subject,
                                     std::string_view body);

    // Every UTF-8 byte that is not an ASCII letter or digit or one of , $ _ - . * ! ' ( ) becomes
    // "%XX" (upper-case hex): a space is %20, "&" is %26, each byte of "中" is escaped.
    static std::string escapeForUrl(std::string_view text);

    // Starts "xdg-open <url>" without a shell; answers whether it started.
    static bool runXdgOpen(const std::string& url);
};

} // namespace quorvale::bridge
