#include "BrowserModeServer.h"

#include "BrowserModePage.h"
#include "EmbeddedScripts.h"
#include "PageProtocol.h"
#include "PageScripts.h"
#include "model/MessageLoop.h"
#include "model/Text.h"

#include <cstring>
#include <libsoup/soup.h>
#include <vector>

namespace quorvale::bridge
{
namespace
{
// Calls carry feedback text and path lists; this is far above either and still bounds memory.
constexpr guint64 kMaxIncomingMessageBytes = 16 * 1024 * 1024;
} // namespace

struct BrowserModeServer::Impl
{
    const UiResourceProvider& pages;
    std::function<Json()> initialisationData;
    std::string token = makeSessionToken();
    AliveFlag alive = makeAliveFlag();

    SoupServer* server = nullptr;
    int port = 0;
    PageInbound* inbound = nullptr;
    std::function<void(bool)> connectionListener;

    SoupWebsocketConnection* connection = nullptr;
    int connectionGeneration = 0;
    // Connections being closed; kept until their closing handshake ends.
    std::vector<SoupWebsocketConnection*> retiring;

    Impl(const UiResourceProvider& provider, std::function<Json()> data)
        : pages(provider), initialisationData(std::move(data))
    {
    }

    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port); }
    std::string origin() const { return "http://" + hostPort(); }
    std::string cookieName() const { return "quorvale_session_" + std::to_string(port); }

    void send(const Json& message)
    {
        if (connection == nullptr ||
            soup_websocket_connection_get_state(connection) != SOUP_WEBSOCKET_STATE_OPEN)
            return;
        soup_websocket_connection_send_text(connection, toJsonText(message).c_str());
    }

    void retire(SoupWebsocketConnection* old, unsigned short code, const char* reason);
    void adopt(SoupWebsocketConnection* fresh);
    void receive(const Json& message);
};

namespace
{
using Impl = BrowserModeServer::Impl;

void setText(SoupServerMessage* message, guint status, std::string_view body)
{
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
}

std::string header(SoupServerMessage* message, const char* name)
{
    const char* value = soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
    return value != nullptr ? std::string(value) : std::string();
}

bool hasHeader(SoupServerMessage* message, const char* name)
{
    return soup_message_headers_get_one(soup_server_message_get_request_headers(message), name) != nullptr;
}

std::string cookieValue(SoupServerMessage* message, const std::string& name)
{
    const std::string cookies = header(message, "Cookie");
    for (const auto& piece : text::split(cookies, ';'))
    {
        const auto pair = text::trim(piece);
        const auto equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
    }
    return {};
}

std::string queryToken(GHashTable* query)
{
    if (query == nullptr)
        return {};
    const auto* value = static_cast<const char*>(g_hash_table_lookup(query, "token"));
    return value != nullptr ? std::string(value) : std::string();
}

void addCommonHeaders(SoupServerMessage* message, const Impl& impl)
{
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 contentSecurityPolicy("ws://" + impl.hostPort()).c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
}

// Runs first for every request (the upgrade to the WebSocket included) and refuses anything that does
// not come from the page this process handed out.
void checkRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    addCommonHeaders(message, *impl);
    const bool webSocket = path != nullptr && std::string_view(path) == kWebSocketPath;
    const bool hostOk = header(message, "Host") == impl->hostPort();
    const bool hasOrigin = hasHeader(message, "Origin");
    const bool originOk = hasOrigin ? header(message, "Origin") == impl->origin() : !webSocket;
    const std::string fromQuery = queryToken(query);
    const std::string presented = fromQuery.empty() ? cookieValue(message, impl->cookieName()) : fromQuery;
    const bool tokenOk = !impl->token.empty() && sameSecret(presented, impl->token);
    if (!hostOk || !originOk || !tokenOk)
        setText(message, SOUP_STATUS_FORBIDDEN, "Forbidden\n");
}

std::string contentTypeFor(std::string_view mimeType)
{
    std::string type(mimeType);
    if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml")
        type += "; charset=utf-8";
    return type;
}

