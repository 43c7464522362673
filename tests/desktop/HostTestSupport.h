#pragma once

#include "bridge/Json.h"
#include "model/AppSettings.h"
#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <string>
#include <webkit2/webkit2.h>

namespace quorvale::testing
{

// GTK on the test's display; false (the test should skip) when there is none.
bool displayAvailable();

// Runs the message loop until `condition` holds or `limit` passes; answers whether it held.
bool pumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));
void pumpFor(std::chrono::milliseconds duration);

// Runs `body` as the body of an async function in the page's main world and answers its result as
// JSON (null for undefined). Fails the test (and answers null) on a script error or after `limit`.
bridge::Json runInPage(WebKitWebView* view, const std::string& body,
                       std::chrono::milliseconds limit = std::chrono::seconds(15));

// Writes a zip archive holding `files` (name → content).
void writeZip(const std::filesystem::path& archive, const std::map<std::string, std::string>& files);

// The host fixture page: records every "appStateChanged" and "fixtureEvent" in window.__log, then
// sends "bridgeReady" and sets window.__ready. `extraScript` runs after that.
std::map<std::string, std::string> fixturePageFiles(const std::string& extraScript = "");

// Saves what `window` shows as a PNG under <build>/screenshots/<name>.png, after raising it and
// letting it redraw for `settle`; answers the file (empty when nothing could be captured).
std::filesystem::path saveScreenshot(GtkWindow* window, const std::string& name,
                                     std::chrono::milliseconds settle = std::chrono::milliseconds(250));
// The colour (0xRRGGBB) of one pixel of `widget` as it draws itself now (off screen, so other
// windows on the display cannot hide it); -1 outside the widget.
long widgetPixel(GtkWidget* widget, int x, int y);

// Writes settings for a test run: the theme chosen (not following the system) and the language.
void writeSettings(const std::filesystem::path& file, UiTheme theme, UiLanguage language);

} // namespace quorvale::testing
