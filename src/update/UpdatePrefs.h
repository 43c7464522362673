#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvale::update
{

// The skipped version stored in an update preferences file, normalised; empty when the file is
// missing, a folder, unreadable or not JSON, or has no "skippedVersion".
std::string readSkippedVersion(const std::filesystem::path& file);

// The whole file content for `version`: one line {"skippedVersion":"…"} ended by CR LF.
std::string updatePrefsText(std::string_view version);

// Replaces the file with updatePrefsText(version), creating its folder; the old file stays whole
// when writing fails. Answers whether it was written.
bool writeSkippedVersion(const std::filesystem::path& file, std::string_view version);

} // namespace quorvale::update
