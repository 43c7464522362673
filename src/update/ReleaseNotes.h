#pragma once

#include <string>
#include <string_view>

namespace quorvale::update
{

// Release notes as plain lines: blank lines dropped, quote marks and heading marks removed, bold and
// code marks removed, list items as "• item". Carriage returns count as line breaks.
std::string stripMarkdownForDisplay(std::string_view text);

// Trimmed; longer than 600 code points → the first 600 followed by "...".
std::string truncateReleaseNotes(std::string_view text);

inline constexpr std::size_t kMaxReleaseNoteCodePoints = 600;

} // namespace quorvale::update
