// The listener interface of the tick timer.
#pragma once

#include <cstdint>

namespace plrn {

class PlrnSubscriber {
public:
    // Called on the tick thread, under the timer's subscriber lock, with the
    // milliseconds of the process clock since the previous tick. Must not
    // subscribe or unsubscribe.
    virtual void OnTimer(std::uint32_t elapsedMs) = 0;
    virtual ~PlrnSubscriber() = default;
};

}  // namespace plrn
