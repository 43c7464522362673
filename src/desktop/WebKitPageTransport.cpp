/*
 * Connects the bridge to a WebKit view. A script message handler with replies carries page calls
 * into the PageInbound, evaluated scripts carry events and hooks out, and a document-start user
 * script delivers the initialisation data. The load signals keep documentLoaded up to date, and
 * together with the view's URI it decides whether events and hooks are sent at all; events are
 * dropped, not queued, while no page document is up. Each incoming call owns a PendingReply that
 * is answered once, either at once or when the inbound answers, and an alive flag stops late
 * answers after the transport is gone.
 */
#include "WebKitPageTransport.h"

#include "bridge/PageProtocol.h"
#include "bridge/PageScripts.h"

#include <memory>
#include <string_view>

namespace quorvale::desktop
{
namespace
{
// One page call's way back: WebKit's reply object and the script context its answer is made in.
// Released (unanswered, which WebKit reports to the page as an error) if nobody answers.
struct PendingReply
{
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    // Both references are taken so that the reply and its context outlive the signal handler that
    // delivered them, for calls answered later.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c)))
    {
    }
    ~PendingReply()
    {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const std::string& text) const
    {
        // The answer is a JS string made in the calling message's own context.
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

} // namespace

bool WebKitPageTransport::isPageUri(const char* uri)
{
    if (uri == nullptr)
        return false;
    const std::string_view text(uri);
    const std::string_view origin(kPageOrigin);
    return text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/');
}

WebKitPageTransport::WebKitPageTransport(WebKitWebView* webView, const bridge::Json& initialisationData)
    : view(WEBKIT_WEB_VIEW(g_object_ref(webView))),
      content(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(webView))))
{
    const std::string handler(bridge::kWebKitMessageHandler);
    // A null world name registers the handler in the default script world.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    // The signal is detailed by the handler name, so only this handler's messages arrive here.
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(onScriptMessage), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    setInitialisationData(initialisationData);
}

WebKitPageTransport::~WebKitPageTransport()
{
    // Late answers from the inbound check this flag and stay silent once it is cleared.
    alive->store(false);
    g_signal_handlers_disconnect_by_data(content, this);
    g_signal_handlers_disconnect_by_data(view, this);
    webkit_user_content_manager_unregister_script_message_handler(
        content, std::string(bridge::kWebKitMessageHandler).c_str());
    // This removes the document-start script added by setInitialisationData.
    webkit_user_content_manager_remove_all_scripts(content);
    g_object_unref(content);
    g_object_unref(view);
}

void WebKitPageTransport::setInitialisationData(const bridge::Json& initialisationData)
{
    const std::string source = bridge::webViewUserScript(initialisationData);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // All scripts are removed first, so only the newest initialisation script is injected;
    // documents already loaded keep what they read.
    webkit_user_content_manager_remove_all_scripts(content);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

bool WebKitPageTransport::showsPage() const
{
    return isPageUri(webkit_web_view_get_uri(view));
}

void WebKitPageTransport::setInbound(bridge::PageInbound* newInbound)
{
    inbound = newInbound;
}

bool WebKitPageTransport::isPageVisible() const
{
    // Shown in a shown window; a minimised window still counts, so its page keeps up with the state.
    return documentLoaded && showsPage() && gtk_widget_is_visible(GTK_WIDGET(view));
}

void WebKitPageTransport::emitEvent(const std::string& name, const bridge::Json& payload)
{
    // While the page is not visible the event is dropped, and nothing is kept for later.
    if (isPageVisible())
        evaluate(bridge::pageMessageScript(bridge::eventMessage(name, payload)));
}

void WebKitPageTransport::emitEventText(const std::string& name, const std::string& payloadJson)
{
    if (isPageVisible())
        evaluate(bridge::pageMessageScriptForText(bridge::eventMessageText(name, payloadJson)));
}

void WebKitPageTransport::invokePageHook(const std::string& hookName, const bridge::Json& payload)
{
    // Hooks only reach a document that exists; they need not wait for the view to be shown.
    if (documentLoaded && showsPage())
        evaluate(bridge::pageHookScript(hookName, payload));
}

void WebKitPageTransport::evaluate(const std::string& script)
{
    // No callback is passed, so the script's result and any error are discarded.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

gboolean WebKitPageTransport::onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                              WebKitScriptMessageReply* reply, gpointer self)
{
    static_cast<WebKitPageTransport*>(self)->receive(value, reply);
    // TRUE tells WebKit that this handler takes care of the reply.
    return TRUE;
}

void WebKitPageTransport::receive(JSCValue* value, WebKitScriptMessageReply* reply)
{
    // The PendingReply is made first, so every path below either answers the reply or releases it
    // unanswered.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // Only the page's own documents may call in; anything else that managed to load gets nothing.
    if (!showsPage() || !jsc_value_is_string(value))
    {
        pending->answer(bridge::replyText(bridge::CallAnswer::failure("not the application page")));
        return;
    }
    gchar* text = jsc_value_to_string(value);
    // A null string from JSC is parsed as empty text.
    const bridge::Json message = bridge::parsePageMessage(text != nullptr ? text : "");
    g_free(text);
    // For a call the answer may come at once or later; the lambda shares the PendingReply and
    // copies the alive flag rather than holding `this`.
    const auto kind = bridge::dispatchPageMessage(inbound, message,
                                                  [pending, flag = alive](const bridge::CallAnswer& answer)
                                                  {
                                                      if (flag->load())
                                                          pending->answer(bridge::replyText(answer));
                                                  });
    // Events and other messages still get their reply, so the page's side of the handler settles.
    if (kind != bridge::PageMessageKind::call)
        pending->answer(bridge::replyText(bridge::CallAnswer::success(nullptr)));
}

void WebKitPageTransport::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    auto* transport = static_cast<WebKitPageTransport*>(self);
    // documentLoaded is false from the start of a load until it commits; other load events leave
    // it as it is.
    if (event == WEBKIT_LOAD_STARTED)
        transport->documentLoaded = false;
    else if (event == WEBKIT_LOAD_COMMITTED)
        transport->documentLoaded = true;
}

void WebKitPageTransport::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                                 gpointer self)
{
    static_cast<WebKitPageTransport*>(self)->documentLoaded = false;
}

} // namespace quorvale::desktop
