/*
 * Builds the window's content as a GtkOverlay. When the page files are available, the overlay
 * holds an ephemeral, sandboxed WebKit view, wired to the bridge through a WebKitPageTransport and
 * a GtkWindowChrome, with the import drop highlight and the busy spinner stacked over it;
 * otherwise it holds a centred error label. As a controller listener it repaints the background
 * and overlays when the theme's background colour changes, and it keeps the spinner in step with
 * the controller's job. The GTK signal handlers receive `this` as user data, so the destructor
 * disconnects them and clears the alive flag before tearing the children down in dependency order.
 */
#include "WebAppComponent.h"

#include "BusyOverlayComponent.h"
#include "GtkWindowChrome.h"
#include "ImportDragPaths.h"
#include "ImportDropOverlay.h"
#include "OverlayGeometry.h"
#include "OverlayPainters.h"
#include "PageScheme.h"
#include "WebKitPageTransport.h"
#include "WebViewFileDropGuard.h"
#include "model/Language.h"

#include <string_view>

namespace quorvale::desktop
{
namespace
{
NeoPalette paletteFor(UiTheme theme)
{
    // Only the dark theme changes the palette; every other UiTheme value falls back to the
    // default-constructed one.
    return theme == UiTheme::dark ? NeoPalette::dark() : NeoPalette{};
}

} // namespace

WebAppComponent::WebAppComponent(AppController& owner, Options options) : controller(owner)
{
    pages = std::make_unique<bridge::UiResourceProvider>(options.pageSources);
    // The bridge starts with the default palette; the component's own palette is taken from the
    // controller's effective theme a few lines below.
    webBridge =
        std::make_unique<bridge::WebAppBridge>(controller, NeoPalette{}, std::move(options.bridgeOptions));

    root = gtk_overlay_new();
    // Sinking the floating reference gives the component its own reference, which the
    // g_object_unref at the end of the destructor releases, so the overlay survives being taken
    // out of a window.
    g_object_ref_sink(root);
    controller.addListener(this);
    currentPalette = paletteFor(controller.effectiveUiTheme());
    // The handler returns FALSE, so the overlay's children draw on top of the painted background.
    g_signal_connect(root, "draw", G_CALLBACK(onDrawBackground), this);

    errorLabel = gtk_label_new("");
    gtk_label_set_justify(GTK_LABEL(errorLabel), GTK_JUSTIFY_CENTER);
    gtk_widget_set_halign(errorLabel, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(errorLabel, GTK_ALIGN_CENTER);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_foreground_new(0x8B8B, 0, 0)); // dark red
    gtk_label_set_attributes(GTK_LABEL(errorLabel), attributes);
    pango_attr_list_unref(attributes);
    // No-show-all keeps the label hidden when its window shows everything. It appears only in the
    // missing-page branch, which is what errorText() reports.
    gtk_widget_set_no_show_all(errorLabel, TRUE);

    // With page files, the label waits as a hidden overlay above the view; without them, it
    // becomes the overlay's main child and is shown, and view stays null.
    if (pages->available())
    {
        createWebView();
        gtk_overlay_add_overlay(GTK_OVERLAY(root), errorLabel);
    }
    else
    {
        gtk_label_set_text(GTK_LABEL(errorLabel), tr(kMissingPageChinese, kMissingPageEnglish).c_str());
        gtk_container_add(GTK_CONTAINER(root), errorLabel);
        gtk_widget_show(errorLabel);
    }
    g_signal_connect(root, "size-allocate", G_CALLBACK(onSizeAllocate), this);
    gtk_widget_show(root);
}

void WebAppComponent::createWebView()
{
    // A context of its own: the page's scheme belongs to this host, and nothing the page stores
    // outlives it.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    // The page's processes run confined (bubblewrap): they see no more of the machine than they need.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // The scheme is set up on the context before the view exists, and the view's first load below
    // goes to its root address.
    scheme = std::make_unique<PageScheme>(context, *pages);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_ref_sink(view);
    // The view keeps the context and the content manager from here on, so the local references are
    // dropped.
    g_object_unref(content);
    g_object_unref(context);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Every navigation and new-window request passes through onDecidePolicy, which keeps the view
    // on the page origin.
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);

    // The transport is created before the first load, so the message handler and the
    // document-start script are in place when the page's first script runs.
    transport = std::make_unique<WebKitPageTransport>(view, webBridge->initialisationData());
    webBridge->attachTransport(transport.get());
    chrome = std::make_unique<GtkWindowChrome>(root, view);
    webBridge->setWindowChrome(chrome.get());

    webBridge->maybeCheckForUpdatesOnLaunch();
    webBridge->syncNativeWindowChrome();
    gtk_container_add(GTK_CONTAINER(root), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, PageScheme::kRootUri);

