#pragma once

#include "bridge/Json.h"

#include <string>
#include <vector>

typedef struct _SoupSession SoupSession;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace quorvale::testing
{

// A page's end of the browser mode's WebSocket, driven from the test's message loop.
class PageClient
{
public:
    // Connects to ws://127.0.0.1:<port>/__quorvale/ws with the given Origin (empty: none) and Cookie
    // headers, pumping the loop until the handshake ends.
    PageClient(int port, const std::string& origin, const std::string& cookie);
    ~PageClient();
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    bool connected() const { return connection != nullptr && !closed; }
    unsigned handshakeStatus() const { return status; }
    // The code the server closed with (0 while open).
    unsigned short closeCode() const;

    void send(const bridge::Json& message);
    // Frames as they are: text that need not be JSON, and binary data.
    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    // Pumps until at least `count` messages arrived (or the time limit passed); answers whether they did.
    bool waitForMessages(std::size_t count);
    bool waitUntilClosed();

    std::vector<bridge::Json> received;
    bool closed = false;

    void takeConnection(SoupWebsocketConnection* fresh, unsigned handshake);

private:
    SoupSession* session = nullptr;
    SoupWebsocketConnection* connection = nullptr;
    unsigned status = 0;
    bool finished = false;
};

} // namespace quorvale::testing
