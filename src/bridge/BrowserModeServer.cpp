/*
 * Serves the page and the bridge over HTTP and one WebSocket on the IPv4 loopback with libsoup,
 * and carries the bridge's calls, answers, events and hooks over that WebSocket. start() listens
 * and registers checkRequest as the early handler, which forbids any request whose Host, Origin or
 * session token (from "?token=" or the session cookie) does not match; serveFile then answers GET
 * and HEAD with page resources or generated bridge scripts. A WebSocket upgrade reaches adopt(),
 * which keeps only the newest connection and retires the one before it. connectionGeneration grows
 * whenever the current connection changes, so answers meant for an earlier page are dropped.
 * Outgoing text is bounded by comparing bytes handed over with bytes the peer acknowledged, and
 * incoming messages by library limits plus a watch on the bytes read from the socket.
 */
#include "BrowserModeServer.h"

#include "BrowserModePage.h"
#include "EmbeddedScripts.h"
#include "PageProtocol.h"
#include "PageScripts.h"
#include "SocketCounters.h"
#include "model/MessageLoop.h"
#include "model/Text.h"

#include <cstring>
#include <libsoup/soup.h>
#include <optional>
#include <vector>

namespace quorvale::bridge
{
namespace
{
// Without a socket there is no counter; backlog() then reports 0.
std::optional<guint64> bytesAcknowledged(GSocket* socket)
{
    if (socket == nullptr)
        return std::nullopt;
    return bridge::bytesAcknowledged(g_socket_get_fd(socket));
}

// Reads the kernel's count of bytes received on the socket's descriptor, or nothing when
// unavailable.
std::optional<guint64> bytesReadFromSocket(GSocket* socket)
{
    if (socket == nullptr)
        return std::nullopt;
    return bridge::bytesReadFromSocket(g_socket_get_fd(socket));
}

// The library reads in small pieces and may hold the start of the next message when it delivers one.
constexpr guint64 kReadSlackBytes = 64 * 1024;

// What a text message of `payload` bytes takes on the wire from the server (frames are not masked).
guint64 frameBytes(std::size_t payload)
{
    // A 100-byte payload takes 102 bytes, a 1000-byte one 1004, and a 70000-byte one 70010,
    // matching the 2, 4 or 10 header bytes of an unmasked frame.
    return payload + (payload < 126 ? 2 : payload < 65536 ? 4 : 10);
}
} // namespace

// Holds all server state; the libsoup callbacks receive a pointer to it as their user data, so it
// must stay at one address while the server runs.
struct BrowserModeServer::Impl
{
    const UiResourceProvider& pages;
    std::function<Json()> initialisationData;
    // Made once per server; when it is empty, start() refuses to run.
    std::string token = makeSessionToken();
    // Shared with reply closures in receive(), which check it so that answers arriving after
    // destruction do nothing.
    AliveFlag alive = makeAliveFlag();

    SoupServer* server = nullptr;
    // Zero until start(); afterwards the port actually bound, which differs from the request when
    // 0 was asked for.
    int port = 0;
    PageInbound* inbound = nullptr;
    std::function<void(bool)> connectionListener;

    SoupWebsocketConnection* connection = nullptr;
    // Captured by each reply closure; a change means the page that asked is gone.
    int connectionGeneration = 0;
    // Connections being closed; kept until their closing handshake ends.
    std::vector<SoupWebsocketConnection*> retiring;

    // The page connection's socket, and what has been handed over for it: the difference to what the
    // page's side acknowledged is what still waits here and in the kernel.
    GSocket* socket = nullptr;
    // The peer's acknowledged-byte count when the connection was adopted, so bytes sent before it,
    // such as the upgrade response, are left out of the backlog.
    guint64 acknowledgedAtStart = 0;
    // Sum of frameBytes() for every message passed to the library on this connection.
    guint64 handedOver = 0;
    // Watches what the library reads of the page's messages (see watchIncoming).
    GSource* incomingWatch = nullptr;
    // The socket's read counter when the library last delivered a message; incomingMessageTooBig
    // measures from here.
    guint64 readAtLastMessage = 0;

