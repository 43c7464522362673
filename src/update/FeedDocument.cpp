#include "FeedDocument.h"

#include "ReleaseNotes.h"
#include "UrlAuthority.h"
#include "VersionTags.h"
#include "model/Text.h"

#include <nlohmann/json.hpp>

namespace quorvale::update
{
namespace
{
using Json = nlohmann::json;

// A property's text: strings as they are, numbers in their JSON form, anything else empty.
std::string textProperty(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number())
        return it->dump();
    return {};
}

std::string notesFromFeed(const Json& feed)
{
    const auto userNotes = text::trim(textProperty(feed, "user_release_notes"));
    if (!userNotes.empty())
        return truncateReleaseNotes(stripMarkdownForDisplay(userNotes));

    auto description = text::trim(textProperty(feed, "body"));
    if (description.empty())
        description = text::trim(textProperty(feed, "release_notes"));
    static constexpr std::string_view open = "<!-- client -->";
    static constexpr std::string_view close = "<!-- /client -->";
    const auto start = description.find(open);
    if (start == std::string::npos)
        return {};
    const auto end = description.find(close, start + open.size());
    if (end == std::string::npos)
        return {};
    const auto section =
        text::trim(std::string_view(description).substr(start + open.size(), end - start - open.size()));
    if (section.empty())
        return {};
    return truncateReleaseNotes(stripMarkdownForDisplay(section));
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle)
{
    return !needle.empty() &&
           text::toLowerAscii(haystack).find(text::toLowerAscii(needle)) != std::string::npos;
}
} // namespace

std::string chooseDownloadAddress(std::string_view feedAddress, std::string_view version,
                                  const UpdateConfig& config)
{
    const std::string address = text::trim(feedAddress);
    std::string choice;
    if (address.empty() || containsIgnoringCase(address, config.releaseHost) ||
        containsIgnoringCase(address, config.apiHost) ||
        address.find("/v1/release/download") != std::string::npos)
        choice = config.packageUrl(version);
    else
        choice = address;

    const auto scheme = urlScheme(choice);
    const auto host = urlHost(choice);
    const auto site = text::toLowerAscii(config.siteDomain);
    const bool onSite =
        !host.empty() && (host == site || (host.size() > site.size() + 1 && host.ends_with("." + site)));
    if (!onSite || (scheme != "https" && scheme != "http"))
        return config.productPageUrl();
    return choice;
}

std::optional<UpdateInfo> parseReleaseFeed(std::string_view body, const UpdateConfig& config)
{
    const Json feed = Json::parse(body, nullptr, false);
    if (feed.is_discarded() || !feed.is_object())
        return std::nullopt;
    UpdateInfo info;
    info.version = normaliseVersionTag(textProperty(feed, "version"));
    if (info.version.empty())
        return std::nullopt;
    info.releaseNotes = notesFromFeed(feed);
    auto address = text::trim(textProperty(feed, "download_url"));
    if (address.empty())
        address = text::trim(textProperty(feed, "downloadUrl"));
    info.downloadUrl = chooseDownloadAddress(address, info.version, config);
    return info;
}

} // namespace quorvale::update