std::optional<UiResource> bridgeFile(const Impl& impl, std::string_view name)
{
    if (name == "init.js")
        return UiResource{bootScript(impl.initialisationData ? impl.initialisationData() : Json::object()),
                          "text/javascript"};
    if (name == "backend-websocket.js")
        return UiResource{std::string(scripts::backendWebsocketScript()), "text/javascript"};
    if (name == "page-api.js")
        return UiResource{std::string(scripts::pageApiScript()), "text/javascript"};
    if (name == "native-embed.js")
        return UiResource{std::string(scripts::nativeEmbedScript()), "text/javascript"};
    return std::nullopt;
}

void serveFile(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    const char* method = soup_server_message_get_method(message);
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
    {
        soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow", "GET, HEAD");
        setText(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "Method Not Allowed\n");
        return;
    }
    // The session cookie lets the page's own requests (scripts, styles, the WebSocket) in after the
    // first load carried the token in its address.
    if (!queryToken(query).empty())
    {
        const std::string cookie =
            impl->cookieName() + "=" + impl->token + "; Path=/; HttpOnly; SameSite=Strict";
        soup_message_headers_append(soup_server_message_get_response_headers(message), "Set-Cookie",
                                    cookie.c_str());
    }

    gchar* unescaped = g_uri_unescape_string(path, nullptr);
    if (unescaped == nullptr)
    {
        setText(message, SOUP_STATUS_NOT_FOUND, "Not Found\n");
        return;
    }
    const std::string decoded = unescaped;
    g_free(unescaped);

    std::optional<UiResource> resource;
    if (decoded.starts_with(kBridgeFilesPrefix))
        resource = bridgeFile(*impl, std::string_view(decoded).substr(kBridgeFilesPrefix.size()));
    else
    {
        resource = impl->pages.getResource(decoded);
        const bool isIndex = decoded.empty() || decoded == "/" || decoded == "/index.html";
        if (resource && isIndex && resource->mimeType == "text/html")
            resource->data = insertIntoHead(resource->data, bridgeScriptTags());
    }
    if (!resource)
    {
        setText(message, SOUP_STATUS_NOT_FOUND, "Not Found\n");
        return;
    }
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(message, contentTypeFor(resource->mimeType).c_str(), SOUP_MEMORY_COPY,
                                     resource->data.data(), resource->data.size());
}

void onSocketMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data)
{
    if (type != SOUP_WEBSOCKET_DATA_TEXT)
        return;
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    static_cast<Impl*>(data)->receive(parsePageMessage(std::string_view(text != nullptr ? text : "", size)));
}

void onSocketClosed(SoupWebsocketConnection* closed, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    g_signal_handlers_disconnect_by_data(closed, impl);
    if (closed == impl->connection)
    {
        impl->connection = nullptr;
        ++impl->connectionGeneration;
        g_object_unref(closed);
        if (impl->connectionListener)
            impl->connectionListener(false);
        return;
    }
    for (auto it = impl->retiring.begin(); it != impl->retiring.end(); ++it)
        if (*it == closed)
        {
            impl->retiring.erase(it);
            g_object_unref(closed);
            return;
        }
}

void onSocketOpened(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* fresh,
                    gpointer data)
{
    static_cast<Impl*>(data)->adopt(fresh);
}

} // namespace

void BrowserModeServer::Impl::retire(SoupWebsocketConnection* old, unsigned short code, const char* reason)
{
    g_signal_handlers_disconnect_by_data(old, this);
    if (soup_websocket_connection_get_state(old) == SOUP_WEBSOCKET_STATE_CLOSED)
    {
        g_object_unref(old);
        return;
    }
    retiring.push_back(old);
    g_signal_connect(old, "closed", G_CALLBACK(onSocketClosed), this);
    soup_websocket_connection_close(old, code, reason);
}

void BrowserModeServer::Impl::adopt(SoupWebsocketConnection* fresh)
{
    if (connection != nullptr)
        retire(connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "replaced by a newer page");
    connection = SOUP_WEBSOCKET_CONNECTION(g_object_ref(fresh));
    ++connectionGeneration;
    soup_websocket_connection_set_max_incoming_payload_size(connection, kMaxIncomingMessageBytes);
    g_signal_connect(connection, "message", G_CALLBACK(onSocketMessage), this);
    g_signal_connect(connection, "closed", G_CALLBACK(onSocketClosed), this);
    if (connectionListener)
        connectionListener(true);
}

