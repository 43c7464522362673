/*
 * Reads and writes the application settings as an XML PROPERTIES element holding VALUE children
 * with name and val attributes. load first copies a legacy file into place when no settings file
 * exists, then parses; every key that is missing or malformed takes its default, detent slots and
 * custom target lists are normalised, and the current target is put into a detent slot. save
 * serialises every field and hands the text to writeFileAtomically, which replaces the file by
 * renaming a synced temporary file, so the file on disk is the old one or the new one.
 */
#include "SettingsStore.h"

#include "Language.h"
#include "Text.h"
#include "UserDirs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvale
{
namespace fs = std::filesystem;

fs::path settingsFileFor(const char* folder, const char* fileName)
{
    return userApplicationDataDirectory() / folder / fileName;
}

namespace
{
// Levels are compared with levelsEqual rather than ==.
bool containsLevel(const std::vector<float>& values, float v)
{
    return std::any_of(values.begin(), values.end(), [v](float x) { return levelsEqual(x, v); });
}

// Trimmed, non-empty pieces read as levels and normalised.
std::vector<float> readLevels(std::string_view textValue)
{
    // Example: "-18, ,-20.5" yields two levels, because the blank middle piece is skipped.
    std::vector<float> levels;
    for (const auto& piece : text::split(textValue, ','))
    {
        const auto trimmed = text::trim(piece);
        if (trimmed.empty())
            continue;
        levels.push_back(normaliseLevel(static_cast<float>(text::leadingDouble(trimmed))));
    }
    return levels;
}
} // namespace

// Empty text gives the defaults. Otherwise distinct stored levels keep their order, only the first
// three are kept, and open slots take defaults not already present, in default order. Example with
// defaults d0, d1, d2 all different from the stored levels: "-16,-16,-12" gives {-16, -12, d0}.
std::array<float, 3> decodeDetentSlots(std::string_view textValue, const std::array<float, 3>& defaults)
{
    if (textValue.empty())
        return defaults;
    std::vector<float> values;
    for (const float v : readLevels(textValue))
        if (!containsLevel(values, v))
            values.push_back(v);
    if (values.size() > 3)
        values.resize(3);
    for (const float d : defaults)
    {
        if (values.size() == 3)
            break;
        if (!containsLevel(values, d))
            values.push_back(d);
    }
    // Three distinct defaults always fill the slots; this only guards against equal defaults.
    while (values.size() < 3)
        values.push_back(defaults[values.size()]);
    return {values[0], values[1], values[2]};
}

// Built-in targets for the mode and repeats are dropped. Reading stops once kMaxCustomTargets
// levels are accepted, and the cap applies in text order before sorting, so later entries are the
// ones lost. The result is sorted highest first: "-20,-14,-20" gives {-14, -20} when neither is
// built in.
std::vector<float> decodeFloatList(std::string_view textValue, TargetLevelMode mode)
{
    std::vector<float> values;
    if (textValue.empty())
        return values;
    for (const float v : readLevels(textValue))
    {
        if (AppSettings::isBuiltinTarget(v, mode) || containsLevel(values, v))
            continue;
        values.push_back(v);
        if (values.size() >= kMaxCustomTargets)
            break;
    }
    std::sort(values.begin(), values.end(), std::greater<>());
    return values;
}

std::string encodeDetentSlots(const std::array<float, 3>& slots)
{
    return encodeFloatList(std::vector<float>(slots.begin(), slots.end()));
}

// Each value is written with one decimal and joined by commas. An empty list gives empty text,
// which decodes to an empty custom list or to the default slots.
std::string encodeFloatList(const std::vector<float>& values)
{
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            out += ",";
        out += text::formatFixed(values[i], 1);
    }
    return out;
}

SettingsStore::SettingsStore(fs::path settingsFile_, fs::path legacyFile_)
    : settingsFile(std::move(settingsFile_)), legacyFile(std::move(legacyFile_))
{
}

