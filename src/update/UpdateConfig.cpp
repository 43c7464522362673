#include "UpdateConfig.h"

namespace quorvale::update
{

UpdateConfig UpdateConfig::fromBuild()
{
    UpdateConfig config;
    config.apiHost = QUORVALE_UPDATE_API_HOST;
    config.releaseHost = QUORVALE_RELEASE_HOST;
    config.siteDomain = QUORVALE_SITE_DOMAIN;
    config.apiFeedUrl = "https://" + config.apiHost + "/v1/release/latest";
    config.staticFeedUrl = "https://" + config.releaseHost + "/public/release-latest-qv.json";
    return config;
}

std::string UpdateConfig::packageUrl(std::string_view version) const
{
    return "https://" + releaseHost + "/releases/Quorvale-" + std::string(version) + "-linux-x86_64.tar.gz";
}

std::string UpdateConfig::productPageUrl() const
{
    return "https://" + siteDomain + "/qv/";
}

} // namespace quorvale::update
