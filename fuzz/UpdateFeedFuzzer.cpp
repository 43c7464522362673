// The release feed a server sends (JSON), the release notes inside it (a little Markdown) and the
// version tags it names. Every body must parse to a release or to nothing; what reaches the page
// must keep to the rules for download addresses and note length.
#include "FuzzSupport.h"
#include "model/Text.h"
#include "update/FeedDocument.h"
#include "update/ReleaseNotes.h"
#include "update/UrlAuthority.h"
#include "update/VersionTags.h"

#include <string_view>

namespace
{
using namespace quorvale::update;
using quorvale::fuzzing::require;

const UpdateConfig& config()
{
    static const UpdateConfig built = []
    {
        UpdateConfig c;
        c.apiFeedUrl = "https://api.quorvale.example/v1/release/latest";
        c.staticFeedUrl = "https://releases.quorvale.example/latest.json";
        c.apiHost = "api.quorvale.example";
        c.releaseHost = "releases.quorvale.example";
        c.siteDomain = "quorvale.example";
        return c;
    }();
    return built;
}

bool notesFit(const std::string& notes)
{
    const auto count = quorvale::text::codePointCount(notes);
    return count <= kMaxReleaseNoteCodePoints ||
           (count == kMaxReleaseNoteCodePoints + 3 && notes.ends_with("..."));
}

void checkRelease(std::string_view body)
{
    const auto release = parseReleaseFeed(body, config());
    if (!release)
        return;
    require(!release->version.empty(), "a release has a version");
    require(notesFit(release->releaseNotes), "release notes are cut at 600 code points");
    const auto& address = release->downloadUrl;
    const auto host = urlHost(address);
    const auto scheme = urlScheme(address);
    const bool onSite = host == config().siteDomain || host.ends_with("." + config().siteDomain);
    require(address == config().productPageUrl() || ((scheme == "https" || scheme == "http") && onSite),
            "a download address lies on the site");
}

void checkVersions(std::string_view a, std::string_view b)
{
    const auto tag = normaliseVersionTag(a);
    require(normaliseVersionTag(tag) == tag, "normalising a version tag twice changes nothing");
    require(compareVersions(a, a) == 0, "a version equals itself");
    require(compareVersions(a, b) == -compareVersions(b, a), "comparing versions is antisymmetric");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkRelease(input);

    require(notesFit(truncateReleaseNotes(stripMarkdownForDisplay(input))),
            "release notes are cut at 600 code points");

    // Two version tags, one per line.
    const auto newline = input.find('\n');
    const auto first = input.substr(0, newline);
    const auto second = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    checkVersions(first, second);
    return 0;
}
