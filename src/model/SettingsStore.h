#pragma once

#include "AppSettings.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvale
{

// <application data folder>/<folder>/<fileName>, e.g. ~/.config/Quorvale/Quorvale.settings.
std::filesystem::path settingsFileFor(const char* folder, const char* fileName);

// Slot and list texts of the settings file ("-23.0,-20.0,-18.0").
std::array<float, 3> decodeDetentSlots(std::string_view text, const std::array<float, 3>& defaults);
std::vector<float> decodeFloatList(std::string_view text, TargetLevelMode mode);
std::string encodeDetentSlots(const std::array<float, 3>& slots);
std::string encodeFloatList(const std::vector<float>& values);

// Reads and writes the settings file: an XML properties file,
// <PROPERTIES><VALUE name="…" val="…"/>…</PROPERTIES>. The file is only read by load() and only
// written, whole, by save(); a crash never leaves a torn file because save() writes a temporary
// file and renames it into place.
class SettingsStore
{
public:
    // `legacyFile` is copied to `settingsFile` by load() when only the legacy one exists.
    SettingsStore(std::filesystem::path settingsFile, std::filesystem::path legacyFile);

    // The current user's files: Quorvale/Quorvale.settings, legacy Tallowmere/Tallowmere.settings.
    static SettingsStore forCurrentUser();

    // Legacy migration, then every key with its default, then the detent-slot fix-up. A missing,
    // unreadable or malformed file gives the defaults; the language nobody chose yet follows the
    // locale (languageFromLocale), a saved one holds.
    AppSettings load() const;
    // Writes every key. Answers false when the file could not be written; nothing is reported to
    // the user and the next successful save writes everything.
    bool save(const AppSettings& settings) const;

    const std::filesystem::path& file() const { return settingsFile; }
    const std::filesystem::path& legacy() const { return legacyFile; }

    // The XML text save() writes (exposed for tests and fuzzing).
    static std::string serialise(const AppSettings& settings);
    // Reads settings from XML text; anything missing or malformed takes its default. A language
    // that was never saved is `unsavedLanguage`.
    static AppSettings parse(std::string_view xml, UiLanguage unsavedLanguage = UiLanguage::chinese);

private:
    void migrateLegacyFile() const;

    std::filesystem::path settingsFile;
    std::filesystem::path legacyFile;
};

// Writes `bytes` to `target` through a temporary file in the same folder and a rename, creating the
// folder when missing. Answers an empty string on success, else the reason.
std::string writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

} // namespace quorvale
