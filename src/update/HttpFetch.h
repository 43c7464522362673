#pragma once

#include <atomic>
#include <string>

namespace quorvale::update
{

struct FeedResponse
{
    bool opened = false; // a response arrived (whatever its status); false on network failure or stop
    long status = 0;     // the HTTP status code of the final response
    std::string body;    // at most kMaxFeedBodyBytes, trimmed
};

inline constexpr std::size_t kMaxFeedBodyBytes = 1024 * 1024;

// Any thread; blocks. GET with "Accept: application/json" and "User-Agent: Quorvale-Update/1",
// 8000 ms to connect, at most 5 redirects (http and https only). A body longer than 1 MiB is cut
// there. Gives up early when `stop` becomes true, and when no byte arrives for 8 s.
FeedResponse fetchFeed(const std::string& url, const std::atomic<bool>& stop);

} // namespace quorvale::update