SettingsStore SettingsStore::forCurrentUser()
{
    // The second path is only the source for migrateLegacyFile; it is never written.
    return SettingsStore(settingsFileFor("Quorvale", "Quorvale.settings"),
                         settingsFileFor("Tallowmere", "Tallowmere.settings"));
}

// Copies only when no regular settings file exists and the legacy path names an existing
// non-directory. Errors go into ec, so a failure just leaves load reading defaults.
void SettingsStore::migrateLegacyFile() const
{
    std::error_code ec;
    if (fs::exists(settingsFile, ec) && !fs::is_directory(settingsFile, ec))
        return;
    if (legacyFile.empty() || !fs::exists(legacyFile, ec) || fs::is_directory(legacyFile, ec))
        return;
    fs::create_directories(settingsFile.parent_path(), ec);
    // A failed copy leaves the defaults in place; nothing is reported.
    fs::copy_file(legacyFile, settingsFile, fs::copy_options::overwrite_existing, ec);
}

namespace
{
struct PropertyReader
{
    pugi::xml_node root;

    // The first VALUE with a matching name wins and later duplicates are ignored. A key with no
    // val attribute yields pugixml's empty string rather than null.
    const char* find(const char* key) const
    {
        for (auto value : root.children("VALUE"))
            if (std::strcmp(value.attribute("name").value(), key) == 0)
                return value.attribute("val").value();
        return nullptr;
    }
    // A value that is not a finite number in single precision ("nan", "inf", "1e99") is malformed
    // and takes the default: a level, limit or ceiling of NaN or infinity would turn every planned
    // gain into NaN, and a NaN target would sit in a detent slot that no text can hold.
    float number(const char* key, float fallback) const
    {
        const char* v = find(key);
        if (v == nullptr)
            return fallback;
        const auto value = static_cast<float>(text::leadingDouble(v));
        return std::isfinite(value) ? value : fallback;
    }
    int integer(const char* key, int fallback) const
    {
        const char* v = find(key);
        return v != nullptr ? text::leadingInt(v) : fallback;
    }
    bool boolean(const char* key, bool fallback) const
    {
        const char* v = find(key);
        // Any nonzero leading integer reads as true, matching the "1" and "0" that serialise
        // writes.
        return v != nullptr ? text::leadingInt(v) != 0 : fallback;
    }
    bool has(const char* key) const { return find(key) != nullptr; }
    std::string string(const char* key) const
    {
        const char* v = find(key);
        return v != nullptr ? std::string(v) : std::string();
    }
};

// "~" and "~/x" resolve under the home folder, a leading "/" is kept, and anything else, "~x"
// included, is joined to the working directory. The result is lexically normalised with trailing
// slashes removed except for the root. Example: "~" becomes home / "", which keeps a trailing
// slash that the loop then strips.
fs::path parseAbsolutePath(const std::string& value)
{
    if (value.empty())
        return {};
    fs::path p;
    if (value == "~" || value.rfind("~/", 0) == 0)
        p = userHomeDirectory() / value.substr(std::min<std::size_t>(2, value.size()));
    else if (value[0] == '/')
        p = value;
    else
    {
        std::error_code ec;
        p = fs::current_path(ec) / value;
    }
    auto s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}
} // namespace

