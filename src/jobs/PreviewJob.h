#pragma once

#include "BackgroundJobRunner.h"

namespace quorvale
{

// Runner thread: measures every analysed entry in memory with its planned gain applied and clamped
// to full scale (as the export will sound), judges it, reports each entry through
// `onEntryProgress`, and leaves `onPreviewFinished` as the completion.
void executePreview(JobRequest& request, JobContext& context);

// One entry of the preview render; answers whether the metrics are valid.
bool previewWork(FileEntry& entry, const AppSettings& settings);

} // namespace quorvale
