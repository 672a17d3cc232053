// A coincidence strategy as the set-up stores it: plain values. Every live
// task and offline analysis builds its own correlators from these.
#pragma once

#include <cstdint>
#include <vector>

namespace plrncrtn {

struct StrategySpec {
    std::int32_t id = 0;
    std::vector<std::int32_t> channels;  // first = start channel
    std::int32_t window = 0;             // T2: device units; T3: ps
    std::int32_t resolution = 1;         // ps per time unit
    float timeLimitS = 0;                // 0: no limit
    float coarsePeriod = 0;              // ns (T3)
    std::int32_t mode = 0;               // 0 T2 decoding, 1 T3 decoding
};

}  // namespace plrncrtn