AppSettings SettingsStore::parse(std::string_view xml, UiLanguage unsavedLanguage)
{
    AppSettings s;
    pugi::xml_document doc;
    const auto result = doc.load_buffer(xml.data(), xml.size());
    // A parse failure or a missing PROPERTIES root gives a null node, whose children list is
    // empty, so every key takes its default.
    PropertyReader r{result ? doc.child("PROPERTIES") : pugi::xml_node()};

    s.targetRmsDbfs = r.number("targetRmsDbfs", -18.0f);
    s.targetLufs = r.number("targetLufs", -23.0f);
    // Only the value 1 selects the second option; any other number, as with namingMode, gainMode
    // and uiTheme, selects the first.
    s.targetMode = r.integer("targetMode", 0) == 1 ? TargetLevelMode::lufs : TargetLevelMode::rms;
    s.detentSlotsRms = decodeDetentSlots(r.string("detentSlotsRms"), kDefaultDetentRms);
    s.detentSlotsLufs = decodeDetentSlots(r.string("detentSlotsLufs"), kDefaultDetentLufs);
    s.customTargetsRms = decodeFloatList(r.string("customTargetsRms"), TargetLevelMode::rms);
    s.customTargetsLufs = decodeFloatList(r.string("customTargetsLufs"), TargetLevelMode::lufs);
    s.maxGainUpDb = r.number("maxGainUpDb", 24.0f);
    s.maxGainDownDb = r.number("maxGainDownDb", 24.0f);
    s.silenceThresholdDbfs = r.number("silenceThresholdDbfs", -60.0f);
    s.namingMode = r.integer("namingMode", 0) == 1 ? NamingMode::suffix : NamingMode::keep;
    s.useTruePeakForWarning = r.boolean("useTruePeakForWarning", true);
    s.enforcePeakCeiling = r.boolean("enforcePeakCeiling", true);
    s.peakCeilingDb = r.number("peakCeilingDb", -1.0f);
    s.ditherOnExport = r.boolean("ditherOnExport", true);
    s.keepMetadata = r.boolean("keepMetadata", true);
    s.processedToleranceDb = r.number("processedToleranceDb", 0.5f);
    s.gainMode = r.integer("gainMode", 0) == 1 ? GainMode::group : GainMode::track;
    // Values are clamped to 0…4, and then 3 and 4 become 2: 7 gives 4 and then 2, while -1 gives
    // 0.
    int verify = std::clamp(r.integer("exportVerify", 2), 0, 4);
    if (verify >= 3)
        verify = 2;
    s.exportVerify = static_cast<ExportVerifyMode>(verify);
    // Out-of-range numbers are clamped to the nearest valid enumerator rather than rejected.
    s.exportFormat = static_cast<ExportFormat>(std::clamp(r.integer("exportFormat", 0), 0, 2));
    s.exportBitDepth = static_cast<ExportBitDepth>(std::clamp(r.integer("exportBitDepth", 0), 0, 3));
    s.uiTheme = r.integer("uiTheme", 0) == 1 ? UiTheme::dark : UiTheme::light;
    s.followSystemTheme = r.boolean("followSystemTheme", true);
    // An absent key marks a first run and takes the language passed in; load passes the locale's
    // language.
    if (r.has("uiLanguage"))
        s.uiLanguage = r.integer("uiLanguage", 0) == 1 ? UiLanguage::english : UiLanguage::chinese;
    else
        s.uiLanguage = unsavedLanguage;
    s.outputDirectory = parseAbsolutePath(r.string("outputDirectory"));
    s.outputDirectoryBookmark = r.string("outputDirectoryBookmark");

    // The current mode's target always sits in one of its slots.
    s.applyDetentRule(s.targetMode, s.currentTarget());
    return s;
}

AppSettings SettingsStore::load() const
{
    // Migration must run before the file is opened, or a first run after the rename would read
    // defaults instead of the copied file.
    migrateLegacyFile();
    std::ifstream in(settingsFile, std::ios::binary);
    // A missing or unreadable file parses empty text, so the result is every default plus the
    // locale's language.
    if (!in)
        return parse({}, languageFromLocale());
    std::stringstream buffer;
    buffer << in.rdbuf();
    return parse(buffer.str(), languageFromLocale());
}