    drop = std::make_unique<ImportDropOverlay>(currentPalette);
    gtk_overlay_add_overlay(GTK_OVERLAY(root), drop->widget());
    // Pass-through keeps the highlight from taking pointer input; drags reach the view through the
    // drop guard instead.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(root), drop->widget(), TRUE);

    WebViewFileDropGuard::Callbacks callbacks;
    callbacks.canAccept = [this](const std::vector<std::string>& paths)
    {
        return isInterestedInFileDrag(paths);
    };
    callbacks.onDrop = [this](const std::vector<std::string>& paths)
    {
        webBridge->importPathsFromDrag(paths);
    };
    callbacks.onHighlight = [this](bool on)
    {
        showDropHighlight(on);
    };
    // The guard asks isInterestedInFileDrag before claiming a drag, toggles the highlight through
    // showDropHighlight, and hands dropped paths to the bridge.
    WebViewFileDropGuard::scheduleInstallFileDropForwarder(GTK_WIDGET(view), std::move(callbacks));

    // The chrome is synced now and then four more times, at 50, 200, 500 and 1200 ms, each time
    // also laying out the children again; the posted calls are tied to the alive flag.
    webBridge->syncNativeWindowChrome();
    // The window's title bar and work area are known only once the window is shown and placed.
    for (const int delay : kChromeSyncDelaysMs)
        MessageLoop::postAfter(delay, alive,
                               [this]
                               {
                                   webBridge->syncNativeWindowChrome();
                                   resized();
                               });

    // The spinner is added last, so it sits above the view and the drop highlight until
    // showDropHighlight raises the highlight.
    busy = std::make_unique<BusyOverlayComponent>(currentPalette);
    gtk_overlay_add_overlay(GTK_OVERLAY(root), busy->widget());
    // The position handler places only the spinner; the other overlay children keep GTK's default
    // placement.
    g_signal_connect(root, "get-child-position", G_CALLBACK(onChildPosition), this);
}

WebAppComponent::~WebAppComponent()
{
    // The flag is cleared first because the delayed chrome syncs and the crash reload are posted
    // with it.
    alive->store(false);
    controller.removeListener(this);
    // The bridge stops using the page's transport and the window before they go.
    webBridge->attachTransport(nullptr);
    webBridge->setWindowChrome(nullptr);
    // The overlay's draw, size and position handlers point at this object, so they are cut before
    // any child is torn down.
    g_signal_handlers_disconnect_by_data(root, this);
    if (gtk_widget_get_parent(errorLabel) != nullptr)
        gtk_widget_destroy(errorLabel);
    busy.reset();
    drop.reset();
    // The transport and the chrome hold references to the view and connect to its signals, so they
    // go before the view is destroyed and its last reference is dropped.
    if (view != nullptr)
    {
        g_signal_handlers_disconnect_by_data(view, this);
        transport.reset();
        chrome.reset();
        gtk_widget_destroy(GTK_WIDGET(view));
        g_object_unref(view);
        view = nullptr;
    }
    gtk_widget_destroy(root);
    g_object_unref(root);
    webBridge.reset();
    // The scheme was given a reference to `pages`, so it is released before them.
    scheme.reset();
    pages.reset();
}

bridge::PageTransport* WebAppComponent::pageTransport() const
{
    return transport.get();
}

std::string WebAppComponent::errorText() const
{
    // The label is visible only in the missing-page case, so a component that shows the page
    // returns an empty string.
    if (!gtk_widget_get_visible(errorLabel))
        return {};
    return gtk_label_get_text(GTK_LABEL(errorLabel));
}

bool WebAppComponent::isInterestedInFileDrag(const std::vector<std::string>& paths) const
{
    const auto* runner = controller.jobRunner();
    // A null job runner counts as no job running.
    if (controller.busyFlag() || (runner != nullptr && runner->jobActive()))
        return false;
    return ImportDragPaths::pathsAcceptImport(paths);
}

void WebAppComponent::showDropHighlight(bool on)
{
    if (!drop)
        return;
    // Moving the highlight to the end of the overlay list puts it above the spinner, which was
    // added after it.
    if (on)
        gtk_overlay_reorder_overlay(GTK_OVERLAY(root), drop->widget(), -1);
    // setShowing is called only when the state actually changes.
    if (on != drop->showing())
        drop->setShowing(on);
}

void WebAppComponent::resized()
{
    gtk_widget_queue_resize(root);
    if (view != nullptr)
        WebViewFileDropGuard::updateFileDropForwarderBounds(GTK_WIDGET(view));
}