    Impl(const UiResourceProvider& provider, std::function<Json()> data)
        : pages(provider), initialisationData(std::move(data))
    {
    }

    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port); }
    std::string origin() const { return "http://" + hostPort(); }
    // The port is part of the name because cookies do not separate by port, so servers on
    // different ports keep separate sessions.
    std::string cookieName() const { return "quorvale_session_" + std::to_string(port); }

    void send(const Json& message) { sendText(toJsonText(message)); }
    void sendText(const std::string& text);
    guint64 backlog() const;

    void retire(SoupWebsocketConnection* old, unsigned short code, const char* reason);
    void adopt(SoupWebsocketConnection* fresh, GSocket* freshSocket);
    void watchIncoming();
    bool incomingMessageTooBig();
    void letGo(unsigned short code, const char* reason);
    void forgetSocket();
    void receive(const Json& message);
};

namespace
{
using Impl = BrowserModeServer::Impl;

// Sets both status and a plain-text body; a status set in the early handler ends the request
// there.
void setText(SoupServerMessage* message, guint status, std::string_view body)
{
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
}

// A missing header yields an empty string, which never equals the expected Host or Origin.
std::string header(SoupServerMessage* message, const char* name)
{
    const char* value = soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
    return value != nullptr ? std::string(value) : std::string();
}

bool hasHeader(SoupServerMessage* message, const char* name)
{
    return soup_message_headers_get_one(soup_server_message_get_request_headers(message), name) != nullptr;
}

// From "a=1; quorvale_session_8080=abc" with that name this returns "abc"; the first match wins,
// and no match gives an empty string.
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

// The query table is null when the address has no query string.
std::string queryToken(GHashTable* query)
{
    if (query == nullptr)
        return {};
    const auto* value = static_cast<const char*>(g_hash_table_lookup(query, "token"));
    return value != nullptr ? std::string(value) : std::string();
}

// Runs for every request, so refusals carry the same security headers as served files.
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
    // The Host must be exactly the loopback address and bound port.
    const bool hostOk = header(message, "Host") == impl->hostPort();
    const bool hasOrigin = hasHeader(message, "Origin");
    // Without an Origin header, plain requests pass this check but a WebSocket upgrade does not.
    const bool originOk = hasOrigin ? header(message, "Origin") == impl->origin() : !webSocket;
    const std::string fromQuery = queryToken(query);
    // A token in the query takes precedence over the cookie.
    const std::string presented = fromQuery.empty() ? cookieValue(message, impl->cookieName()) : fromQuery;
    // An empty server token refuses everything, even an empty presented value.
    const bool tokenOk = !impl->token.empty() && sameSecret(presented, impl->token);
    // Setting the status here answers the request, so neither serveFile nor the WebSocket handler
    // runs for it.
    if (!hostOk || !originOk || !tokenOk)
        setText(message, SOUP_STATUS_FORBIDDEN, "Forbidden\n");
}

// "text/html" becomes "text/html; charset=utf-8"; "image/png" stays unchanged.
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
    // Only GET and HEAD are served; anything else gets 405 with the allowed methods listed.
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
        // HttpOnly keeps the token away from page scripts; SameSite=Strict keeps other sites'
        // requests from carrying it.
        const std::string cookie =
            impl->cookieName() + "=" + impl->token + "; Path=/; HttpOnly; SameSite=Strict";
        soup_message_headers_append(soup_server_message_get_response_headers(message), "Set-Cookie",
                                    cookie.c_str());
    }

    // Percent escapes are decoded before lookup; invalid escapes give null, answered as Not Found.
    gchar* unescaped = g_uri_unescape_string(path, nullptr);
    if (unescaped == nullptr)
    {
        setText(message, SOUP_STATUS_NOT_FOUND, "Not Found\n");
        return;
    }
    const std::string decoded = unescaped;
    g_free(unescaped);

    std::optional<UiResource> resource;
    // Paths under the bridge prefix are answered only from bridgeFile, never from the page
    // resources.
    if (decoded.starts_with(kBridgeFilesPrefix))
        resource = bridgeFile(*impl, std::string_view(decoded).substr(kBridgeFilesPrefix.size()));
    else
    {
        resource = impl->pages.getResource(decoded);
        // The tags go only into the HTML index page, reached as "", "/" or "/index.html".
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
    auto* impl = static_cast<Impl*>(data);
    // Keeps the previous value when the counter cannot be read, so the watch still has a baseline.
    impl->readAtLastMessage = bytesReadFromSocket(impl->socket).value_or(impl->readAtLastMessage);
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // A message joined from frames that each kept within the limit can still exceed it as a whole.
    if (size > BrowserModeServer::kMaxIncomingMessageBytes)
    {
        impl->letGo(SOUP_WEBSOCKET_CLOSE_TOO_BIG, "message too big");
        return;
    }
    // Binary messages are ignored, but only after the size check above.
    if (type != SOUP_WEBSOCKET_DATA_TEXT)
        return;
    // A null data pointer is read as empty text of the given size.
    impl->receive(parsePageMessage(std::string_view(text != nullptr ? text : "", size)));
}

