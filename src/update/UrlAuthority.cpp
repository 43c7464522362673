#include "UrlAuthority.h"

#include "model/Text.h"

namespace quorvale::update
{
namespace
{
bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHostNameChar(char c)
{
    // Letters, digits, the unreserved marks, percent escapes, and the bytes of international names.
    return isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool isIpv6Char(char c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool isPort(std::string_view text)
{
    for (char c : text)
        if (!isAsciiDigit(c))
            return false;
    return true;
}
} // namespace

std::string urlScheme(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    const auto scheme = url.substr(0, colon);
    if (!isAsciiAlpha(scheme.front()))
        return {};
    for (char c : scheme)
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.')
            return {};
    return text::toLowerAscii(scheme);
}

std::string urlHost(std::string_view url)
{
    const auto scheme = urlScheme(url);
    if (scheme.empty())
        return {};
    auto rest = url.substr(scheme.size() + 1);
    if (rest.substr(0, 2) != "//")
        return {};
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host;
    std::string_view afterHost;
    if (!authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return {};
        host = authority.substr(1, close - 1);
        afterHost = authority.substr(close + 1);
        for (char c : host)
            if (!isIpv6Char(c))
                return {};
    }
    else
    {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
        for (char c : host)
            if (!isHostNameChar(c))
                return {};
    }
    if (!afterHost.empty() && (afterHost.front() != ':' || !isPort(afterHost.substr(1))))
        return {};
    return text::toLowerAscii(host);
}

} // namespace quorvale::update
