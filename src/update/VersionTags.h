#pragma once

#include <string>
#include <string_view>

namespace quorvale::update
{

// Trims, then drops every leading "v" or "V" (trimming again after each): "v1.2.0" → "1.2.0".
std::string normaliseVersionTag(std::string_view text);

struct VersionParts
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// The leading integers of the first three "."-separated pieces (empty pieces count), read as atoi
// reads them: "3-beta" gives 3, "x" gives 0. Further pieces are ignored.
VersionParts parseVersionParts(std::string_view text);

// 1 when `a` is the newer version, -1 when `b` is, 0 when major, minor and patch are equal
// ("1.2" equals "1.2.0", "v2.0" equals "2.0.0").
int compareVersions(std::string_view a, std::string_view b);

} // namespace quorvale::update
