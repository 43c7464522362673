#pragma once

#include "bridge/BridgeTransport.h"
#include "model/MessageLoop.h"

#include <webkit2/webkit2.h>

namespace quorvale::desktop
{

// Carries the page bridge over a WebKit view: the page's scripts are injected before its first
// script runs, its calls arrive through the "quorvale" script message handler (each answered
// through the reply WebKit hands over), and events and hooks go back as evaluated scripts whose
// data is JSON text. Message thread only.
class WebKitPageTransport : public bridge::PageTransport
{
public:
    // Installs the message handler in the view's user content manager and the document-start
    // script built from `initialisationData`. The view must use its own content manager.
    WebKitPageTransport(WebKitWebView* view, const bridge::Json& initialisationData);
    ~WebKitPageTransport() override;
    WebKitPageTransport(const WebKitPageTransport&) = delete;
    WebKitPageTransport& operator=(const WebKitPageTransport&) = delete;

    // Replaces the document-start script; pages loaded from now on read this data.
    void setInitialisationData(const bridge::Json& initialisationData);
    // Whether the view shows a document of its own page origin.
    bool showsPage() const;

    // PageTransport
    void setInbound(bridge::PageInbound* inbound) override;
    bool isPageVisible() const override;
    void emitEvent(const std::string& name, const bridge::Json& payload) override;
    void emitEventText(const std::string& name, const std::string& payloadJson) override;
    void invokePageHook(const std::string& hookName, const bridge::Json& payload) override;

    // The page's origin: only documents under it reach the native side.
    static constexpr const char* kPageOrigin = "quorvale://app";
    // Whether `uri` is the page origin itself or an address below it.
    static bool isPageUri(const char* uri);

private:
    static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    void receive(JSCValue* value, WebKitScriptMessageReply* reply);
    void evaluate(const std::string& script);

    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bridge::PageInbound* inbound = nullptr;
    bool documentLoaded = false;
    AliveFlag alive = makeAliveFlag();
};

} // namespace quorvale::desktop