gboolean onSocketReadable(GSocket*, GIOCondition, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    // The watch stops itself once the connection is gone or no longer open.
    if (impl->connection == nullptr ||
        soup_websocket_connection_get_state(impl->connection) != SOUP_WEBSOCKET_STATE_OPEN)
    {
        // Once the library stops reading, unread data would wake this watch on every turn.
        g_clear_pointer(&impl->incomingWatch, g_source_unref);
        return G_SOURCE_REMOVE;
    }
    // Runs on each readable wake-up, so a message growing across many frames is caught before the
    // library has joined it all.
    if (impl->incomingMessageTooBig())
        impl->letGo(SOUP_WEBSOCKET_CLOSE_TOO_BIG, "message too big");
    return G_SOURCE_CONTINUE;
}

void onSocketClosed(SoupWebsocketConnection* closed, gpointer data)
{
    auto* impl = static_cast<Impl*>(data);
    // Stops every callback on this connection, so the closed signal is handled only once.
    g_signal_handlers_disconnect_by_data(closed, impl);
    // The page itself ended the current connection: its socket state goes, and the generation bump
    // drops answers still pending for it.
    if (closed == impl->connection)
    {
        impl->connection = nullptr;
        impl->forgetSocket();
        ++impl->connectionGeneration;
        g_object_unref(closed);
        if (impl->connectionListener)
            impl->connectionListener(false);
        return;
    }
    // A retired connection finished its closing handshake; this drops the reference retire() kept.
    for (auto it = impl->retiring.begin(); it != impl->retiring.end(); ++it)
        if (*it == closed)
        {
            impl->retiring.erase(it);
            g_object_unref(closed);
            return;
        }
}

void onSocketOpened(SoupServer*, SoupServerMessage* message, const char*, SoupWebsocketConnection* fresh,
                    gpointer data)
{
    // The upgrade's socket is passed along so that adopt() can measure what is sent and read on
    // it.
    static_cast<Impl*>(data)->adopt(fresh, soup_server_message_get_socket(message));
}

} // namespace

void BrowserModeServer::Impl::retire(SoupWebsocketConnection* old, unsigned short code, const char* reason)
{
    // Old message handlers must not reach this server any more.
    g_signal_handlers_disconnect_by_data(old, this);
    // A closed connection will not signal "closed" again, so it is released at once.
    if (soup_websocket_connection_get_state(old) == SOUP_WEBSOCKET_STATE_CLOSED)
    {
        g_object_unref(old);
        return;
    }
    // The reference is kept until the closing handshake ends, when onSocketClosed drops it.
    retiring.push_back(old);
    g_signal_connect(old, "closed", G_CALLBACK(onSocketClosed), this);
    soup_websocket_connection_close(old, code, reason);
}

