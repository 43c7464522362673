/*
 * Collects what the page needs at start-up into one ordered JSON object: the theme, language and
 * version values, and the background colour.
 */
#include "InitialisationData.h"

#include "BridgeConfig.h"
#include "model/Language.h"

#include <fmt/format.h>

namespace quorvale::bridge
{

Json buildInitialisationData(const AppController& controller, std::uint32_t pageBackgroundArgb)
{
    Json data = Json::object();
    data["isNative"] = true;
    data["pageBackgroundHex"] = pageBackgroundHex(pageBackgroundArgb);
    data["uiTheme"] = initialUiTheme(controller);
    data["followSystemTheme"] = controller.settings().followSystemTheme;
    data["uiLanguage"] = uiLanguageName(currentLanguage());
    data["devBuildId"] = "";
    data["appVersion"] = applicationVersion();
    return data;
}

std::string initialUiTheme(const AppController& controller)
{
    return std::string(uiThemeName(controller.effectiveUiTheme()));
}

std::string pageBackgroundHex(std::uint32_t argb)
{
    // Masking with 0xFFFFFF drops alpha, and {:06x} pads to six digits: 0xFF00102A gives
    // "#00102a".
    return fmt::format("#{:06x}", argb & 0xFFFFFFu);
}

} // namespace quorvale::bridge
