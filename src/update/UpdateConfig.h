#pragma once

#include <string>
#include <string_view>

namespace quorvale::update
{

// Where the checker asks and which addresses it accepts. Production uses fromBuild(); tests point
// the feed URLs at a loopback server while keeping the host names the address rules compare with.
struct UpdateConfig
{
    std::string apiFeedUrl;    // the release API, asked first
    std::string staticFeedUrl; // the static feed, asked second
    std::string apiHost;       // e.g. "api.quorvale.example"
    std::string releaseHost;   // e.g. "releases.quorvale.example"
    std::string siteDomain;    // e.g. "quorvale.example"; download addresses must lie on it

    // The hosts chosen at build time (CMake cache variables), with HTTPS feed addresses on them.
    static UpdateConfig fromBuild();

    // "https://<release host>/releases/Quorvale-<version>-linux-x86_64.tar.gz"
    std::string packageUrl(std::string_view version) const;
    // "https://<site domain>/qv/"
    std::string productPageUrl() const;
};

} // namespace quorvale::update