void BrowserModeServer::Impl::sendText(const std::string& text)
{
    // Without an open connection the text is dropped, not queued.
    if (connection == nullptr || soup_websocket_connection_get_state(connection) != SOUP_WEBSOCKET_STATE_OPEN)
        return;
    // The page has not acknowledged so much that holding more would only grow memory; the
    // connection is dropped instead.
    if (backlog() > kMaxOutgoingBacklogBytes)
    {
        letGo(SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "the page fell too far behind");
        return;
    }
    // Counted before sending so that the next backlog() includes this frame.
    handedOver += frameBytes(text.size());
    // The library copies the text into its frame before it returns.
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    soup_websocket_connection_send_message(connection, SOUP_WEBSOCKET_DATA_TEXT, bytes);
    g_bytes_unref(bytes);
}

guint64 BrowserModeServer::Impl::backlog() const
{
    // When the counter is unknown the backlog reads as 0 and the limit never trips.
    const auto acknowledged = bytesAcknowledged(socket);
    if (!acknowledged)
        return 0;
    // With acknowledgedAtStart 1000, acknowledged 5000 and handedOver 10000, sent is 4000 and the
    // backlog 6000.
    const guint64 sent = *acknowledged - acknowledgedAtStart;
    return handedOver > sent ? handedOver - sent : 0;
}

void BrowserModeServer::Impl::forgetSocket()
{
    if (incomingWatch != nullptr)
    {
        // Removing the source from the loop before dropping the reference keeps it from firing on
        // a freed socket.
        g_source_destroy(incomingWatch);
        g_clear_pointer(&incomingWatch, g_source_unref);
    }
    g_clear_object(&socket);
    // Resets the counters so that the next connection starts from zero.
    acknowledgedAtStart = handedOver = readAtLastMessage = 0;
}

// The library bounds each frame it reads, but this version joins the frames of one message without
// a bound of its own. So the server watches the socket too: whenever it is readable, what the library
// has read since it last delivered a message must stay within one message and a little slack. The
// watch has the library's priority, so it runs in the same loop turns as the library's reading.
void BrowserModeServer::Impl::watchIncoming()
{
    // Without a readable counter no watch is made, and the incoming bound relies on the library
    // alone.
    if (socket == nullptr || !bytesReadFromSocket(socket))
        return;
    readAtLastMessage = *bytesReadFromSocket(socket);
    incomingWatch = g_socket_create_source(socket, G_IO_IN, nullptr);
    g_source_set_callback(incomingWatch, G_SOURCE_FUNC(onSocketReadable), this, nullptr);
    g_source_set_priority(incomingWatch, G_PRIORITY_DEFAULT);
    g_source_attach(incomingWatch, g_main_context_default());
}

bool BrowserModeServer::Impl::incomingMessageTooBig()
{
    const auto read = bytesReadFromSocket(socket);
    // The first test keeps the unsigned subtraction from wrapping if the counter went backwards.
    return read && *read > readAtLastMessage &&
           *read - readAtLastMessage > kMaxIncomingMessageBytes + kReadSlackBytes;
}

void BrowserModeServer::Impl::letGo(unsigned short code, const char* reason)
{
    SoupWebsocketConnection* old = connection;
    // The socket is referenced here because forgetSocket() drops this server's own reference.
    GSocket* oldSocket = socket != nullptr ? G_SOCKET(g_object_ref(socket)) : nullptr;
    connection = nullptr;
    forgetSocket();
    // Answers still pending for the dropped page are discarded.
    ++connectionGeneration;
    retire(old, code, reason);
    // Its close frame would wait behind everything it has not read, and what it still sends would be
    // read on. Shutting the socket makes the waiting reads and writes fail at once, which ends the
    // connection and frees what they held.
    if (oldSocket != nullptr)
    {
        g_socket_shutdown(oldSocket, TRUE, TRUE, nullptr);
        g_object_unref(oldSocket);
    }
    // Tells the listener the page is gone right away, without waiting for the closing handshake.
    if (connectionListener)
        connectionListener(false);
}

