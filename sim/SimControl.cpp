/*
 * Parses the standard-input control lines "rates" and "poke" and applies them to simulated
 * instruments found through a registry that holds them weakly. HandleInstrumentLine looks at the
 * first word: poke goes to HandlePokeLine, rates to ParseRatesLine, and anything else is reported
 * as not handled. Both look up targets by hex serial (or, for rates, take every live instrument),
 * validate the whole line before changing anything, and produce a one-line reply. The registry's
 * mutex guards only its list; calls on instruments happen outside that lock, on the shared
 * pointers it hands out.
 */
#include "SimControl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace plrn::sim {

namespace {

// Upper bound for every frequency accepted on a control line, 10 GHz.
constexpr double kMaxHz = 1e10;

// The whole text must be one number: "5e6" gives 5000000, while "5MHz", "inf", "nan" or "-1" are
// refused; *out is untouched on failure.
bool ToHz(const std::string& text, double* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0 || v > kMaxHz) return false;
    *out = v;
    return true;
}

// Takes one to eight hex digits after an optional 0x or 0X, so every accepted value fits 32 bits;
// "0x" alone is not stripped, parses as 0 and fails because the x remains.
bool ToSerial(std::string text, std::uint32_t* out) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    if (text.empty() || text.size() > 8) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, 16);
    return ec == std::errc() && p == text.data() + text.size();
}

// Eight upper-case hex digits with leading zeros, so 0x1a2b is printed as 00001A2B whatever form
// the input used.
std::string SerialText(std::uint32_t serial) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", serial);
    return b;
}

const char* kUsage = "rates <serial hex|*> [sync=<Hz>] [all=<Hz>] [<channel>=<Hz>|default ...]";

}  // namespace

// Null is ignored, and expired entries are swept out on each Add so the list keeps only live
// instruments; adding one instrument twice leaves two entries, which All then returns twice.
void InstrumentRegistry::Add(const std::shared_ptr<SimInstrument>& instrument) {
    if (!instrument) return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Instruments.erase(std::remove_if(m_Instruments.begin(), m_Instruments.end(),
                                       [](const std::weak_ptr<SimInstrument>& w) { return w.expired(); }),
                        m_Instruments.end());
    m_Instruments.push_back(instrument);
}

// Locks each weak pointer under the mutex; the returned shared pointers keep those instruments
// alive after the lock is released.
std::vector<std::shared_ptr<SimInstrument>> InstrumentRegistry::All() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::shared_ptr<SimInstrument>> live;
    for (const auto& w : m_Instruments)
        if (auto inst = w.lock()) live.push_back(std::move(inst));
    return live;
}

// Filters a snapshot from All, so Serial() is called without holding the mutex; several live
// instruments may share a serial, and all are returned.
std::vector<std::shared_ptr<SimInstrument>> InstrumentRegistry::Find(std::uint32_t serial) const {
    std::vector<std::shared_ptr<SimInstrument>> found;
    for (auto& inst : All())
        if (inst->Serial() == serial) found.push_back(std::move(inst));
    return found;
}

