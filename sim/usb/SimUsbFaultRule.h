// Faults of plrnsim's USB bus: the kinds, one rule of them and its text
// form ("usb-fault" lines and --usb-fault).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plrn::sim {

enum class UsbFaultKind : std::uint8_t {
    InFail,    // an IN transfer fails (no data)
    InShort,   // an IN transfer ends short (half; the rest stays for the next)
    OutFail,   // an OUT transfer fails; the instrument sees nothing
    OutShort,  // an OUT transfer reports half its bytes taken; the instrument sees nothing
    Stall,     // the IN endpoint halts until the host clears it
    Unplug,    // the instrument is pulled once `after` stream bytes have gone
    OutLate,   // an OUT transfer is taken at once, its answer comes `after` ms later
    InHang,    // IN transfers are no longer answered, cancels included (a hung bus)
    // A live instrument that holds its pipes for `after` ms (0: until it is
    // pulled): the transfers run out of time with nothing moved, their
    // cancels are answered, and afterwards they go on as before.
    OutHold,  // OUT transfers are not taken (the instrument sees them when the hold ends)
    InHold,   // IN transfers bring nothing (a reply or frame due stays until the hold ends)
};

// One rule, counted per instrument: it watches the IN (or OUT) transfers of
// the instruments it names and fires on match m (0-based) when m >= skip and
// it fired fewer than `count` times. Unplug fires once. With `word`, a rule
// watches the OUT transfers that begin with these 4 bytes (a request); an
// in-hold rule so holds the answer to that request.
struct UsbFaultRule {
    UsbFaultKind kind = UsbFaultKind::InFail;
    std::optional<std::uint32_t> serial;  // none: every instrument
    std::optional<std::uint32_t> word;    // none: every transfer of its direction
    std::uint64_t skip = 0;
    std::uint64_t count = UINT64_MAX;
    // Unplug: stream bytes before the unplug; OutLate, OutHold, InHold:
    // milliseconds.
    std::uint64_t after = 0;
};

// "<kind>[,word=<hex>][,skip=<n>][,count=<n>][,after=<n>]"; kinds in-fail
// in-short in-hang in-hold out-fail out-short out-late out-hold stall unplug.
bool ParseUsbFaultRule(std::string_view text, UsbFaultRule* out, std::string* error);

}  // namespace plrn::sim
