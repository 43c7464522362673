#pragma once

#include "model/FileEntry.h"
#include "model/MessageLoop.h"
#include "model/PreviewTransportSnapshot.h"
#include "preview/AudioPreviewEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorvale
{

// Turns the page's preview requests into engine operations and keeps what the page shows of the
// preview: the entry, the lane ("before": the source unchanged; "after": the planned gain applied
// live with hard clipping at full scale), playing, and the play head.
//
// Engine reports are routed through postToMessageThread, so they always land in a later
// message-loop turn than the operation that caused them.
class PreviewController
{
public:
    // Copies the entry with that id out of the batch; false when there is none.
    using FindEntry = std::function<bool(const std::string& id, FileEntry& entry)>;
    // True while the controller is busy or a job is in flight.
    using IsBusy = std::function<bool()>;
    // Runs a task later on the message thread.
    using PostToMessageThread = std::function<void(std::function<void()>)>;
    using TransportChanged = std::function<void(const PreviewTransportSnapshot&)>;

    // Message thread: creates the engine (the device stays closed until the first play or seek).
    PreviewController(FindEntry findEntry, IsBusy isBusy, PostToMessageThread postToMessageThread,
                      AudioPreviewEngine::Options engineOptions = {});
    // Message thread: stops, unloads and shuts the engine down.
    ~PreviewController();
    PreviewController(const PreviewController&) = delete;
    PreviewController& operator=(const PreviewController&) = delete;

    // Message thread, "playPreview": plays the entry in the lane from where it is (from the start
    // after the end).
    bool play(const std::string& id, const std::string& lane);
    // Message thread, "pausePreview": answers whether an engine exists.
    bool pause();
    // Message thread, "stopPreview"; with `reset` also unloads the file and returns to no entry.
    void stop(bool reset);
    // Message thread, "seekPreview": moves to a fraction of the entry's length, switching entries
    // if needed.
    bool seek(const std::string& id, double position);
    // Message thread, "setPreviewLane": switches the lane without moving the play head.
    bool setLane(const std::string& id, const std::string& lane);

    // Message thread: publishes the current state to onTransportChanged.
    void notifyTransportChanged();
    // Message thread: receives the engine's reports and applies them in a later turn.
    void onEngineTransport(const AudioPreviewEngine::Snapshot& snapshot);
    // Message thread: where published states go; an empty function removes the receiver.
    void setOnTransportChanged(TransportChanged callback) { onTransportChanged = std::move(callback); }

    // Any thread: the current state, as it would be published.
    PreviewTransportSnapshot state() const;

    // Message thread.
    bool hasEngine() const { return engine != nullptr; }
    // Message thread: shuts the engine down for good; later plays and seeks answer false.
    void shutdownEngine();
    // Message thread: the engine, for the owner's diagnostics and tests; never null.
    AudioPreviewEngine* audioEngine() { return engine.get(); }

private:
    struct Lane
    {
        bool after = false;
        const char* name() const { return after ? "after" : "before"; }
    };
    static Lane normaliseLane(const std::string& lane);
    static double laneGainDb(const FileEntry& entry, Lane lane);
    // The "after" lane plays the render, which exists once the entry is done.
    static bool laneAvailable(const FileEntry& entry, Lane lane);
    bool findPreviewable(const std::string& id, FileEntry& entry) const;
    void applyLane(const FileEntry& entry, Lane lane);
    void storeState(const std::string& id, Lane lane);

    FindEntry findEntry;
    IsBusy isBusy;
    PostToMessageThread postToMessageThread;
    TransportChanged onTransportChanged;

    mutable std::mutex stateMutex;
    std::string currentEntryId;
    std::string currentLane = "before";
    float position = 0.0f;
    double lengthSeconds = 0.0;
    bool playing = false;

    std::unique_ptr<AudioPreviewEngine> engine;
    // Message thread: engine reports are ignored while a stop drives the engine, and reports queued
    // before a stop are dropped when they arrive after it.
    bool engineReportsMuted = false;
    std::uint64_t stopCount = 0;
    AliveFlag alive = makeAliveFlag(); // posted engine reports do nothing once this is gone
};

} // namespace quorvale
