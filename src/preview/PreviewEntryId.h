#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvale
{

// Preview entry ids are an entry's index in the batch written in decimal. The id is trimmed and
// must then be exactly the canonical decimal form of an index below `entryCount`: "3" and " 3 "
// name entry 3; "03", "+3", "3a", "-1" and "" name nothing.
std::optional<std::size_t> previewEntryIndex(std::string_view id, std::size_t entryCount);

} // namespace quorvale
