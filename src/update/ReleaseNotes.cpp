#include "ReleaseNotes.h"

#include "model/Text.h"

namespace quorvale::update
{
namespace
{
void removeAll(std::string& line, std::string_view mark)
{
    for (auto pos = line.find(mark); pos != std::string::npos; pos = line.find(mark, pos))
        line.erase(pos, mark.size());
}
} // namespace

std::string stripMarkdownForDisplay(std::string_view text)
{
    std::string unified(text);
    for (auto& c : unified)
        if (c == '\r')
            c = '\n';

    std::string result;
    for (const auto& rawLine : text::split(unified, '\n'))
    {
        std::string line = text::trim(rawLine);
        if (line.empty())
            continue;
        if (line.front() == '>')
            line = text::trim(std::string_view(line).substr(1));
        if (!line.empty() && line.front() == '#')
        {
            const auto space = line.find(' ');
            line = space == std::string::npos ? std::string()
                                              : text::trim(std::string_view(line).substr(space + 1));
        }
        removeAll(line, "**");
        removeAll(line, "`");
        if (!line.empty() && (line.front() == '-' || line.front() == '*'))
            line = "\u2022 " + text::trim(std::string_view(line).substr(1));
        if (!line.empty())
        {
            result += line;
            result += '\n';
        }
    }
    return text::trim(result);
}

std::string truncateReleaseNotes(std::string_view text)
{
    std::string notes = text::trim(text);
    if (text::codePointCount(notes) <= kMaxReleaseNoteCodePoints)
        return notes;
    return text::firstCodePoints(notes, kMaxReleaseNoteCodePoints) + "...";
}

} // namespace quorvale::update
