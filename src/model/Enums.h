#pragma once

#include <string_view>

// Enumerations shared by the records, the settings file and the page. Their integer values are
// what the settings file stores; their names are what the state document sends.

namespace quorvale
{

enum class EntryStatus : int
{
    pending = 0,
    analyzed = 1,
    warning = 2,
    skipped = 3,
    processing = 4,
    done = 5,
    failed = 6,
};

enum class TargetLevelMode : int
{
    rms = 0,
    lufs = 1,
};

enum class GainMode : int
{
    track = 0,
    group = 1,
};

enum class NamingMode : int
{
    keep = 0,
    suffix = 1,
};

enum class ExportVerifyMode : int
{
    off = 0,
    verify = 1,
    csv = 2,
};

enum class ExportFormat : int
{
    wav = 0,
    flac = 1,
    aiff = 2,
};

enum class ExportBitDepth : int
{
    source = 0,
    bits16 = 1,
    bits24 = 2,
    bits32 = 3,
};

enum class UiTheme : int
{
    light = 0,
    dark = 1,
};

enum class UiLanguage : int
{
    chinese = 0,
    english = 1,
};

// The names the page, the command line and file names use for these values. Values outside an
// enumeration's range read as the name of its first value, except the verification mode, where
// every mode that writes a report reads "csv".
std::string_view entryStatusName(EntryStatus status);      // "pending", "analyzed", …
std::string_view targetModeName(TargetLevelMode mode);     // "rms", "lufs"
std::string_view gainModeName(GainMode mode);              // "track", "group"
std::string_view namingModeName(NamingMode mode);          // "keep", "suffix"
std::string_view exportVerifyName(ExportVerifyMode mode);  // "off", "verify", "csv"
std::string_view exportFormatName(ExportFormat format);    // "wav", "flac", "aiff" (also the extension)
std::string_view exportBitDepthName(ExportBitDepth depth); // "source", "16", "24", "32"
std::string_view uiThemeName(UiTheme theme);               // "light", "dark"
std::string_view uiLanguageName(UiLanguage language);      // "zh", "en"

} // namespace quorvale
