#include "UpdatePrefs.h"

#include "VersionTags.h"
#include "model/SettingsStore.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace quorvale::update
{
namespace
{
// The file holds one short line; anything much larger is not ours.
constexpr std::uintmax_t kMaxPrefsBytes = 64 * 1024;
} // namespace

std::string readSkippedVersion(const std::filesystem::path& file)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec) ||
        std::filesystem::file_size(file, ec) > kMaxPrefsBytes || ec)
        return {};
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto prefs = nlohmann::json::parse(content, nullptr, false);
    if (prefs.is_discarded() || !prefs.is_object())
        return {};
    const auto it = prefs.find("skippedVersion");
    if (it == prefs.end())
        return {};
    if (it->is_string())
        return normaliseVersionTag(it->get<std::string>());
    if (it->is_number())
        return normaliseVersionTag(it->dump());
    return {};
}

std::string updatePrefsText(std::string_view version)
{
    nlohmann::json prefs = nlohmann::json::object();
    prefs["skippedVersion"] = std::string(version);
    return prefs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\r\n";
}

bool writeSkippedVersion(const std::filesystem::path& file, std::string_view version)
{
    return writeFileAtomically(file, updatePrefsText(version)).empty();
}

} // namespace quorvale::update
