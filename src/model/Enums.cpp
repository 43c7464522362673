/*
 * Maps each enumeration value to its text name. Enumerations with more than two values switch over
 * every enumerator without a default, so an out-of-range value falls through to the closing
 * return. Two-valued enumerations test only their second value.
 */
#include "Enums.h"

namespace quorvale
{

std::string_view entryStatusName(EntryStatus status)
{
    switch (status)
    {
    case EntryStatus::analyzed:
        return "analyzed";
    case EntryStatus::warning:
        return "warning";
    case EntryStatus::skipped:
        return "skipped";
    case EntryStatus::processing:
        return "processing";
    case EntryStatus::done:
        return "done";
    case EntryStatus::failed:
        return "failed";
    case EntryStatus::pending:
        // Pending shares the closing return with out-of-range values.
        break;
    }
    return "pending";
}

std::string_view targetModeName(TargetLevelMode mode)
{
    return mode == TargetLevelMode::lufs ? "lufs" : "rms";
}

std::string_view gainModeName(GainMode mode)
{
    return mode == GainMode::group ? "group" : "track";
}

std::string_view namingModeName(NamingMode mode)
{
    return mode == NamingMode::suffix ? "suffix" : "keep";
}

std::string_view exportVerifyName(ExportVerifyMode mode)
{
    switch (mode)
    {
    case ExportVerifyMode::off:
        return "off";
    case ExportVerifyMode::verify:
        return "verify";
    case ExportVerifyMode::csv:
        // Here the fallback is the last value, csv, not the first.
        break;
    }
    return "csv";
}

std::string_view exportFormatName(ExportFormat format)
{
    switch (format)
    {
    case ExportFormat::flac:
        return "flac";
    case ExportFormat::aiff:
        return "aiff";
    case ExportFormat::wav:
        break;
    }
    return "wav";
}

std::string_view exportBitDepthName(ExportBitDepth depth)
{
    switch (depth)
    {
    case ExportBitDepth::bits16:
        return "16";
    case ExportBitDepth::bits24:
        return "24";
    case ExportBitDepth::bits32:
        return "32";
    case ExportBitDepth::source:
        break;
    }
    // Bit depths read as bare numbers, and source covers anything unlisted.
    return "source";
}

std::string_view uiThemeName(UiTheme theme)
{
    return theme == UiTheme::dark ? "dark" : "light";
}

std::string_view uiLanguageName(UiLanguage language)
{
    // Language names are codes, not the enumerator names: english reads en and anything else reads
    // zh.
    return language == UiLanguage::english ? "en" : "zh";
}

} // namespace quorvale
