#pragma once

#include "BackgroundJobRunner.h"

namespace quorvale
{

// Runner thread: assigns collision-free output paths, renders every analysed entry on a worker pool
// (re-measuring each written file when verification is on), writes the CSV report when asked and
// not cancelled, and leaves `onExportFinished` as the completion.
void executeProcess(JobRequest& request, JobContext& context);

// One entry of the export; answers whether the file was written.
bool exportWork(FileEntry& entry, const AppSettings& settings, const std::string& importFolder,
                const std::atomic<bool>* cancelFlag);

} // namespace quorvale
