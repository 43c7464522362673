#pragma once

#include <string>

namespace quorvale
{

// What the page shows of the preview: which entry, which lane, playing, where.
struct PreviewTransportSnapshot
{
    std::string entryId;         // empty when none
    std::string lane = "before"; // "before" or "after"
    bool playing = false;
    float position = 0.0f;      // 0…1 of the file's length
    double lengthSeconds = 0.0; // the loaded file's length; 0 when nothing is loaded
};

} // namespace quorvale