void BrowserModeServer::Impl::receive(const Json& message)
{
    const Json id = message.is_object() ? message.value("id", Json()) : Json();
    // The answer goes back only to the page that asked, and only while this server exists.
    dispatchPageMessage(inbound, message,
                        [this, flag = alive, generation = connectionGeneration, id](const CallAnswer& answer)
                        {
                            if (flag->load() && generation == connectionGeneration)
                                send(resultMessage(id, answer));
                        });
}

BrowserModeServer::BrowserModeServer(const UiResourceProvider& pages,
                                     std::function<Json()> initialisationData)
    : impl(std::make_unique<Impl>(pages, std::move(initialisationData)))
{
}

BrowserModeServer::~BrowserModeServer()
{
    impl->alive->store(false);
    stop();
}

std::string BrowserModeServer::start(int port)
{
    if (impl->server != nullptr)
        return "the server is already running";
    if (impl->token.empty())
        return "no random session token could be made";
    if (port < 0 || port > 65535)
        return "the port must lie between 0 and 65535";
    SoupServer* server = soup_server_new(nullptr, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    GError* error = nullptr;
    const bool listening =
        soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    g_object_unref(loopback);
    if (!listening)
    {
        std::string reason = error != nullptr ? error->message : "cannot listen";
        g_clear_error(&error);
        g_object_unref(server);
        return reason;
    }
    GSList* uris = soup_server_get_uris(server);
    impl->port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : port;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    impl->server = server;

    const std::string socketPath(kWebSocketPath);
    // The checks are registered for both paths: a request runs the early handler of its most specific
    // path only.
    soup_server_add_early_handler(server, nullptr, checkRequest, impl.get(), nullptr);
    soup_server_add_early_handler(server, socketPath.c_str(), checkRequest, impl.get(), nullptr);
    soup_server_add_handler(server, nullptr, serveFile, impl.get(), nullptr);
    soup_server_add_websocket_handler(server, socketPath.c_str(), impl->origin().c_str(), nullptr,
                                      onSocketOpened, impl.get(), nullptr);
    return {};
}

void BrowserModeServer::stop()
{
    if (impl->connection != nullptr)
    {
        SoupWebsocketConnection* current = impl->connection;
        impl->connection = nullptr;
        ++impl->connectionGeneration;
        g_signal_handlers_disconnect_by_data(current, impl.get());
        if (soup_websocket_connection_get_state(current) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(current, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "server stopped");
        g_object_unref(current);
    }
    for (auto* old : impl->retiring)
    {
        g_signal_handlers_disconnect_by_data(old, impl.get());
        g_object_unref(old);
    }
    impl->retiring.clear();
    if (impl->server != nullptr)
    {
        soup_server_disconnect(impl->server);
        g_object_unref(impl->server);
        impl->server = nullptr;
    }
}

int BrowserModeServer::port() const
{
    return impl->port;
}

std::string BrowserModeServer::origin() const
{
    return impl->origin();
}

std::string BrowserModeServer::url() const
{
    return impl->origin() + "/?token=" + impl->token;
}

const std::string& BrowserModeServer::token() const
{
    return impl->token;
}

bool BrowserModeServer::pageConnected() const
{
    return impl->connection != nullptr;
}

void BrowserModeServer::setConnectionListener(std::function<void(bool)> listener)
{
    impl->connectionListener = std::move(listener);
}

void BrowserModeServer::setInbound(PageInbound* inbound)
{
    impl->inbound = inbound;
}

bool BrowserModeServer::isPageVisible() const
{
    return pageConnected();
}

void BrowserModeServer::emitEvent(const std::string& name, const Json& payload)
{
    impl->send(eventMessage(name, payload));
}

void BrowserModeServer::invokePageHook(const std::string& hookName, const Json& payload)
{
    impl->send(hookMessage(hookName, payload));
}

} // namespace quorvale::bridge
