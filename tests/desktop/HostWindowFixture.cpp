/*
 * Gives each desktop test the real main window, with its settings, page archive and
 * update-preference file all kept in a temporary folder. SetUp skips the test without a display
 * and otherwise creates that folder. openWindow then writes the settings, picks the page source,
 * builds the window, and registers a listener counting "bridgeReady" plus an "echo" function. It
 * then pumps events until the window is mapped. waitForPage is meant to be called after
 * openWindow. TearDown closes the window before deleting the folder it reads from, and resets the
 * process-wide language.
 */
#include "HostWindowFixture.h"

#include "model/Language.h"

namespace quorvale::testing
{

void HostWindowFixture::SetUp()
{
    // Skipping happens before the folder is created, so a skipped test leaves nothing behind.
    if (!displayAvailable())
        GTEST_SKIP() << "no display (the desktop tests run under Xvfb; see scripts/test-services)";
    dir = std::make_unique<TempDir>();
}

void HostWindowFixture::TearDown()
{
    // The window is destroyed first because its settings and archive live in `dir`.
    closeWindow();
    dir.reset();
    // The language is process-wide; the next test starts from the default again.
    setCurrentLanguage(UiLanguage::chinese);
}

void HostWindowFixture::openWindow(const std::map<std::string, std::string>& pageFiles, UiTheme theme,
                                   UiLanguage language, bool corruptArchive)
{
    const auto settingsFile = *dir / "config/Quorvale/Quorvale.settings";
    // The settings are written before the window exists, so the window starts in the requested
    // theme and language.
    writeSettings(settingsFile, theme, language);

    app::MainWindow::Options options;
    options.settings.emplace(settingsFile, *dir / "config/none/none.settings");
    // The default sources are dropped so that only the archive chosen below is offered; if no
    // branch applies, the window has no page source.
    options.host.pageSources.clear();
    const auto archive = *dir / "ui-prototype.zip";
    // Precedence: an explicit `pageArchive`, then a corrupt archive, then one zipped from
    // `pageFiles`.
    if (!pageArchive.empty())
        options.host.pageSources.push_back({bridge::UiSourceCandidate::Kind::archive, pageArchive});
    else if (corruptArchive)
    {
        // The content starts like a zip file but is not a valid archive.
        writeFile(archive, "PK\x03\x04 this is not really a zip archive");
        options.host.pageSources.push_back({bridge::UiSourceCandidate::Kind::archive, archive});
    }
    else if (!pageFiles.empty())
    {
        writeZip(archive, pageFiles);
        options.host.pageSources.push_back({bridge::UiSourceCandidate::Kind::archive, archive});
    }
    auto& updates = options.host.bridgeOptions.updateConfig;
    // Both feeds point at a closed loopback port, so update checks fail locally and never reach
    // the network.
    updates.apiFeedUrl = "http://127.0.0.1:9/releases/latest";
    updates.staticFeedUrl = "http://127.0.0.1:9/latest.json";
    options.host.bridgeOptions.updatePrefsFile = *dir / "config/Quorvale/update-prefs.json";

    // The close callback only counts requests; it does not destroy the window.
    mainWindow = std::make_unique<app::MainWindow>(nullptr, std::move(options), [this] { ++closeRequests; });
    host().bridge().router().addEventListener("bridgeReady",
                                              [this](const bridge::Json&) { ++bridgeReadyEvents; });
    host().bridge().router().addFunction("echo", [](const bridge::Json& args, bridge::NativeCompletion done)
                                         { done(args); });
    // The result of the wait is ignored; openWindow returns once the window is mapped or after 5
    // s, whichever comes first.
    pumpUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(window().window())) != FALSE; },
              std::chrono::seconds(5));
}

bool HostWindowFixture::waitForPage()
{
    // Returns false if the page has not both announced itself and become visible within 30 s.
    return pumpUntil(
        [this]
        {
            auto* transport = host().pageTransport();
            return bridgeReadyEvents > 0 && transport != nullptr && transport->isPageVisible();
        },
        std::chrono::seconds(30));
}

void HostWindowFixture::closeWindow()
{
    // This makes closing idempotent, so TearDown is harmless after a test closes the window
    // itself.
    if (!mainWindow)
        return;
    mainWindow.reset();
    // A short pump lets GTK handle the events that destruction queues before the next step runs.
    pumpFor(std::chrono::milliseconds(50));
}

} // namespace quorvale::testing
