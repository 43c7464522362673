#pragma once

#include "model/Language.h"

namespace quorvale::testing
{

// Switches the interface language for one test and restores it afterwards.
struct LanguageScope
{
    explicit LanguageScope(UiLanguage language) : previous(currentLanguage())
    {
        setCurrentLanguage(language);
    }
    ~LanguageScope() { setCurrentLanguage(previous); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;
    UiLanguage previous;
};

} // namespace quorvale::testing
