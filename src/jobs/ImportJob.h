#pragma once

#include "BackgroundJobRunner.h"

#include <string>
#include <vector>

namespace quorvale
{

// Runner thread: turns dropped paths into new entries (folders walked recursively), lists
// multichannel files, and leaves `onImportFinished` as the completion (also after a cancel, with
// what was scanned so far).
void executeImport(JobRequest& request, JobContext& context);

// The scan itself, usable without a runner: `shouldStop` is polled between paths and files.
ImportResult scanImportPaths(const std::vector<std::string>& paths, const std::function<bool()>& shouldStop);

} // namespace quorvale
