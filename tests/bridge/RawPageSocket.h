#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvale::testing
{

// A page's end of the browser mode's WebSocket written by hand on a plain socket, for what a
// well-behaved client library never does: stop reading, send frames of any kind, size or split, and
// vanish without a closing handshake. Its calls never block for long; the server's side runs while
// the test pumps the message loop.
class RawPageSocket
{
public:
    // Connects to 127.0.0.1:`port` with a receive buffer of about `receiveBufferBytes` (0: the
    // system's) and sends the upgrade request with the given Origin and Cookie.
    RawPageSocket(int port, const std::string& origin, const std::string& cookie, int receiveBufferBytes = 0);
    ~RawPageSocket();
    RawPageSocket(const RawPageSocket&) = delete;
    RawPageSocket& operator=(const RawPageSocket&) = delete;

    // Pumps the loop until the server's 101 answer arrived; answers whether it did.
    bool waitForUpgrade();

    // One frame from the client (masked, as clients must). `final` false starts or continues a
    // fragmented message (continuation frames use opcode 0).
    enum Opcode : std::uint8_t
    {
        continuation = 0x0,
        text = 0x1,
        binary = 0x2,
        close = 0x8,
    };
    // Answers whether the whole frame was written (the server reads while the loop is pumped).
    bool sendFrame(Opcode opcode, std::string_view payload, bool final = true);

    // Reads what has arrived without waiting; answers the number of bytes taken.
    std::size_t drain();
    // Whether the server closed the connection (read end reached, or the connection was reset).
    bool closedByServer();
    // Closes the socket at once, with no closing handshake: a page that vanished.
    void drop();

private:
    int fd = -1;
    std::string incoming;
    bool upgraded = false;
    bool ended = false;
};

} // namespace quorvale::testing
