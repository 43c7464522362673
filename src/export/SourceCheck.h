#pragma once

#include "model/FileEntry.h"

#include <string>

namespace quorvale
{

// Stores the source's present size and modification time into the entry as the state it is measured
// in; a source that cannot be looked at leaves nothing recorded. Call before measuring, so a change
// during the measurement also counts as a change. Any thread.
void recordSourceState(FileEntry& entry);

// Whether the source differs from the state recorded at its measurement: another size or modification
// time, or gone. False when nothing was recorded. Any thread.
bool sourceChangedSinceMeasured(const FileEntry& entry);

// Empty when the source may be rendered with the entry's planned gain: it is as it was measured, or
// nothing was recorded, or it cannot be looked at (reading it then reports why). Otherwise why not, in
// the interface language. Any thread.
std::string sourceChangeSinceMeasured(const FileEntry& entry);

} // namespace quorvale
