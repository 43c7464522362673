/*
 * Keeps the interface language in one atomic int, read and written with relaxed order because no
 * other data is published along with it.
 */
#include "Language.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace quorvale
{
namespace
{
std::atomic<int> languageValue{static_cast<int>(UiLanguage::chinese)};
}

UiLanguage currentLanguage()
{
    // Any stored value other than english reads as Chinese.
    return languageValue.load(std::memory_order_relaxed) == static_cast<int>(UiLanguage::english)
               ? UiLanguage::english
               : UiLanguage::chinese;
}

void setCurrentLanguage(UiLanguage language)
{
    languageValue.store(static_cast<int>(language), std::memory_order_relaxed);
}

UiLanguage languageFromLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = std::getenv(name);
        // The first non-empty variable decides: LANG=zh_CN.UTF-8 gives Chinese, but LC_ALL=C gives
        // English even when LANG starts with zh.
        if (value != nullptr && value[0] != '\0')
            return std::strncmp(value, "zh", 2) == 0 ? UiLanguage::chinese : UiLanguage::english;
    }
    return UiLanguage::english;
}

} // namespace quorvale
