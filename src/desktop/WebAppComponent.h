#pragma once

#include "bridge/NeoPalette.h"
#include "bridge/UiResourceProvider.h"
#include "bridge/WebAppBridge.h"
#include "controller/AppController.h"
#include "model/MessageLoop.h"

#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace quorvale::desktop
{

class BusyOverlayComponent;
class GtkWindowChrome;
class ImportDropOverlay;
class PageScheme;
class WebKitPageTransport;

// The main window's content: the web view showing the page, the drop highlight and the busy spinner
// over it, or (when the page files are missing) a centred message. Owns the page's files, the bridge
// and the web view; follows the controller's theme and busy state. Message thread only.
class WebAppComponent : public AppController::Listener
{
public:
    struct Options
    {
        // Where the page may come from, first usable one wins.
        std::vector<bridge::UiSourceCandidate> pageSources = bridge::UiResourceProvider::defaultCandidates();
        bridge::WebAppBridge::Options bridgeOptions;
    };

    WebAppComponent(AppController& owner, Options options);
    explicit WebAppComponent(AppController& owner) : WebAppComponent(owner, Options{}) {}
    ~WebAppComponent() override;
    WebAppComponent(const WebAppComponent&) = delete;
    WebAppComponent& operator=(const WebAppComponent&) = delete;

    // The GtkOverlay to put into the window; it fills whatever it is given.
    GtkWidget* widget() const { return root; }

    bridge::WebAppBridge& bridge() { return *webBridge; }
    const NeoPalette& palette() const { return currentPalette; }
    bool hasPage() const { return view != nullptr; }
    // The web view, null without page files.
    WebKitWebView* webView() const { return view; }
    // What carries the bridge to the page, null without page files.
    bridge::PageTransport* pageTransport() const;
    ImportDropOverlay* dropOverlay() const { return drop.get(); }
    BusyOverlayComponent* busyOverlay() const { return busy.get(); }
    // The missing-resources message, empty while the page is shown.
    std::string errorText() const;

    // Shows or hides the spinner to match the controller: shown for rendering and exporting, and for
    // importing or analysing into an empty batch; hidden once the controller is idle.
    void syncBusyOverlay();
    // The drop rule: nothing while the controller is busy or any job is in flight, else whether the
    // paths hold a folder or an audio file.
    bool isInterestedInFileDrag(const std::vector<std::string>& paths) const;
    // Lays the children out again (after the window's title bar may have changed).
    void resized();

    // AppController::Listener
    void controllerStateChanged(AppController&) override;
    void controllerBusyChanged(AppController&, bool busy) override;

    static constexpr const char* kMissingPageEnglish = "UI resources not found; please reinstall.";
    static constexpr const char* kMissingPageChinese = "界面资源缺失，请重新安装。\nUI resources not found.";
    static constexpr int kChromeSyncDelaysMs[] = {50, 200, 500, 1200};
    // A page whose process ends is loaded again, unless it ended this soon after the last reload.
    static constexpr double kRecoveryIntervalMs = 5000.0;

private:
    void createWebView();
    void showDropHighlight(bool on);
    static gboolean onDrawBackground(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean onChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer self);
    static void onSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

    AppController& controller;
    std::unique_ptr<bridge::UiResourceProvider> pages;
    std::unique_ptr<bridge::WebAppBridge> webBridge;
    NeoPalette currentPalette;
    GtkWidget* root = nullptr;
    GtkWidget* errorLabel = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<PageScheme> scheme;
    std::unique_ptr<WebKitPageTransport> transport;
    std::unique_ptr<GtkWindowChrome> chrome;
    std::unique_ptr<ImportDropOverlay> drop;
    std::unique_ptr<BusyOverlayComponent> busy;
    double lastRecoveryMs = -1.0e9;
    AliveFlag alive = makeAliveFlag();
};

} // namespace quorvale::desktop
