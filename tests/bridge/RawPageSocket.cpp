/*
 * A raw-socket WebSocket client that lets tests send what a library client would not: hand-built
 * frames with any opcode, fragments, and a small receive buffer that makes the server back up. The
 * constructor connects to loopback, switches to non-blocking mode and sends the upgrade request.
 * waitForUpgrade reads until the response header ends. sendFrame masks a payload and writes it,
 * pumping MessageLoop while the socket is full. drain reads whatever is waiting, keeping bytes
 * only before the upgrade, and sets ended when the server closes or an error occurs.
 */
#include "RawPageSocket.h"

#include "model/MessageLoop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvale::testing
{

RawPageSocket::RawPageSocket(int port, const std::string& origin, const std::string& cookie,
                             int receiveBufferBytes)
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // On failure fd stays -1, and every other method then does nothing.
    if (fd < 0)
        return;
    // Set before connecting, so the window offered to the server starts small too.
    if (receiveBufferBytes > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes a loopback connection before the server accepts it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        fd = -1;
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Origin and Cookie headers are always sent, even when their values are empty.
    const std::string request =
        "GET /__quorvale/ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + origin +
        "\r\nCookie: " + cookie +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
}

RawPageSocket::~RawPageSocket()
{
    drop();
}

bool RawPageSocket::waitForUpgrade()
{
    MessageLoop::pumpUntil(
        [this]
        {
            drain();
            // Once the blank line ending the response header has arrived, upgraded is set and
            // drain stops keeping bytes.
            upgraded = incoming.find("\r\n\r\n") != std::string::npos;
            return upgraded || ended;
        },
        std::chrono::seconds(20));
    // Succeeds only if the response starts with a 101 status line; a timeout, an early close or
    // any other status gives false.
    return upgraded && incoming.rfind("HTTP/1.1 101", 0) == 0;
}

bool RawPageSocket::sendFrame(Opcode opcode, std::string_view payload, bool final)
{
    if (fd < 0)
        return false;
    std::string frame;
    // 14 bytes is the largest header: 2 fixed bytes, 8 bytes of extended length and 4 mask bytes.
    frame.reserve(payload.size() + 14);
    // The top bit marks the final fragment and the opcode fills the low bits; final set to false
    // produces a continuing fragment.
    frame.push_back(static_cast<char>((final ? 0x80 : 0x00) | opcode));
    const std::uint64_t n = payload.size();
    // The mask bit 0x80 is set on every length byte form. For example, 300 bytes is written as 126
    // followed by 0x01 0x2C, and 70000 bytes as 127 followed by eight big-endian bytes.
    if (n < 126)
        frame.push_back(static_cast<char>(0x80 | n));
    else if (n < 65536)
    {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>((n >> 8) & 0xFF));
        frame.push_back(static_cast<char>(n & 0xFF));
    }
    else
    {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    const unsigned char mask[4] = {0x5A, 0x13, 0xC7, 0x2E};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    // Each payload byte is XORed with mask byte i mod 4.
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame.push_back(static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i & 3]));

    // The server reads only while the loop runs, so a large frame goes out between turns.
    std::size_t sent = 0;
    const double deadline = highResolutionMs() + 20000.0;
    while (sent < frame.size())
    {
        const ssize_t written = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (written > 0)
            sent += static_cast<std::size_t>(written);
        else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && highResolutionMs() < deadline)
            MessageLoop::pumpFor(std::chrono::milliseconds(1));
        else
            return false;
    }
    return true;
}

std::size_t RawPageSocket::drain()
{
    if (fd < 0)
        return 0;
    std::size_t taken = 0;
    char buffer[65536];
    while (true)
    {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n > 0)
        {
            taken += static_cast<std::size_t>(n);
            // Only the handshake's answer is kept; frames are counted, not parsed.
            if (!upgraded && incoming.size() < 4096)
                incoming.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // A return of 0 means the peer closed. Would-block only means nothing more is waiting for
        // now, so it does not end the connection.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            ended = true;
        // An interrupted read is retried; anything else stops the loop.
        if (n == 0 || errno != EINTR)
            break;
    }
    // Counts every byte read in this call, including frames after the upgrade that were not kept.
    return taken;
}

bool RawPageSocket::closedByServer()
{
    drain();
    // Draining first makes sure a close that has already arrived is noticed.
    return ended;
}

void RawPageSocket::drop()
{
    if (fd >= 0)
        ::close(fd);
    // Setting fd to -1 makes a repeated drop, and any later call, do nothing.
    fd = -1;
}

} // namespace quorvale::testing
