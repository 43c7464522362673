#pragma once

#include <string_view>

// The page-side scripts of the bridge, compiled in from src/bridge/js. Every transport installs its
// backend script first, then the page API, then the native-embed script.
namespace quorvale::bridge::scripts
{

// window.__QUORVALE__: initialisationData, callNative, addEventListener/removeEventListener,
// emitEvent. Needs window.__QUORVALE_BACKEND__ and reads window.__QUORVALE_BOOT__.
std::string_view pageApiScript();
// Marks the document as embedded and applies theme, language and background from the
// initialisation data before the page's own scripts run.
std::string_view nativeEmbedScript();
// Backend over the browser mode's WebSocket.
std::string_view backendWebsocketScript();
// Backend over WebKit's script message handler "quorvale".
std::string_view backendWebkitScript();

} // namespace quorvale::bridge::scripts
