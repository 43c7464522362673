#include "EntryJobs.h"

#include "WorkerPool.h"

#include <atomic>
#include <memory>

namespace quorvale
{

EntryOutcome outcomeOf(const FileEntry& entry)
{
    return EntryOutcome{entry.status, entry.statusMessage, entry.processed, entry.exported, entry.outputPath};
}

bool runUnitsOnPool(std::vector<std::function<void()>> units, JobContext& context,
                    std::optional<std::chrono::milliseconds> waitLimit)
{
    if (units.empty())
        return true;
    WorkerPool pool(WorkerPool::poolSizeForThisMachine(static_cast<int>(units.size())), std::move(units));
    while (pool.unfinished() > 0)
    {
        if (context.shouldStop())
        {
            pool.removeAllPending();
            pool.waitForIdle(waitLimit);
            return false;
        }
        pool.waitForChange(std::chrono::milliseconds(5));
    }
    pool.waitForIdle(std::nullopt);
    return true;
}

void runEntryJobsOnWorker(std::vector<FileEntry>& entries, int total,
                          const std::function<void(int, EntryOutcome, int, int)>& onEntryProgress,
                          const std::function<bool(FileEntry&)>& job, JobContext& context)
{
    std::vector<int> selected;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i)
    {
        const auto status = entries[static_cast<std::size_t>(i)].status;
        if (status == EntryStatus::analyzed || status == EntryStatus::warning)
            selected.push_back(i);
    }
    if (selected.empty())
        return;

    // The entries live in shared storage while the pool runs, so a pool abandoned after the waiting
    // limit never writes into freed memory.
    auto shared = std::make_shared<std::vector<FileEntry>>(std::move(entries));
    auto done = std::make_shared<std::atomic<int>>(0);
    auto progress = std::make_shared<std::function<void(int, EntryOutcome, int, int)>>(onEntryProgress);
    auto work = std::make_shared<std::function<bool(FileEntry&)>>(job);
    auto cancel = context.cancelFlag();
    const auto stop = std::make_shared<JobContext>(context);

    std::vector<std::function<void()>> units;
    units.reserve(selected.size());
    for (const int i : selected)
        units.emplace_back(
            [shared, done, progress, work, stop, i, total]
            {
                if (stop->shouldStop())
                    return;
                auto& entry = (*shared)[static_cast<std::size_t>(i)];
                entry.status = EntryStatus::processing;
                if (*progress)
                    (*progress)(i, outcomeOf(entry), done->load(), total);
                const bool ok = (*work)(entry);
                const int count = ok ? ++*done : done->load();
                if (*progress)
                    (*progress)(i, outcomeOf(entry), count, total);
            });

    runUnitsOnPool(std::move(units), context, std::chrono::milliseconds(15000));
    // Units of an abandoned pool (one that outlived the waiting limit after a cancel) still own
    // `shared`; the job is cancelled then and nothing reads the entries, so they stay with the units.
    entries.clear();
    if (shared.use_count() == 1)
        entries = std::move(*shared);
}

} // namespace quorvale
