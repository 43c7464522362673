#include "Language.h"

#include <atomic>

namespace quorvale
{
namespace
{
std::atomic<int> languageValue{static_cast<int>(UiLanguage::chinese)};
}

UiLanguage currentLanguage()
{
    return languageValue.load(std::memory_order_relaxed) == static_cast<int>(UiLanguage::english)
               ? UiLanguage::english
               : UiLanguage::chinese;
}

void setCurrentLanguage(UiLanguage language)
{
    languageValue.store(static_cast<int>(language), std::memory_order_relaxed);
}

} // namespace quorvale
