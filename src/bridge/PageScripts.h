#pragma once

#include "Json.h"
#include "PageProtocol.h"

#include <string>
#include <string_view>

// Script texts the native side hands to the page. Every value inside them is JSON text (escaped,
// never spliced in raw), so data cannot turn into code.

namespace quorvale::bridge
{

inline constexpr std::string_view kUpdatePromptHook = "presentUpdatePrompt";
inline constexpr std::string_view kChromeMetricsHook = "__quorvaleApplyNativeChromeMetrics";
// The WebKit script message handler the page's WebKit backend posts to (js/backend-webkit.js).
inline constexpr std::string_view kWebKitMessageHandler = "quorvale";

// "if (typeof presentUpdatePrompt === 'function') presentUpdatePrompt(<payload, multi-line JSON>);"
std::string updatePromptScript(const Json& payload);

// Calls window.__quorvaleApplyNativeChromeMetrics({ titleBarInset: …, … }) when the page defines it.
std::string chromeMetricsScript(int titleBarInset, int windowChromeHeight, int workAreaWidth,
                                int workAreaHeight);

// The script for any page hook: the two scripts above for their hooks (chrome metrics read from the
// payload's four keys), otherwise a guarded call of window[hookName](payload).
std::string pageHookScript(std::string_view hookName, const Json& payload);

// Hands a native-to-page message ({"type":"event"|"hook"|"result", …}) to window.__QUORVALE__.
std::string pageMessageScript(const Json& message);
// The same for a message that is JSON text already.
std::string pageMessageScriptForText(std::string_view messageJson);

// "window.__QUORVALE_BOOT__ = {"initialisationData": {…}};", JSON escaped for any script context.
std::string bootScript(const Json& initialisationData);

// Everything the desktop web view injects before the page's first script: boot data, the WebKit
// backend, the page API and the native-embed script.
std::string webViewUserScript(const Json& initialisationData);

} // namespace quorvale::bridge
