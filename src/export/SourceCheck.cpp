/*
 * Records a source file's size and modification time before measuring, and later compares them
 * with the file as it is now. stateOf sorts the outcome into unchanged, changed, gone or unknown.
 * The boolean check and the message both build on it, and only changed and gone count against
 * rendering.
 */
#include "export/SourceCheck.h"

#include "model/UiStrings.h"

#include <cerrno>
#include <sys/stat.h>

namespace quorvale
{
namespace
{

enum class SourceState
{
    unchanged,
    changed,
    gone,
    unknown, // nothing recorded, or the source cannot be looked at (for example no permission)
};

struct Stamp
{
    // -1 marks "nothing recorded", and stateOf treats that as unknown.
    std::int64_t size = -1;
    std::int64_t modifiedNs = 0;
};

// One stat call, so size and time belong to the same moment. Errors leave `error` set.
bool readStamp(const FileEntry& entry, Stamp& stamp, int& error)
{
    struct stat info
    {
    };
    if (::stat(entry.file.c_str(), &info) != 0)
    {
        error = errno;
        return false;
    }
    stamp.size = static_cast<std::int64_t>(info.st_size);
    // Seconds and nanoseconds are joined into one count, so tv_sec 2 with tv_nsec 5 gives
    // 2000000005. Sub-second changes count as changes.
    stamp.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return true;
}

SourceState stateOf(const FileEntry& entry)
{
    if (entry.sourceSize < 0)
        return SourceState::unknown;
    Stamp now;
    int error = 0;
    if (!readStamp(entry, now, error))
        return error == ENOENT || error == ENOTDIR ? SourceState::gone : SourceState::unknown;
    return now.size == entry.sourceSize && now.modifiedNs == entry.sourceModifiedNs ? SourceState::unchanged
                                                                                    : SourceState::changed;
}

} // namespace

void recordSourceState(FileEntry& entry)
{
    Stamp stamp;
    int error = 0;
    // When stat fails, the default Stamp is stored, with size -1, so later checks report unknown
    // instead of a change.
    readStamp(entry, stamp, error);
    entry.sourceSize = stamp.size;
    entry.sourceModifiedNs = stamp.modifiedNs;
}

bool sourceChangedSinceMeasured(const FileEntry& entry)
{
    const auto state = stateOf(entry);
    return state == SourceState::changed || state == SourceState::gone;
}

std::string sourceChangeSinceMeasured(const FileEntry& entry)
{
    switch (stateOf(entry))
    {
    case SourceState::changed:
        return UiStrings::sourceChangedSinceAnalysis();
    case SourceState::gone:
        return UiStrings::sourceMissingSinceAnalysis();
    case SourceState::unchanged:
    case SourceState::unknown:
        break;
    }
    return {};
}

} // namespace quorvale
