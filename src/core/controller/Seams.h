#pragma once

#include "core/model/PreviewTransportSnapshot.h"

#include <functional>

// The part of the preview that the controller's shared machinery drives. An interface, so the
// controller can be built and tested without an audio engine.

namespace quorvale
{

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
