// Standard-input control lines that act on instruments of every link.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimInstrument.h"

namespace plrn::sim {

// Every instrument the program made (on the command line or plugged in
// later), whatever link serves it. Holds them weakly: an instrument a face
// has let go of is no longer found.
class InstrumentRegistry {
public:
    void Add(const std::shared_ptr<SimInstrument>& instrument);
    // The live instruments with this serial number.
    std::vector<std::shared_ptr<SimInstrument>> Find(std::uint32_t serial) const;
    std::vector<std::shared_ptr<SimInstrument>> All() const;

private:
    mutable std::mutex m_Mutex;
    std::vector<std::weak_ptr<SimInstrument>> m_Instruments;
};

// "rates <serial hex|*> [sync=<Hz>] [all=<Hz>] [<channel>=<Hz>|default ...]"
struct RatesLine {
    bool everyInstrument = false;  // "*"
    std::uint32_t serial = 0;
    SimInstrument::RateChange change;
};
// Parses a rates line; false with a reason in *error.
bool ParseRatesLine(const std::string& line, RatesLine* out, std::string* error);

// Takes the control lines that act on instruments of any link ("rates",
// "poke <serial hex> <register hex> <value hex>").
// Answers false when the line is none of them (the faces get it then);
// otherwise true with the text to print in *reply ("rates set <serial>...",
// "poke set <serial>" or "error: ...").
bool HandleInstrumentLine(const std::string& line, InstrumentRegistry& registry, std::string* reply);

}  // namespace plrn::sim
