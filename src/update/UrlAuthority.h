#pragma once

#include <string>
#include <string_view>

namespace quorvale::update
{

// The scheme of a URL: the text before the first ":", lower-cased; empty when there is no ":", it is
// at the start, or the text before it is not a valid scheme name.
std::string urlScheme(std::string_view url);

// The host of a hierarchical URL ("scheme://[user@]host[:port]/…"), lower-cased, without the
// brackets of an IPv6 literal. Empty when the URL has no authority ("mailto:x", "https:///x"), the
// authority has no host, the port is not a number, or the host holds characters no host name has.
// A backslash ends the authority as it does in browsers, so "https://a.example\@b.example/" has the
// host "a.example", the one a browser would visit.
std::string urlHost(std::string_view url);

} // namespace quorvale::update
