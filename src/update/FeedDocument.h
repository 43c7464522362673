#pragma once

#include "UpdateConfig.h"
#include "UpdateInfo.h"

#include <optional>
#include <string>
#include <string_view>

namespace quorvale::update
{

// The release a feed body describes: a JSON object whose "version" is not empty after normalising.
// Notes come from "user_release_notes", else from the client section of "body" (or
// "release_notes"); the download address is checked by chooseDownloadAddress. Nothing for text that
// is not such an object.
std::optional<UpdateInfo> parseReleaseFeed(std::string_view body, const UpdateConfig& config);

// The address handed to the page for `feedAddress` ("download_url" or "downloadUrl", trimmed):
// the package address on the release host when the feed names none or points at the release host,
// the API host or the API's download path; otherwise the feed's own address. Anything that is not an
// http(s) address on the site domain (or a subdomain of it) becomes the product page.
std::string chooseDownloadAddress(std::string_view feedAddress, std::string_view version,
                                  const UpdateConfig& config);

} // namespace quorvale::update
