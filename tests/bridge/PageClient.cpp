/*
 * A test-side WebSocket client, built on libsoup, for the bridge's page endpoint. The constructor
 * starts an asynchronous handshake and pumps MessageLoop until onConnected passes the connection,
 * or null, and the HTTP status to takeConnection. That method hooks signals that append parsed
 * text frames to received and set closed. Sends do nothing unless connected, and each wait pumps
 * the loop for at most 20 seconds.
 */
#include "PageClient.h"

#include "model/MessageLoop.h"

#include <libsoup/soup.h>

namespace quorvale::testing
{
namespace
{
// Carries the client and the request message through the asynchronous connect; onConnected frees
// both.
struct Pending
{
    PageClient* client;
    SoupMessage* message;
};

void onMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data)
{
    // Binary frames are ignored; only text frames are recorded.
    if (type != SOUP_WEBSOCKET_DATA_TEXT)
        return;
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Parsing with exceptions turned off stores a discarded value for text that is not JSON,
    // instead of throwing out of a GLib callback.
    static_cast<PageClient*>(data)->received.push_back(
        bridge::Json::parse(std::string(text, size), nullptr, false));
}

void onClosed(SoupWebsocketConnection*, gpointer data)
{
    static_cast<PageClient*>(data)->closed = true;
}

void onConnected(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    SoupWebsocketConnection* connection =
        soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    // The error detail is dropped; failure shows up as a null connection plus the handshake
    // status.
    g_clear_error(&error);
    // The status is read before the message reference is released on the next line.
    pending->client->takeConnection(connection, soup_message_get_status(pending->message));
    g_object_unref(pending->message);
    delete pending;
}
} // namespace

PageClient::PageClient(int port, const std::string& origin, const std::string& cookie)
{
    session = soup_session_new();
    const std::string uri = "ws://127.0.0.1:" + std::to_string(port) + "/__quorvale/ws";
    SoupMessage* message = soup_message_new("GET", uri.c_str());
    if (!cookie.empty())
        soup_message_headers_replace(soup_message_get_request_headers(message), "Cookie", cookie.c_str());
    auto* pending = new Pending{this, message};
    soup_session_websocket_connect_async(session, message, origin.empty() ? nullptr : origin.c_str(), nullptr,
                                         G_PRIORITY_DEFAULT, nullptr, onConnected, pending);
    // If the handshake does not finish within 20 s, construction returns with no connection.
    MessageLoop::pumpUntil([this] { return finished; }, std::chrono::seconds(20));
}

PageClient::~PageClient()
{
    if (connection != nullptr)
    {
        // Handlers are removed first, so closing below cannot call onClosed on a client that is
        // being destroyed.
        g_signal_handlers_disconnect_by_data(connection, this);
        if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        g_object_unref(connection);
    }
    g_object_unref(session);
    // Pumping briefly lets the close and the teardown queued on the loop run before the next test
    // starts.
    MessageLoop::pumpFor(std::chrono::milliseconds(20));
}

void PageClient::takeConnection(SoupWebsocketConnection* fresh, unsigned handshake)
{
    finished = true;
    status = handshake;
    connection = fresh;
    if (connection == nullptr)
        return;
    // A page takes state documents of any size.
    soup_websocket_connection_set_max_incoming_payload_size(connection, 0);
    g_signal_connect(connection, "message", G_CALLBACK(onMessage), this);
    g_signal_connect(connection, "closed", G_CALLBACK(onClosed), this);
}

void PageClient::send(const bridge::Json& message)
{
    if (connected())
        soup_websocket_connection_send_text(connection, message.dump().c_str());
}

void PageClient::sendText(const std::string& text)
{
    if (connected())
        soup_websocket_connection_send_text(connection, text.c_str());
}

void PageClient::sendBinary(const std::string& bytes)
{
    if (connected())
        soup_websocket_connection_send_binary(connection, bytes.data(), bytes.size());
}

unsigned short PageClient::closeCode() const
{
    // Returns 0 when no connection was made.
    return connection != nullptr ? soup_websocket_connection_get_close_code(connection) : 0;
}

bool PageClient::waitForMessages(std::size_t count)
{
    // Returns false if the limit passes before count messages arrive.
    return MessageLoop::pumpUntil([&] { return received.size() >= count; }, std::chrono::seconds(20));
}

bool PageClient::waitUntilClosed()
{
    return MessageLoop::pumpUntil([&] { return closed; }, std::chrono::seconds(20));
}

} // namespace quorvale::testing
