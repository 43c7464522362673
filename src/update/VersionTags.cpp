/*
 * Turns version tags such as "v1.2.0" into numbers and orders them: compareVersions normalises
 * both strings, splits each into major, minor and patch, and compares those fields in order.
 */
#include "VersionTags.h"

#include "model/Text.h"

namespace quorvale::update
{

std::string normaliseVersionTag(std::string_view text)
{
    std::string tag = text::trim(text);
    // Loops so that "vV1.0" and "v 1.0" both reduce to "1.0".
    while (!tag.empty() && (tag.front() == 'v' || tag.front() == 'V'))
        tag = text::trim(std::string_view(tag).substr(1));
    return tag;
}

VersionParts parseVersionParts(std::string_view text)
{
    const auto pieces = text::split(text, '.');
    VersionParts parts;
    parts.major = text::leadingInt(pieces[0]);
    if (pieces.size() > 1)
        parts.minor = text::leadingInt(pieces[1]);
    if (pieces.size() > 2)
        parts.patch = text::leadingInt(pieces[2]);
    return parts;
}

int compareVersions(std::string_view a, std::string_view b)
{
    const auto left = parseVersionParts(normaliseVersionTag(a));
    const auto right = parseVersionParts(normaliseVersionTag(b));
    const int l[] = {left.major, left.minor, left.patch};
    const int r[] = {right.major, right.minor, right.patch};
    for (int i = 0; i < 3; ++i)
    {
        // The first differing field decides: "1.10" against "1.9" compares 10 with 9 and gives 1,
        // and missing fields count as 0.
        if (l[i] != r[i])
            return l[i] > r[i] ? 1 : -1;
    }
    return 0;
}

} // namespace quorvale::update
