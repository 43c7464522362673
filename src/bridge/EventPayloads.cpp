/*
 * Builds the JSON objects sent with page events other than the state documents, each with its keys
 * in the order they are added. The builders that take a controller copy its fields while holding
 * `controller.lock`, so one payload reflects one consistent reading. The other builders only copy
 * their arguments.
 */
#include "EventPayloads.h"

#include "WebAppStateSerializer.h"

#include <mutex>

namespace quorvale::bridge
{

Json EventPayloads::busyChanged(const AppController& controller, bool busy)
{
    Json payload = Json::object();
    payload["busy"] = busy;
    // "busy" is the value handed in, not read here, so the payload echoes what was notified even
    // if the controller has moved on since; the guard covers only the controller fields read after
    // it.
    const std::lock_guard guard(controller.lock);
    payload["hasBatch"] = !controller.entries.empty();
    payload["jobKind"] = WebAppStateSerializer::jobKindName(controller.jobKind);
    return payload;
}

Json EventPayloads::jobProgress(const AppController& controller)
{
    Json payload = Json::object();
    // Busy is read before the guard is taken. "cancellable" is reported only while busy, so a
    // cancellable flag left set on an idle controller reaches the page as false.
    const bool busy = controller.isBusy();
    payload["busy"] = busy;
    const std::lock_guard guard(controller.lock);
    payload["cancellable"] = controller.cancellable && busy;
    payload["progressDone"] = controller.progressDone;
    payload["progressTotal"] = controller.progressTotal;
    payload["statusText"] = controller.statusText;
    payload["statusLevel"] = WebAppStateSerializer::statusLevelName(controller.statusLevel);
    return payload;
}

Json EventPayloads::previewTransport(const PreviewTransportSnapshot& snapshot)
{
    Json payload = Json::object();
    payload["id"] = snapshot.entryId;
    payload["lane"] = snapshot.lane;
    payload["playing"] = snapshot.playing;
    // The cast makes the position a JSON floating-point number whatever type the snapshot stores
    // it in.
    payload["position"] = static_cast<double>(snapshot.position);
    // Beyond the four documented keys: the page shows the play head as a time only with a length.
    payload["lengthSeconds"] = snapshot.lengthSeconds;
    return payload;
}

Json EventPayloads::entryAnalyzed(int index, const FileEntry& entry)
{
    Json payload = Json::object();
    payload["index"] = index;
    payload["entry"] = WebAppStateSerializer::entryToVar(entry, index, true);
    return payload;
}

Json EventPayloads::updatePrompt(std::string_view kind, const std::string& currentVersion,
                                 const update::UpdateInfo* info)
{
    Json payload = Json::object();
    payload["kind"] = kind;
    payload["currentVersion"] = currentVersion;
    // A null `info` leaves the three release keys out entirely rather than sending them empty, so
    // the page has to test whether they are present.
    if (info != nullptr)
    {
        payload["latestVersion"] = info->version;
        payload["releaseNotes"] = info->releaseNotes;
        payload["downloadUrl"] = info->downloadUrl;
    }
    return payload;
}

Json EventPayloads::chromeMetrics(int titleBarInset, int windowChromeHeight, int workAreaWidth,
                                  int workAreaHeight)
{
    Json metrics = Json::object();
    metrics["titleBarInset"] = titleBarInset;
    metrics["windowChromeHeight"] = windowChromeHeight;
    metrics["workAreaWidth"] = workAreaWidth;
    metrics["workAreaHeight"] = workAreaHeight;
    return metrics;
}

} // namespace quorvale::bridge
