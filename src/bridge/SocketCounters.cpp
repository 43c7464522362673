/*
 * Reads two byte counts for a TCP socket from the kernel's TCP_INFO record. It gives nothing when
 * the call fails or the record is too short to hold the byte counters.
 */
#include "SocketCounters.h"

#include <algorithm>
#include <cstddef>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace quorvale::bridge
{
namespace
{
std::optional<tcp_info> tcpInfo(int socket)
{
    tcp_info info{};
    socklen_t size = sizeof(info);
    // The byte counts arrived with Linux 4.1; an older kernel answers a shorter record.
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received))
        return std::nullopt;
    return info;
}
} // namespace

std::optional<std::uint64_t> bytesAcknowledged(int socket)
{
    const auto info = tcpInfo(socket);
    if (!info)
        return std::nullopt;
    // Counts only what the peer has acknowledged, so bytes still queued or in flight are not
    // included.
    return info->tcpi_bytes_acked;
}

std::optional<std::uint64_t> bytesReadFromSocket(int socket)
{
    const auto info = tcpInfo(socket);
    int waiting = 0;
    if (!info || ioctl(socket, SIOCINQ, &waiting) != 0)
        return std::nullopt;
    // Subtracts what still waits in the receive queue: with 5000 received and 1200 unread, 3800
    // have been read. A negative queue count is treated as 0.
    return info->tcpi_bytes_received - static_cast<std::uint64_t>(std::max(0, waiting));
}

} // namespace quorvale::bridge
