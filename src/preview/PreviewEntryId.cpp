/*
 * Maps a trimmed id to a batch index only when it is canonical decimal and below entryCount.
 */
#include "preview/PreviewEntryId.h"

#include "model/Text.h"

#include <cstdint>
#include <string>

namespace quorvale
{

std::optional<std::size_t> previewEntryIndex(std::string_view id, std::size_t entryCount)
{
    const std::string trimmed = text::trim(id);
    if (trimmed.empty())
        return std::nullopt;
    const std::int64_t number = text::leadingInt64(trimmed);
    // Comparing with to_string rejects any text that is not exactly the number's decimal form.
    if (number < 0 || std::to_string(number) != trimmed)
        return std::nullopt;
    if (static_cast<std::uint64_t>(number) >= entryCount)
        return std::nullopt;
    return static_cast<std::size_t>(number);
}

} // namespace quorvale
