#pragma once

#include "model/AppSettings.h"
#include "model/FileEntry.h"

#include <functional>
#include <string>
#include <vector>

namespace quorvale
{

// A file refused at import because it has more than two channels.
struct SkippedMultichannelImport
{
    std::string path;
    int channelCount = 0;
};

// A snapshot of an entry's preview/export state, handed from a worker to the message thread.
struct EntryOutcome
{
    EntryStatus status = EntryStatus::pending;
    std::string statusMessage;
    ProcessedMetrics processed;
    ProcessedMetrics exported;
    std::string outputPath;
};
EntryOutcome outcomeOf(const FileEntry& entry);

struct ExportOutcome
{
    std::vector<std::string> reportFiles; // at most one
    std::string reportError;              // localised; empty when none
    bool cancelled = false;
};

struct ImportResult
{
    std::vector<FileEntry> entries; // in scan order
    std::vector<SkippedMultichannelImport> skipped;
    std::string baseFolder; // the first dropped folder, or the folder of the first dropped audio file
    std::vector<std::string> unreadable; // files with an audio extension that no reader opens
};

enum class JobRequestKind : int
{
    none = 0,
    import = 1,
    analyze = 2,
    preview = 3,
    exportFiles = 4,
};

// Everything one job needs: its inputs (copies) and the callbacks its kind uses. Empty callbacks are
// simply not called.
struct JobRequest
{
    JobRequestKind kind = JobRequestKind::none;
    AppSettings settings;
    std::vector<FileEntry> entries;
    std::vector<std::string> paths;
    std::string importFolder;
    int total = 0;

    std::function<void(ImportResult)> onImportFinished;            // message thread
    std::function<void(std::vector<FileEntry>)> onAnalyzeFinished; // message thread
    std::function<void(int, FileEntry)> onEntryAnalyzed;           // worker thread
    std::function<void(int, int, int)> onAnalyzeProgress;          // worker thread: index, done, total
    std::function<void(int, EntryOutcome, int, int)>
        onEntryProgress;                                 // worker thread: index, outcome, done, total
    std::function<void()> onPreviewFinished;             // message thread
    std::function<void(ExportOutcome)> onExportFinished; // message thread
};

} // namespace quorvale
