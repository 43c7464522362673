#pragma once

#include "Enums.h"

#include <string>
#include <string_view>

// The process-wide interface language. Written on the message thread, read from any thread
// (worker threads build export error texts), so it is held as an atomic value. Starts Chinese.

namespace quorvale
{

UiLanguage currentLanguage();
void setCurrentLanguage(UiLanguage language);
// The language of a first run, before anything was saved: the locale's (LC_ALL, then LC_MESSAGES,
// then LANG, the first that is set and not empty), Chinese when it starts with "zh", else English.
UiLanguage languageFromLocale();

inline bool isEnglish()
{
    return currentLanguage() == UiLanguage::english;
}

// The text in the current language: `en` when English, `zh` otherwise.
inline std::string tr(std::string_view zh, std::string_view en)
{
    return std::string(isEnglish() ? en : zh);
}

// Lists of warning texts are joined with the full-width comma in both languages.
inline constexpr std::string_view kListSeparator = "，";

} // namespace quorvale
