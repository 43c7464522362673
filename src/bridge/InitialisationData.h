#pragma once

#include "Json.h"
#include "controller/AppController.h"

#include <cstdint>
#include <string>

namespace quorvale::bridge
{

// The data the page reads before its first script: "isNative", "pageBackgroundHex", "uiTheme",
// "followSystemTheme", "uiLanguage", "devBuildId", "appVersion" (plain values; the page API wraps
// each as the first element of an array). `pageBackgroundArgb` is the palette's first colour.
// Message thread.
Json buildInitialisationData(const AppController& controller, std::uint32_t pageBackgroundArgb);

// "dark" or "light": the theme the page starts with.
std::string initialUiTheme(const AppController& controller);

// "#rrggbb" (lower case) of an ARGB colour; alpha is dropped.
std::string pageBackgroundHex(std::uint32_t argb);

} // namespace quorvale::bridge
