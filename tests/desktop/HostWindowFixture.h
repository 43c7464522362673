#pragma once

#include "HostTestSupport.h"
#include "app/MainWindow.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace quorvale::testing
{

// The real main window in this process, showing a page from a zip archive the test wrote, with
// settings in a temporary folder and update checks sent to a closed loopback port.
class HostWindowFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the window. `pageFiles` empty: no page source at all; `corruptArchive`: an archive
    // that is not a zip.
    void openWindow(const std::map<std::string, std::string>& pageFiles, UiTheme theme = UiTheme::light,
                    UiLanguage language = UiLanguage::english, bool corruptArchive = false);
    // Waits until the page said "bridgeReady" and the transport shows it.
    bool waitForPage();
    void closeWindow();

    app::MainWindow& window() { return *mainWindow; }
    desktop::WebAppComponent& host() { return *mainWindow->content()->host(); }
    AppController& controller() { return mainWindow->content()->controller(); }
    WebKitWebView* view() { return host().webView(); }
    bridge::Json page(const std::string& body) { return runInPage(view(), body); }

    // When set, the window shows this archive instead of one written from `pageFiles`.
    std::filesystem::path pageArchive;
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<app::MainWindow> mainWindow;
    int bridgeReadyEvents = 0;
    int closeRequests = 0;
};

} // namespace quorvale::testing
