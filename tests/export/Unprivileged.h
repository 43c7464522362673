#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvale::testing
{

// Runs `body` in a forked child that has given up root (uid and gid 65534), so permission checks
// apply even when the tests run as root. Answers the text the body returned, or nothing when the
// child could not drop its privileges or did not finish.
std::optional<std::string> runUnprivileged(const std::function<std::string()>& body);

// Runs `body` in a forked child whose files may grow to at most `maxFileBytes` (writes beyond fail
// with EFBIG, as on a full disk). Answers the text the body returned, or nothing when the child did
// not finish.
std::optional<std::string> runWithFileSizeLimit(std::size_t maxFileBytes,
                                                const std::function<std::string()>& body);

} // namespace quorvale::testing