// Builds into a local RatesLine and assigns *out only when the whole line is valid, so a failing
// line leaves *out unchanged.
bool ParseRatesLine(const std::string& line, RatesLine* out, std::string* error) {
    std::istringstream in(line);
    std::string word, target;
    in >> word >> target;
    if (word != "rates" || target.empty()) {
        *error = std::string("expected ") + kUsage;
        return false;
    }
    RatesLine r;
    if (target == "*") {
        r.everyInstrument = true;
    } else if (!ToSerial(target, &r.serial)) {
        *error = "bad serial '" + target + "' (" + kUsage + ")";
        return false;
    }
    std::string item;
    bool any = false;
    // Items are whitespace-separated key=value words; a repeated sync or all overrides the earlier
    // one, while channel items are all kept in order.
    while (in >> item) {
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) {
            *error = "bad item '" + item + "' (" + kUsage + ")";
            return false;
        }
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        double hz = 0;
        if (key == "sync") {
            // The sync frequency must be at least 1 Hz, while rates may be 0.
            if (!ToHz(value, &hz) || hz < 1) {
                *error = "bad sync frequency '" + value + "'";
                return false;
            }
            r.change.syncHz = hz;
        } else if (key == "all") {
            if (!ToHz(value, &hz)) {
                *error = "bad rate '" + value + "'";
                return false;
            }
            r.change.defaultRateHz = hz;
        } else {
            int channel = -1;
            // Channel keys are decimal 0 to 63 here; whether a target has that channel is checked
            // later against each instrument.
            auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), channel, 10);
            if (ec != std::errc() || p != key.data() + key.size() || channel < 0 || channel > 63) {
                *error = "bad channel '" + key + "' (0 to 63)";
                return false;
            }
            if (value == "default") {
                // -1 stands for the word default in channelHz; ToHz never yields a negative, so it
                // cannot be confused with a given rate.
                hz = -1;
            } else if (!ToHz(value, &hz)) {
                *error = "bad rate '" + value + "' of channel " + key;
                return false;
            }
            r.change.channelHz.emplace_back(channel, hz);
        }
        any = true;
    }
    // A line with a target but no items, such as "rates *", is refused.
    if (!any) {
        *error = std::string("nothing to change (") + kUsage + ")";
        return false;
    }
    *out = std::move(r);
    return true;
}

namespace {

// "poke <serial hex> <register hex> <value hex>": the register (its read
// form, board in the second byte) answers the value from the next read on.
void HandlePokeLine(std::istringstream& in, InstrumentRegistry& registry, std::string* reply) {
    std::string serialText, registerText, valueText, rest;
    in >> serialText >> registerText >> valueText;
    std::uint32_t serial = 0, wire = 0, value = 0;
    // Register and value reuse the serial parser, so each is one to eight hex digits; a fourth
    // word makes the line invalid.
    if (!ToSerial(serialText, &serial) || !ToSerial(registerText, &wire) || !ToSerial(valueText, &value) ||
        (in >> rest)) {
        *reply = "error: expected poke <serial hex> <register hex> <value hex>";
        return;
    }
    auto targets = registry.Find(serial);
    if (targets.empty()) {
        *reply = "error: no instrument " + SerialText(serial);
        return;
    }
    // Every live instrument with that serial gets the value.
    for (const auto& inst : targets) inst->PokeRegister(wire, value);
    *reply = "poke set " + SerialText(serial);
}

}  // namespace

bool HandleInstrumentLine(const std::string& line, InstrumentRegistry& registry, std::string* reply) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    // For rates the stream is set aside: ParseRatesLine reads the line again from its start, so it
    // checks the word rates itself.
    if (word == "poke") {
        HandlePokeLine(in, registry, reply);
        return true;
    }
    if (word != "rates") return false;
    RatesLine r;
    std::string error;
    if (!ParseRatesLine(line, &r, &error)) {
        *reply = "error: " + error;
        return true;
    }
    auto targets = r.everyInstrument ? registry.All() : registry.Find(r.serial);
    if (targets.empty()) {
        *reply = r.everyInstrument ? "error: no instrument" : "error: no instrument " + SerialText(r.serial);
        return true;
    }
    // A channel the instrument lacks is refused before anything changes.
    for (const auto& inst : targets) {
        for (const auto& [channel, hz] : r.change.channelHz) {
            (void)hz;
            // channels is a count, so channel 8 is refused on an 8-channel instrument; one target
            // lacking a channel stops the line for all targets.
            if (channel >= inst->Info().channels) {
                *reply = "error: instrument " + SerialText(inst->Serial()) + " has no channel " +
                         std::to_string(channel);
                return true;
            }
        }
    }
    std::string text = "rates set";
    for (const auto& inst : targets) {
        // Runs only after every target passed the check; the reply lists each serial changed, e.g.
        // "rates set 00001A2B 00001A2B" for two instruments sharing that serial.
        inst->ChangeRates(r.change);
        // Appended in two steps: a blank, then the serial (GCC 12 warns,
        // wrongly, of an overlapping copy in " " + a temporary string).
        text += ' ';
        text += SerialText(inst->Serial());
    }
    *reply = text;
    return true;
}

}  // namespace plrn::sim
