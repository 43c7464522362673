#include "WebAppBridge.h"

#include "BridgeConfig.h"
#include "EventPayloads.h"
#include "InitialisationData.h"
#include "PageScripts.h"
#include "WebAppStateSerializer.h"
#include "update/UpdateUi.h"

#include <cstdlib>

namespace quorvale::bridge
{

WebAppBridge::WebAppBridge(AppController& c, NeoPalette initialPalette, Options opts)
    : controller(c), palette(initialPalette), options(std::move(opts))
{
    updateChecker = std::make_unique<update::UpdateChecker>(options.updateConfig, options.updatePrefsFile);
    registerCommandFunctions();
    functions.addEventListener("bridgeReady",
                               [this](const Json&)
                               {
                                   // A page that says it is ready holds nothing yet: it gets the whole
                                   // document, with every waveform, even when only targets changed since the
                                   // last push.
                                   sentWaveformIds.clear();
                                   controller.targetChangePending.store(false);
                                   pushStateToWeb();
                               });
    controller.addListener(this);
    darkModeListenerId = controller.desktopServices().addDarkModeListener(
        [this, alive = aliveFlag]
        {
            if (alive->load())
                darkModeSettingChanged();
        });
    controller.syncUiThemeFromSystemIfFollowing();
}

WebAppBridge::~WebAppBridge()
{
    aliveFlag->store(false);
    updateChecker.reset(); // drops every pending update delivery
    controller.desktopServices().removeDarkModeListener(darkModeListenerId);
    controller.removeListener(this);
    if (transport != nullptr)
        transport->setInbound(nullptr);
}

void WebAppBridge::attachTransport(PageTransport* newTransport)
{
    if (transport != nullptr)
        transport->setInbound(nullptr);
    transport = newTransport;
    if (transport != nullptr)
        transport->setInbound(&functions);
}

void WebAppBridge::setWindowChrome(WindowChrome* chrome)
{
    windowChrome = chrome;
}

Json WebAppBridge::initialisationData() const
{
    // The page's first paint must match the theme it is told about, even before the first chrome
    // sync has stored the dark palette (browser mode loads the page before anything syncs).
    return buildInitialisationData(controller, paletteForEffectiveTheme().background);
}

std::string WebAppBridge::currentVersion() const
{
    return applicationVersion();
}

NeoPalette WebAppBridge::paletteForEffectiveTheme() const
{
    return controller.effectiveUiTheme() == UiTheme::dark ? NeoPalette::dark() : NeoPalette{};
}

// ---- pushes ----

void WebAppBridge::schedulePushStateToWeb()
{
    if (pushScheduled)
        return;
    pushScheduled = true;
    MessageLoop::post(aliveFlag,
                      [this]
                      {
                          pushScheduled = false;
                          pushStateToWeb();
                      });
}

bool WebAppBridge::includeWaveform(int index, const FileEntry& entry)
{
    if (entry.waveformPeaks.empty())
        return false;
    const auto path = entry.file.string();
    const auto i = static_cast<std::size_t>(index);
    if (i < sentWaveformIds.size() && sentWaveformIds[i] == path)
        return false;
    if (sentWaveformIds.size() <= i)
        sentWaveformIds.resize(i + 1);
    sentWaveformIds[i] = path;
    return true;
}

void WebAppBridge::pushStateToWeb()
{
    if (!hasPage())
        return;
    // Taken even when the page misses this push: a page that missed a push may also have missed
    // entry changes, so what it gets next must be the whole document, not just the targets.
    const bool targetsOnly = controller.targetChangePending.exchange(false);
    // Documents are built only for a page that receives them, so no waveform is recorded as sent
    // while nobody listens.
    if (!transport->isPageVisible())
        return;
    if (targetsOnly)
    {
        transport->emitEvent("appStateChanged", WebAppStateSerializer::buildTargetChangeState(controller));
        return;
    }
    // Written straight as text: for a large batch, building the tree first would cost many times more.
    transport->emitEventText("appStateChanged", WebAppStateSerializer::appStateText(
                                                    controller, [this](int index, const FileEntry& entry)
                                                    { return includeWaveform(index, entry); }));
}

void WebAppBridge::controllerStateChanged(AppController&)
{
    bool hasEntries = false;
    {
        std::lock_guard guard(controller.lock);
        hasEntries = !controller.entries.empty();
    }
    if (!hasEntries && hadEntries)
        sentWaveformIds.clear();
    hadEntries = hasEntries;
    schedulePushStateToWeb();
    if (paletteForEffectiveTheme().background != palette.background)
        syncNativeWindowChrome();
}

void WebAppBridge::controllerBusyChanged(AppController&, bool busy)
{
    if (hasPage())
        transport->emitEvent("appBusyChanged", EventPayloads::busyChanged(controller, busy));
    schedulePushStateToWeb();
}

void WebAppBridge::controllerJobProgressChanged(AppController&)
{
    if (hasPage())
        transport->emitEvent("jobProgress", EventPayloads::jobProgress(controller));
}

void WebAppBridge::controllerPreviewTransportChanged(AppController&, const PreviewTransportSnapshot& snapshot)
{
    if (hasPage())
        transport->emitEvent("previewTransport", EventPayloads::previewTransport(snapshot));
}

void WebAppBridge::controllerEntryAnalyzed(AppController&, int index, const FileEntry& entry)
{
    if (!hasPage() || !transport->isPageVisible())
        return;
    if (index >= 0)
    {
        const auto i = static_cast<std::size_t>(index);
        if (sentWaveformIds.size() <= i)
            sentWaveformIds.resize(i + 1);
        sentWaveformIds[i] = entry.file.string();
    }
    transport->emitEvent("entryAnalyzed", EventPayloads::entryAnalyzed(index, entry));
}

void WebAppBridge::darkModeSettingChanged()
{
    controller.syncUiThemeFromSystemIfFollowing();
    syncNativeWindowChrome();
}

// ---- window chrome ----

NativeChromeMetrics WebAppBridge::chromeMetrics() const
{
    return windowChrome != nullptr ? windowChrome->metrics() : NativeChromeMetrics{};
}

void WebAppBridge::syncNativeWindowChrome()
{
    palette = paletteForEffectiveTheme();
    const bool follow = controller.settings().followSystemTheme;
    if (windowChrome != nullptr)
        windowChrome->applyPalette(palette, follow);
    if (hasPage())
    {
        const auto m = chromeMetrics();
        transport->invokePageHook(std::string(kChromeMetricsHook),
                                  EventPayloads::chromeMetrics(m.titleBarInset, m.windowChromeHeight,
                                                               m.workAreaWidth, m.workAreaHeight));
    }
}

void WebAppBridge::applyWindowContentSize(int width, int height, bool animate, int durationMs)
{
    // Sizes below one pixel have no proportions to keep.
    if (windowChrome == nullptr || width < 1 || height < 1)
        return;
    // The page asks again whenever its layout settles; a size within two pixels of the last request
    // is the same request.
    if (std::abs(width - lastRequestedWidth) <= 2 && std::abs(height - lastRequestedHeight) <= 2)
        return;
    lastRequestedWidth = width;
    lastRequestedHeight = height;
    windowChrome->applyWindowContentSize(width, height, animate, durationMs,
                                         [this, alive = aliveFlag]
                                         {
                                             if (alive->load() && hasPage())
                                                 transport->emitEvent("windowResizeFinished", Json(true));
                                         });
}

// ---- updates ----

void WebAppBridge::emitUpdatePromptToWeb(std::string_view kind, const std::string& version,
                                         const update::UpdateInfo* info)
{
    if (!hasPage())
        return;
    const auto payload = EventPayloads::updatePrompt(kind, version, info);
    transport->emitEvent("updatePrompt", payload);
    transport->invokePageHook(std::string(kUpdatePromptHook), payload);
}

void WebAppBridge::checkForUpdatesFromSettings()
{
    if (manualCheckRunning)
        return;
    manualCheckRunning = true;
    const auto version = currentVersion();
    update::UpdateUi::checkFromSettings(
        *updateChecker, version, aliveFlag,
        [this, version, alive = aliveFlag](const update::UpdateCheckResult& result)
        {
            if (!alive->load())
                return;
            if (result.updateAvailable)
                emitUpdatePromptToWeb("available", version, &result.info);
            else
                emitUpdatePromptToWeb(result.succeeded ? "latest" : "failed", version, nullptr);
        },
        [this, alive = aliveFlag]
        {
            if (alive->load())
                manualCheckRunning = false;
        });
}

void WebAppBridge::maybeCheckForUpdatesOnLaunch()
{
    if (launchCheckScheduled)
        return;
    launchCheckScheduled = true;
    MessageLoop::postAfter(kLaunchCheckDelayMs, aliveFlag,
                           [this]
                           {
                               // A newer check supersedes the delivery of an older one, so a launch check
                               // started now would swallow the running manual check's answer and leave it
                               // running for good; the manual check reports an available release anyway.
                               if (launchPromptShown || manualCheckRunning)
                                   return;
                               const auto version = currentVersion();
                               update::UpdateUi::checkOnLaunch(
                                   *updateChecker, version, aliveFlag, launchPromptShown,
                                   [this, version, alive = aliveFlag](const update::UpdateInfo& info)
                                   {
                                       if (alive->load())
                                           emitUpdatePromptToWeb("available", version, &info);
                                   });
                           });
}

} // namespace quorvale::bridge
