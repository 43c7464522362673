#pragma once

#include <string>
#include <string_view>

// Pieces of the browser mode that need no server: the secret, the page's security headers and the
// script tags that bring the bridge into index.html.

namespace quorvale::bridge
{

// Where the browser mode serves its own files; page files never live under it.
inline constexpr std::string_view kBridgeFilesPrefix = "/__quorvale/";
inline constexpr std::string_view kWebSocketPath = "/__quorvale/ws";

// 32 bytes from getrandom(), as 64 lower-case hex digits. Empty if the kernel gives no randomness.
std::string makeSessionToken();

// Compares two secrets in time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

// The page's Content-Security-Policy: only its own origin for everything, `connectSources` (e.g.
// "ws://127.0.0.1:8080") added for connections, data: images and fonts, no inline scripts, no
// plugins, no framing, no forms to elsewhere.
std::string contentSecurityPolicy(std::string_view connectSources);

// The <script src> tags of the bridge files, in the order they must run.
std::string bridgeScriptTags();

// `html` with `tags` inserted right after the opening <head …> tag (or after <html …> when there is
// no head, or at the very start when there is neither).
std::string insertIntoHead(std::string_view html, std::string_view tags);

} // namespace quorvale::bridge
