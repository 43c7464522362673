/*
 * Maps entry ids and a lane name onto the preview engine and keeps the transport state, guarded by
 * a mutex, for observers. The before lane plays at 0 dB without clipping. The after lane plays at
 * the entry's applied gain, clipped to full scale, and only for entries whose status is done.
 * Play, pause, stop, seek and setLane change the engine, then publish the state through
 * notifyTransportChanged. The engine's timer reports come in through onEngineTransport, which may
 * post them to the message thread. A stop counter and a shared alive flag turn stale posted
 * reports into no-ops.
 */
#include "preview/PreviewController.h"

#include <algorithm>
#include <cmath>

namespace quorvale
{

PreviewController::PreviewController(FindEntry findEntryFunction, IsBusy isBusyFunction,
                                     PostToMessageThread postFunction,
                                     AudioPreviewEngine::Options engineOptions)
    : findEntry(std::move(findEntryFunction)), isBusy(std::move(isBusyFunction)),
      postToMessageThread(std::move(postFunction)),
      engine(std::make_unique<AudioPreviewEngine>(std::move(engineOptions)))
{
    // The receiver captures this; the destructor shuts the engine down, which drops the receiver,
    // before the controller goes.
    engine->setOnTransport([this](const AudioPreviewEngine::Snapshot& snapshot)
                           { onEngineTransport(snapshot); });
}

PreviewController::~PreviewController()
{
    // Observers are cleared first so the final stop publishes nothing; the flag goes false so
    // reports still queued do nothing.
    onTransportChanged = nullptr;
    stop(true);
    alive->store(false);
    if (engine)
        engine->shutdown();
    engine.reset();
}

PreviewController::Lane PreviewController::normaliseLane(const std::string& lane)
{
    // Any text other than "after", the empty string included, is the before lane.
    return Lane{lane == "after"};
}

double PreviewController::laneGainDb(const FileEntry& entry, Lane lane)
{
    return lane.after ? entry.appliedGainDb : 0.0;
}

bool PreviewController::laneAvailable(const FileEntry& entry, Lane lane)
{
    // The before lane is always available.
    return !lane.after || entry.status == EntryStatus::done;
}

bool PreviewController::findPreviewable(const std::string& id, FileEntry& entry) const
{
    // No lookup function, an unknown id and a silent track all answer false.
    return findEntry && findEntry(id, entry) && !entry.isSilentTrack;
}

void PreviewController::applyLane(const FileEntry& entry, Lane lane)
{
    engine->setGainDecibels(laneGainDb(entry, lane));
    engine->setClipToFullScale(lane.after);
}

void PreviewController::storeState(const std::string& id, Lane lane)
{
    const bool nowPlaying = engine->isPlaying();
    const float head = engine->getPlayheadNormalized();
    // After a reset the id is empty and the length is stored as 0.
    const double length = id.empty() ? 0.0 : engine->getLengthSeconds();
    {
        std::lock_guard lock(stateMutex);
        currentEntryId = id;
        currentLane = lane.name();
        playing = nowPlaying;
        position = head;
        lengthSeconds = length;
    }
    notifyTransportChanged();
}

bool PreviewController::play(const std::string& id, const std::string& laneText)
{
    if (!engine || (isBusy && isBusy()) || engine->isShutDown())
        return false;
    const Lane lane = normaliseLane(laneText);
    FileEntry entry;
    if (!findPreviewable(id, entry))
        return false;
    if (!laneAvailable(entry, lane))
        return false;
    if (!engine->openDevice())
        return false;
    if (!engine->loadFile(entry.file))
        return false;
    applyLane(entry, lane);

    // Playing again after the end starts over; after a pause it resumes.
    if (engine->isAtEnd() || engine->getPositionSeconds() >= engine->getLengthSeconds() - 0.001)
        engine->setPositionSeconds(0.0);

    engine->start();
    engine->startTimer();
    {
        std::lock_guard lock(stateMutex);
        currentEntryId = id;
        currentLane = lane.name();
        playing = true;
        position = engine->getPlayheadNormalized();
    }
    notifyTransportChanged();
    return true;
}

bool PreviewController::pause()
{
    if (!engine)
        return false;
    if (engine->isPlaying())
    {
        engine->stop();
        engine->stopTimer();
    }
    // Publishes even when nothing was playing, so observers get the current play head.
    const float head = engine->getPlayheadNormalized();
    {
        std::lock_guard lock(stateMutex);
        playing = false;
        position = head;
    }
    notifyTransportChanged();
    return true;
}

void PreviewController::stop(bool reset)
{
    // The engine's own reports of this stop, and any still queued from before it, would arrive after
    // the state below and briefly show an older play head: a stop publishes exactly one report.
    if (engine)
    {
        engineReportsMuted = true;
        engine->stop();
        engine->stopTimer();
        if (reset)
            engine->unloadFile();
        engineReportsMuted = false;
    }
    // Raised after the engine calls, so a report posted before this stop carries the older count
    // and is dropped when it runs.
    ++stopCount;
    const float head = engine ? engine->getPlayheadNormalized() : 0.0f;
    {
        std::lock_guard lock(stateMutex);
        playing = false;
        if (reset)
        {
            currentEntryId.clear();
            // A reset returns to the before lane with no entry.
            currentLane = "before";
            position = 0.0f;
            lengthSeconds = 0.0;
        }
        else
        {
            position = head;
        }
    }
    notifyTransportChanged();
}

bool PreviewController::seek(const std::string& id, double requested)
{
    if (!engine || (isBusy && isBusy()))
        return false;
    FileEntry entry;
    if (!findPreviewable(id, entry))
        return false;

    Lane lane;
    {
        std::lock_guard lock(stateMutex);
        // The lane is kept only when seeking within the current entry; another entry starts in the
        // before lane.
        lane = id == currentEntryId ? normaliseLane(currentLane) : Lane{false};
    }
    if (!laneAvailable(entry, lane))
        lane = Lane{false};

    // prepare loads the file and keeps it playing if the previous file was playing, then the seek
    // places the play head.
    if (!engine->prepare(entry.file, laneGainDb(entry, lane), lane.after))
        return false;
    const double p = std::isfinite(requested) ? std::clamp(requested, 0.0, 1.0) : 0.0;
    engine->seekNormalized(static_cast<float>(p));
    storeState(id, lane);
    return true;
}

bool PreviewController::setLane(const std::string& id, const std::string& laneText)
{
    if (!engine)
        return false;
    const Lane lane = normaliseLane(laneText);
    FileEntry entry;
    if (!findPreviewable(id, entry))
        return false;
    if (!laneAvailable(entry, lane))
        return false;

    // Comparing exact full paths decides between only changing the gain stage and loading the new
    // file.
    if (engine->isLoaded(entry.file))
    {
        // Same file: only the sound changes, playback carries on where it is.
        applyLane(entry, lane);
    }
    else
    {
        if (!engine->prepare(entry.file, laneGainDb(entry, lane), lane.after))
            return false;
        // A newly loaded file starts at 0; the seek also sends an engine report.
        engine->seekNormalized(0.0f);
    }
    storeState(id, lane);
    return true;
}

void PreviewController::onEngineTransport(const AudioPreviewEngine::Snapshot& snapshot)
{
    if (engineReportsMuted)
        return;
    // The three fields are copied by value so a posted task does not depend on the engine's
    // snapshot.
    auto apply = [this, reportedPlaying = snapshot.playing, reportedPosition = snapshot.position,
                  reportedLength = snapshot.lengthSeconds]
    {
        {
            std::lock_guard lock(stateMutex);
            playing = reportedPlaying;
            // After a reset stop no entry is set, so the length stays 0.
            if (!currentEntryId.empty())
                lengthSeconds = reportedLength;
            // A stopped play head within a hair of the end counts as the end.
            position = reportedPosition >= 0.999f && !reportedPlaying ? 1.0f : reportedPosition;
        }
        notifyTransportChanged();
    };
    if (postToMessageThread)
    {
        // The flag copy outlives the controller; stopsBefore is the count when posted: posted at
        // 3, a stop raises it to 4 and the report is dropped.
        postToMessageThread(
            [this, flag = alive, apply, stopsBefore = stopCount]
            {
                if (flag->load() && stopsBefore == stopCount)
                    apply();
            });
    }
    else
    {
        // Without a poster the report is applied at once on the calling thread.
        apply();
    }
}

void PreviewController::notifyTransportChanged()
{
    if (!onTransportChanged)
        return;
    const PreviewTransportSnapshot snapshot = state();
    // The callback runs after the lock is released, so it may call state itself.
    onTransportChanged(snapshot);
}

PreviewTransportSnapshot PreviewController::state() const
{
    std::lock_guard lock(stateMutex);
    PreviewTransportSnapshot snapshot;
    snapshot.entryId = currentEntryId;
    snapshot.lane = currentLane;
    snapshot.playing = playing;
    snapshot.position = position;
    snapshot.lengthSeconds = lengthSeconds;
    return snapshot;
}

void PreviewController::shutdownEngine()
{
    // The engine is null once the destructor has reset it.
    if (engine)
        engine->shutdown();
}

} // namespace quorvale