// Writes every field unconditionally. Enums become their integer values, booleans become "1" or
// "0", and single numbers use formatDoubleRoundTrip, while the level lists go through
// encodeFloatList and keep one decimal.
std::string SettingsStore::serialise(const AppSettings& s)
{
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    auto root = doc.append_child("PROPERTIES");
    const auto put = [&root](const char* key, const std::string& value)
    {
        auto node = root.append_child("VALUE");
        node.append_attribute("name") = key;
        node.append_attribute("val") = value.c_str();
    };
    const auto number = [](float v)
    {
        return text::formatDoubleRoundTrip(static_cast<double>(v));
    };
    const auto integer = [](auto e)
    {
        return std::to_string(static_cast<int>(e));
    };
    const auto boolean = [](bool b)
    {
        return std::string(b ? "1" : "0");
    };

    put("targetRmsDbfs", number(s.targetRmsDbfs));
    put("targetLufs", number(s.targetLufs));
    put("targetMode", integer(s.targetMode));
    put("detentSlotsRms", encodeDetentSlots(s.detentSlotsRms));
    put("detentSlotsLufs", encodeDetentSlots(s.detentSlotsLufs));
    put("customTargetsRms", encodeFloatList(s.customTargetsRms));
    put("customTargetsLufs", encodeFloatList(s.customTargetsLufs));
    put("maxGainUpDb", number(s.maxGainUpDb));
    put("maxGainDownDb", number(s.maxGainDownDb));
    put("silenceThresholdDbfs", number(s.silenceThresholdDbfs));
    put("namingMode", integer(s.namingMode));
    put("useTruePeakForWarning", boolean(s.useTruePeakForWarning));
    put("enforcePeakCeiling", boolean(s.enforcePeakCeiling));
    put("peakCeilingDb", number(s.peakCeilingDb));
    put("ditherOnExport", boolean(s.ditherOnExport));
    put("keepMetadata", boolean(s.keepMetadata));
    put("processedToleranceDb", number(s.processedToleranceDb));
    put("gainMode", integer(s.gainMode));
    put("exportVerify", integer(s.exportVerify));
    put("exportFormat", integer(s.exportFormat));
    put("exportBitDepth", integer(s.exportBitDepth));
    put("uiTheme", integer(s.uiTheme));
    put("followSystemTheme", boolean(s.followSystemTheme));
    // Writing the language makes every later load skip the locale fallback in parse.
    put("uiLanguage", integer(s.uiLanguage));
    // Stored as written; parse turns it back into an absolute path, and an empty path stays empty.
    put("outputDirectory", s.outputDirectory.string());
    put("outputDirectoryBookmark", s.outputDirectoryBookmark);

    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

bool SettingsStore::save(const AppSettings& settings) const
{
    // True only when writeFileAtomically returns empty error text.
    return writeFileAtomically(settingsFile, serialise(settings)).empty();
}

// Returns empty text on success, else the strerror message. The temporary file sits in the
// target's own folder under a hidden name, so the final rename stays on one filesystem. An error
// from create_directories is ignored and shows up as the mkostemp failure.
std::string writeFileAtomically(const fs::path& target, std::string_view bytes)
{
    std::error_code ec;
    const auto folder = target.parent_path();
    if (!folder.empty())
        fs::create_directories(folder, ec);
    std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    const auto fail = [&](int error)
    {
        ::close(fd);
        ::unlink(pattern.c_str());
        return std::string(std::strerror(error));
    };
    std::size_t written = 0;
    // Loops over short writes and retries writes interrupted by a signal.
    while (written < bytes.size())
    {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // mkostemp creates 0600; give the file the usual permissions of a user document.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // The data is flushed to disk before the rename, so the target name never points at a
    // half-written file.
    if (::fsync(fd) != 0)
        return fail(errno);
    // A failing close also aborts and removes the temporary file, leaving the target untouched.
    if (::close(fd) != 0)
    {
        const int error = errno;
        ::unlink(pattern.c_str());
        return std::strerror(error);
    }
    // rename replaces an existing target in one step; on failure the temporary file is removed and
    // the old file stays.
    if (::rename(pattern.c_str(), target.c_str()) != 0)
    {
        const int error = errno;
        ::unlink(pattern.c_str());
        return std::strerror(error);
    }
    return {};
}

} // namespace quorvale
