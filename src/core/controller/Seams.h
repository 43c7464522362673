#pragma once

#include "core/model/PreviewTransportSnapshot.h"

#include <functional>

// The parts of the job runner and of the preview that the controller's shared machinery drives.
// The controller owns one of each; they are interfaces so the state machinery can be built and
// tested before (and independently of) the real job thread and audio engine.

namespace quorvale
{

class JobRunnerControl
{
public:
    virtual ~JobRunnerControl() = default;
    // Any thread: a job has been posted and has not finished yet.
    virtual bool jobActive() const = 0;
    // Any thread: ask the running job to stop, and wake the runner's thread.
    virtual void requestCancel() = 0;
};

class PreviewControl
{
public:
    virtual ~PreviewControl() = default;
    // Message thread: stop playback; with `reset` also unload the file and rewind.
    virtual void stop(bool reset) = 0;
    // Message thread: whether an audio engine exists to stop and shut down.
    virtual bool hasEngine() const = 0;
    // Message thread: shut the audio engine down for good.
    virtual void shutdownEngine() = 0;
    // Message thread: where transport changes go; an empty function removes the receiver.
    virtual void setOnTransportChanged(std::function<void(const PreviewTransportSnapshot&)> callback) = 0;
};

} // namespace quorvale