void BrowserModeServer::Impl::adopt(SoupWebsocketConnection* fresh, GSocket* freshSocket)
{
    // A newer page replaces the old one, which is closed with "going away".
    if (connection != nullptr)
        retire(connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "replaced by a newer page");
    connection = SOUP_WEBSOCKET_CONNECTION(g_object_ref(fresh));
    // Clears the previous connection's socket, watch and counters before setting up the new ones.
    forgetSocket();
    if (freshSocket != nullptr)
    {
        socket = G_SOCKET(g_object_ref(freshSocket));
        // Acknowledgements counted before this point belong to the HTTP exchange, not to this
        // connection's messages.
        acknowledgedAtStart = bytesAcknowledged(socket).value_or(0);
        watchIncoming();
    }
    ++connectionGeneration;
    // Bounds each frame the library reads to the incoming message limit.
    soup_websocket_connection_set_max_incoming_payload_size(connection, kMaxIncomingMessageBytes);
    // Newer libraries also bound a message split over many frames; where this one offers it, use it.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(connection), "max-total-message-size") != nullptr)
        g_object_set(connection, "max-total-message-size", static_cast<guint64>(kMaxIncomingMessageBytes),
                     nullptr);
    g_signal_connect(connection, "message", G_CALLBACK(onSocketMessage), this);
    g_signal_connect(connection, "closed", G_CALLBACK(onSocketClosed), this);
    if (connectionListener)
        connectionListener(true);
}

void BrowserModeServer::Impl::receive(const Json& message)
{
    // Messages that are not objects, or have no "id", are answered with a null id.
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
    // Cleared before stop(), so answers still pending become no-ops once the server is gone.
    impl->alive->store(false);
    stop();
}

std::string BrowserModeServer::start(int port)
{
    // Each check returns a reason as text; an empty string means success.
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
    // The bound port is read back from the listening URIs, so a request for port 0 learns the port
    // the system chose.
    impl->port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : port;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    impl->server = server;

    const std::string socketPath(kWebSocketPath);
    // The checks are registered for both paths: a request runs the early handler of its most specific
    // path only.
    soup_server_add_early_handler(server, nullptr, checkRequest, impl.get(), nullptr);
    soup_server_add_early_handler(server, socketPath.c_str(), checkRequest, impl.get(), nullptr);
    soup_server_add_handler(server, nullptr, serveFile, impl.get(), nullptr);
    // libsoup also refuses upgrades whose Origin differs from this origin.
    soup_server_add_websocket_handler(server, socketPath.c_str(), impl->origin().c_str(), nullptr,
                                      onSocketOpened, impl.get(), nullptr);
    return {};
}

void BrowserModeServer::stop()
{
    // The current connection is closed and released without waiting for its handshake.
    if (impl->connection != nullptr)
    {
        SoupWebsocketConnection* current = impl->connection;
        impl->connection = nullptr;
        impl->forgetSocket();
        ++impl->connectionGeneration;
        g_signal_handlers_disconnect_by_data(current, impl.get());
        // Only an open connection is sent a close frame.
        if (soup_websocket_connection_get_state(current) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(current, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "server stopped");
        g_object_unref(current);
    }
    // Retiring connections are released now, since their closed signals can no longer reach this
    // server.
    for (auto* old : impl->retiring)
    {
        g_signal_handlers_disconnect_by_data(old, impl.get());
        g_object_unref(old);
    }
    impl->retiring.clear();
    if (impl->server != nullptr)
    {
        // Stops listening; start() may run again afterwards.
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
    // The token travels in this address only for the first load; serveFile then sets the session
    // cookie for later requests.
    return impl->origin() + "/?token=" + impl->token;
}

const std::string& BrowserModeServer::token() const
{
    return impl->token;
}

bool BrowserModeServer::pageConnected() const
{
    // True from adopt() until the connection closes, is dropped, or the server stops.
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

void BrowserModeServer::emitEventText(const std::string& name, const std::string& payloadJson)
{
    // The payload is already JSON text, so it is wrapped as text without being parsed and written
    // again.
    impl->sendText(eventMessageText(name, payloadJson));
}

void BrowserModeServer::invokePageHook(const std::string& hookName, const Json& payload)
{
    // Sent as a hook message, and dropped like events when no page is connected.
    impl->send(hookMessage(hookName, payload));
}

} // namespace quorvale::bridge