void WebAppComponent::syncBusyOverlay()
{
    if (!busy)
        return;
    if (controller.busyFlag())
    {
        // jobKind and entries are read under the controller's lock.
        std::lock_guard guard(controller.lock);
        switch (controller.jobKind)
        {
        case JobKind::preview:
        case JobKind::exportFiles:
            busy->setVisibleBusy(true);
            break;
        case JobKind::import:
        case JobKind::analyze:
            // Example: an import into a batch that already lists three entries sets the spinner
            // hidden, while one into an empty batch shows it.
            busy->setVisibleBusy(controller.entries.empty());
            break;
        // Other job kinds leave the spinner as it is.
        default:
            break;
        }
        return;
    }
    // Once the controller is idle, the spinner is hidden only if it is showing.
    if (busy->visibleBusy())
        busy->setVisibleBusy(false);
}

void WebAppComponent::controllerStateChanged(AppController&)
{
    const NeoPalette next = paletteFor(controller.effectiveUiTheme());
    // Only a change of background colour counts as a palette change. The parent is queued for a
    // redraw too, so whatever is painted behind the overlay follows.
    if (next.background != currentPalette.background)
    {
        currentPalette = next;
        gtk_widget_queue_draw(root);
        if (GtkWidget* parent = gtk_widget_get_parent(root))
            gtk_widget_queue_draw(parent);
        if (drop)
            drop->setPalette(currentPalette);
        if (busy)
            busy->setPalette(currentPalette);
        webBridge->syncNativeWindowChrome();
    }
    // The spinner is resynced on every state change, whether or not the palette changed.
    syncBusyOverlay();
}

void WebAppComponent::controllerBusyChanged(AppController&, bool isBusy)
{
    syncBusyOverlay();
    // A highlight still showing when a job starts is dropped, since isInterestedInFileDrag refuses
    // drops while the controller is busy.
    if (isBusy && drop && drop->showing())
        drop->setShowing(false);
}

gboolean WebAppComponent::onDrawBackground(GtkWidget* widget, cairo_t* cr, gpointer self)
{
    const auto argb = static_cast<WebAppComponent*>(self)->currentPalette.background;
    paintBackground(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                    argb);
    return FALSE;
}

gboolean WebAppComponent::onChildPosition(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation,
                                          gpointer self)
{
    auto* host = static_cast<WebAppComponent*>(self);
    if (!host->busy || child != host->busy->widget())
        return FALSE;
    // The header band is the page's top 72 pixels. The title bar adds to it only where the page
    // runs underneath it; GTK's title bar sits above the page, so here it adds nothing.
    const int inset = GtkWindowChrome::usesFullSizeContentView(GTK_WIDGET(overlay))
                          ? GtkWindowChrome::queryNativeTitleBarInset(GTK_WIDGET(overlay))
                          : 0;
    *allocation = busyOverlayBounds(gtk_widget_get_allocated_width(GTK_WIDGET(overlay)),
                                    gtk_widget_get_allocated_height(GTK_WIDGET(overlay)), inset);
    // TRUE tells the overlay to use this allocation for the spinner instead of its default
    // placement.
    return TRUE;
}

void WebAppComponent::onSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self)
{
    auto* host = static_cast<WebAppComponent*>(self);
    if (host->view != nullptr)
        WebViewFileDropGuard::updateFileDropForwarderBounds(GTK_WIDGET(host->view));
}

void WebAppComponent::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self)
{
    // A crashed page would leave the window blank; its reload says "bridgeReady" and gets the whole
    // state again. A page that keeps dying is left alone rather than restarted in a loop.
    auto* host = static_cast<WebAppComponent*>(self);
    // Example with kRecoveryIntervalMs at 5000 and lastRecoveryMs starting at -1e9: a crash at
    // 1000 ms reloads; another at 3000 ms, 2000 ms later, is ignored; one at 7000 ms, 6000 ms
    // after the last reload, reloads again.
    const double now = highResolutionMs();
    if (now - host->lastRecoveryMs < kRecoveryIntervalMs)
        return;
    host->lastRecoveryMs = now;
    // The reload is posted rather than done inside the termination signal, and it is tied to the
    // alive flag.
    MessageLoop::post(host->alive, [host] { webkit_web_view_load_uri(host->view, PageScheme::kRootUri); });
}

gboolean WebAppComponent::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self)
{
    auto* host = static_cast<WebAppComponent*>(self);
    // Responses are left to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    // The page opens outside addresses through "openExternalUrl"; the view itself never leaves the
    // page's origin and never opens windows.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // Links and redirects to anything outside the page origin are dropped.
    if (!WebKitPageTransport::isPageUri(webkit_uri_request_get_uri(request)))
    {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // A new document of the page reads the current initialisation data (theme, language).
    if (host->transport)
        host->transport->setInitialisationData(host->webBridge->initialisationData());
    // Only navigations within the page origin reach this point.
    webkit_policy_decision_use(decision);
    return TRUE;
}

} // namespace quorvale::desktop
