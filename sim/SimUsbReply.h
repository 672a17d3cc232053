// Where the USB face puts a register reply that becomes due while the
// instrument's stream runs. An instrument writes its reply into its bulk IN
// FIFO between two words of its stream, and where its packets and the
// host's transfers cut that byte stream differs from instrument to
// instrument; one may also answer no read while it streams.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace plrn::sim {

enum class UsbReplyPlace {
    Own,     // a transfer of its own (the default)
    Behind,  // behind a partial packet of stream data, in one transfer
    Front,   // in front of stream data, in one transfer
    Split,   // its first 4 bytes end a transfer, its last 4 begin the next
    None,    // not at all: a read taken while the stream runs is not answered
};

// "own", "behind", "front", "split", "none"; false for any other text.
inline bool ParseUsbReplyPlace(std::string_view text, UsbReplyPlace* out) {
    static const std::pair<const char*, UsbReplyPlace> kNames[] = {
        {"own", UsbReplyPlace::Own},     {"behind", UsbReplyPlace::Behind}, {"front", UsbReplyPlace::Front},
        {"split", UsbReplyPlace::Split}, {"none", UsbReplyPlace::None},
    };
    for (const auto& [name, place] : kNames)
        if (text == name) {
            *out = place;
            return true;
        }
    return false;
}

}  // namespace plrn::sim
