#pragma once

#include <filesystem>

namespace quorvale
{

// $XDG_CONFIG_HOME, or ~/.config.
std::filesystem::path userApplicationDataDirectory();
// The XDG documents and desktop folders (empty when unknown).
std::filesystem::path userDocumentsDirectory();
std::filesystem::path userDesktopDirectory();
// The user's home folder.
std::filesystem::path userHomeDirectory();

} // namespace quorvale
