#pragma once

#include <cstdint>
#include <optional>

// What has passed over a TCP socket, as the kernel counts it (Linux): the browser mode bounds what a
// page connection holds in memory by these counts, since the WebSocket library does not say how much
// it has queued or buffered.

namespace quorvale::bridge
{

// Bytes the peer has acknowledged so far; nothing when the socket cannot say (not TCP, closed).
std::optional<std::uint64_t> bytesAcknowledged(int socket);

// Bytes read from the socket so far: what arrived, less what still waits in the kernel.
std::optional<std::uint64_t> bytesReadFromSocket(int socket);

} // namespace quorvale::bridge
