#pragma once

#include "BackgroundJobRunner.h"
#include "model/LevelMeasurement.h"

namespace quorvale
{

// Runner thread: measures every pending entry that is not a silent track on a worker pool, reports
// each measured entry and the progress, plans the batch, and leaves `onAnalyzeFinished` as the
// completion. After a cancel the entries go back as far as they were measured, without the plan.
void executeAnalyze(JobRequest& request, JobContext& context);

// Stores a measurement in its entry and plans the entry on its own (track mode); in group mode the
// group gain comes from the batch plan later.
void applyMeasurementToEntry(FileEntry& entry, LevelMeasurement measurement, const AppSettings& settings,
                             const std::string& label);

} // namespace quorvale
