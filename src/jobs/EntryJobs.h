#pragma once

#include "BackgroundJobRunner.h"

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace quorvale
{

// Runner thread: runs `job` for every analysed or warned entry on a worker pool. Each entry is
// reported twice through `onEntryProgress` (status processing when it starts, its result when it
// ends); "done" counts the entries whose work succeeded. A cancel stops entries that have not begun
// and waits at most 15 s for running ones.
void runEntryJobsOnWorker(std::vector<FileEntry>& entries, int total,
                          const std::function<void(int, EntryOutcome, int, int)>& onEntryProgress,
                          const std::function<bool(FileEntry&)>& job, JobContext& context);

// Runner thread: runs `units` on a worker pool sized for this machine and polls until they are done
// or the job is cancelled; after a cancel, pending units are dropped and running ones waited for
// (without limit when `waitLimit` is empty). Answers whether every unit ran.
bool runUnitsOnPool(std::vector<std::function<void()>> units, JobContext& context,
                    std::optional<std::chrono::milliseconds> waitLimit);

} // namespace quorvale
