/*
 * Builds the browser-mode pieces that need no server: a random session token, a comparison of
 * secrets, the Content-Security-Policy value, the bridge script tags, and the insertion of those
 * tags into a page's head. insertIntoHead finds its place through afterOpeningTag, which searches
 * a lower-cased copy so that tag names match in any case, then uses the found position on the
 * original text.
 */
#include "BrowserModePage.h"

#include "model/Text.h"

#include <cerrno>
#include <sys/random.h>

namespace quorvale::bridge
{
namespace
{
// Position just after the ">" of the first opening tag `name` (case ignored), or npos.
std::size_t afterOpeningTag(std::string_view html, std::string_view name)
{
    // Positions found in this copy are used on the original `html`, so lowering must keep every
    // character where it is.
    const std::string lower = text::toLowerAscii(html);
    const std::string open = "<" + std::string(name);
    // After a rejected match such as "<header", the search resumes one character later, so a real
    // "<head" further on is still found.
    for (auto pos = lower.find(open); pos != std::string::npos; pos = lower.find(open, pos + 1))
    {
        const auto next = pos + open.size();
        // The name runs to the end of the text with nothing after it, so no complete tag can
        // follow.
        if (next >= lower.size())
            return std::string::npos;
        const char c = lower[next];
        // "<head" must not match "<header".
        if (c != '>' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '/')
            continue;
        // For "<head lang=en>" at position 0, `next` is 5, `c` is a space, and the result is the
        // index just past the closing ">", 14.
        const auto close = lower.find('>', next);
        return close == std::string::npos ? std::string::npos : close + 1;
    }
    return std::string::npos;
}
} // namespace

std::string makeSessionToken()
{
    unsigned char bytes[32];
    std::size_t filled = 0;
    while (filled < sizeof(bytes))
    {
        // getrandom may fill fewer bytes than asked, so the loop keeps asking for the rest until
        // all 32 are filled.
        const auto got = ::getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            // Any failure other than an interrupted call yields an empty token, which
            // BrowserModeServer::start refuses to run with.
            return {};
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes)
    {
        // The high nibble comes first, so each byte gives two digits and 32 bytes give 64.
        token += hex[byte >> 4];
        token += hex[byte & 0x0F];
    }
    return token;
}

bool sameSecret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Every byte pair is XORed and ORed in without an early exit, so the loop takes the same time
    // wherever the strings differ; only a length mismatch returns early.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string contentSecurityPolicy(std::string_view connectSources)
{
    std::string connect = "'self'";
    if (!connectSources.empty())
    {
        connect += ' ';
        connect += connectSources;
    }
    return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
           "font-src 'self' data:; connect-src " +
           connect + "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
}

std::string bridgeScriptTags()
{
    std::string tags;
    // Each tag points under kBridgeFilesPrefix, which serveFile answers from generated bridge
    // files rather than page files.
    for (const char* file : {"init.js", "backend-websocket.js", "page-api.js", "native-embed.js"})
        tags += "<script src=\"" + std::string(kBridgeFilesPrefix) + file + "\"></script>";
    return tags;
}

std::string insertIntoHead(std::string_view html, std::string_view tags)
{
    // Falls back to after <html …>, then to the very start, so the tags are always inserted
    // somewhere.
    auto at = afterOpeningTag(html, "head");
    if (at == std::string::npos)
        at = afterOpeningTag(html, "html");
    if (at == std::string::npos)
        at = 0;
    // The result is the text before the position, then the tags, then the rest unchanged.
    std::string result(html.substr(0, at));
    result += tags;
    result += html.substr(at);
    return result;
}

} // namespace quorvale::bridge
