// What the USB hot-plug watch asks of the task manager when the set of
// instruments changes.
#pragma once

namespace plrn {

// Called on the watch's own thread, one call at a time; a call may take as
// long as it needs.
class IPlrnDeviceChangeSink {
public:
    virtual ~IPlrnDeviceChangeSink() = default;
    // Rediscover from nothing: clear the device manager's initialised flag
    // (under its discovery lock) and queue the device-changed command.
    virtual void OnDeviceChanged() = 0;
    // Queue the device-changed command and wake the scheduler; the
    // initialised flag is left alone.
    virtual void OnDeviceArrived() = 0;
};

}  // namespace plrn
