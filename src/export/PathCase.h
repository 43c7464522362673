#pragma once

#include <filesystem>
#include <string>

namespace quorvale::export_detail
{

// The path lower-cased (Unicode-aware for UTF-8 names, ASCII otherwise): the key under which paths that
// differ only in letter case count as one, where that only adds caution.
std::string caseFoldedPath(const std::filesystem::path& path);

} // namespace quorvale::export_detail
