#pragma once

#include "BridgeTransport.h"
#include "ExternalUrlPolicy.h"
#include "NativeArguments.h"
#include "NativeFunctionRouter.h"
#include "NeoPalette.h"
#include "UiResourceProvider.h"
#include "WindowChrome.h"
#include "controller/AppController.h"
#include "update/UpdateChecker.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvale::bridge
{

// The page's way into the application: the table of native functions it calls, the events and state
// documents pushed to it, update prompts, and the window chrome. Independent of the web view: a
// transport (the desktop's WebKit view or the browser mode's WebSocket) carries calls and events.
// Message thread only.
class WebAppBridge : public AppController::Listener
{
public:
    struct Options
    {
        update::UpdateConfig updateConfig = update::UpdateConfig::fromBuild();
        std::filesystem::path updatePrefsFile = update::UpdateChecker::prefsFile();
        std::string feedbackRecipient;          // empty: the build's feedback address
        ExternalUrlPolicy::Opener mailFallback; // empty: xdg-open
    };

    WebAppBridge(AppController& owner, NeoPalette initialPalette, Options bridgeOptions);
    explicit WebAppBridge(AppController& owner) : WebAppBridge(owner, NeoPalette{}, Options{}) {}
    ~WebAppBridge() override;
    WebAppBridge(const WebAppBridge&) = delete;
    WebAppBridge& operator=(const WebAppBridge&) = delete;

    // The transport that reaches the page; null detaches it. Not owned; must outlive the bridge or
    // be detached first.
    void attachTransport(PageTransport* transport);
    // The native window, when there is one. Not owned.
    void setWindowChrome(WindowChrome* chrome);

    // The initialisation data the page reads before its first script (plain values).
    Json initialisationData() const;

    // The function table and page events (what transports deliver calls to).
    NativeFunctionRouter& router() { return functions; }

    // Pushes.
    void schedulePushStateToWeb();
    void pushStateToWeb();
    void syncNativeWindowChrome();
    void emitUpdatePromptToWeb(std::string_view kind, const std::string& currentVersion,
                               const update::UpdateInfo* info);
    void checkForUpdatesFromSettings();
    // Schedules the launch update check 1200 ms later, once per bridge.
    void maybeCheckForUpdatesOnLaunch();
    // Imports dropped paths unless the list is empty or the controller is busy.
    void importPathsFromDrag(const std::vector<std::string>& paths);
    NativeChromeMetrics chromeMetrics() const;
    // "requestWindowSize": hands the page's size to the window, unless it repeats the last request
    // (within 2 pixels) or there is no window.
    void applyWindowContentSize(int width, int height, bool animate, int durationMs);
    const NeoPalette& currentPalette() const { return palette; }
    update::UpdateChecker& updates() { return *updateChecker; }

    // AppController::Listener
    void controllerStateChanged(AppController&) override;
    void controllerBusyChanged(AppController&, bool busy) override;
    void controllerJobProgressChanged(AppController&) override;
    void controllerPreviewTransportChanged(AppController&, const PreviewTransportSnapshot& snapshot) override;
    void controllerEntryAnalyzed(AppController&, int index, const FileEntry& entry) override;
    void darkModeSettingChanged();

    static constexpr int kLaunchCheckDelayMs = 1200;

private:
    using Handler = NativeFunctionRouter::Handler;
    using SettingFunction = void (*)(AppController&, const NativeArguments&);

    // The function table, in registration order: commands, settings, reveal functions, export
    // settings, desktop functions, preview functions.
    void registerCommandFunctions();
    void registerSettingsFunctions();
    void registerExportSettingsFunctions();
    void registerDesktopFunctions();
    void registerPreviewFunctions();

    // How functions answer; each answers exactly once. `answering`: what the body returns.
    // `answeringTrue`: true after the body. `guarded`: true; the body runs only while the controller
    // is idle. `deferred`: the work runs in a later message-loop turn, which answers true.
    static Handler answering(std::function<Json(const NativeArguments&)> body);
    static Handler answeringTrue(std::function<void(const NativeArguments&)> body);
    Handler guarded(std::function<void(const NativeArguments&)> body);
    Handler guardedSetting(SettingFunction body);
    Handler deferred(std::function<void()> work);

    void browseForFiles();
    // Imports non-empty path lists; an empty batch first forgets which waveforms were sent.
    void importPaths(const std::vector<std::string>& paths);
    void setFollowSystemTheme(bool follow);
    void openExternalUrl(const NativeArguments& a);
    void sendFeedbackMail(const Json& args, NativeCompletion done);
    Json chromeMetricsObject() const;
    void requestWindowSize(const NativeArguments& a);
    ExternalUrlPolicy::Opener mailOpener() const;
    bool isControllerBusy() const { return controller.isBusy(); }
    bool hasPage() const { return transport != nullptr; }
    bool includeWaveform(int index, const FileEntry& entry);
    NeoPalette paletteForEffectiveTheme() const;
    std::string currentVersion() const;

    AppController& controller;
    PageTransport* transport = nullptr;
    WindowChrome* windowChrome = nullptr;
    NeoPalette palette;
    Options options;
    std::unique_ptr<update::UpdateChecker> updateChecker;
    AliveFlag aliveFlag = makeAliveFlag();
    bool launchCheckScheduled = false;
    bool launchPromptShown = false;
    bool manualCheckRunning = false;
    bool hadEntries = false;
    bool pushScheduled = false;
    int lastRequestedWidth = 0;
    int lastRequestedHeight = 0;
    std::vector<std::string> sentWaveformIds;
    NativeFunctionRouter functions;
    int darkModeListenerId = 0;
};

} // namespace quorvale::bridge
