#pragma once

#include "Json.h"
#include "controller/AppController.h"
#include "update/UpdateInfo.h"

#include <string>
#include <string_view>

namespace quorvale::bridge
{

// The payloads of the events pushed to the page besides the state documents. Message thread; the
// controller is read under its lock.
struct EventPayloads
{
    // "appBusyChanged": "busy" (the notified value), "hasBatch", "jobKind".
    static Json busyChanged(const AppController& controller, bool busy);
    // "jobProgress": "busy", "cancellable", "progressDone", "progressTotal", "statusText", "statusLevel".
    static Json jobProgress(const AppController& controller);
    // "previewTransport": "id", "lane", "playing", "position".
    static Json previewTransport(const PreviewTransportSnapshot& snapshot);
    // "entryAnalyzed": "index" and the entry with its waveform.
    static Json entryAnalyzed(int index, const FileEntry& entry);
    // "updatePrompt": "kind" ("available", "latest", "failed"), "currentVersion", and with `info`
    // also "latestVersion", "releaseNotes", "downloadUrl".
    static Json updatePrompt(std::string_view kind, const std::string& currentVersion,
                             const update::UpdateInfo* info);
    // The chrome metrics object: "titleBarInset", "windowChromeHeight", "workAreaWidth",
    // "workAreaHeight".
    static Json chromeMetrics(int titleBarInset, int windowChromeHeight, int workAreaWidth,
                              int workAreaHeight);
};

} // namespace quorvale::bridge
