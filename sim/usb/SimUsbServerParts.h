// The pieces of the emulator's USB face that its source files share: the
// limits of a round, small helpers, and what the server keeps per IN
// request, held OUT transfer, late answer, connection and instrument.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SimUsbServer.h"
#include "usb/PlrnUsb.h"
#include "usb/PlrnUsbEmuWire.h"

namespace plrn::sim {

namespace wire = plrn::usb::wire;

namespace usbserver {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A connection with this much unsent output gets no more IN data until it
// has read some.
constexpr std::size_t kCongested = 4u << 20;
// How soon a waiting stream request is tried again when nothing was due.
constexpr milliseconds kStreamRetry{1};
constexpr int kMessagesPerRound = 256;
// Messages taken from a connection by one receive call, and sent by one.
constexpr unsigned kBatch = 32;
// How long a reply placed among stream data waits for them at most.
constexpr milliseconds kPlaceWait{1000};
// How often such a reply looks for stream data meanwhile.
constexpr milliseconds kPlaceLook{5};
// IN bytes one instrument answers in a round; the rest wait for the next
// round, so that an OUT transfer that came meanwhile is answered first (a bus
// serves the OUT endpoint while a stream flows on IN). Half of what a host
// keeps asked for at once: a few rounds answer it.
constexpr std::size_t kRoundInBytes = 256u << 10;

inline std::int32_t St(usb::Status s) { return static_cast<std::int32_t>(s); }

inline std::string Hex(const std::uint8_t* data, std::size_t len) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
        out += b;
    }
    return out;
}

inline std::uint32_t Be32(const std::uint8_t* b) {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

// The header of one piece of an IN transfer's answer.
inline wire::Header InDataHeader(std::uint32_t device, std::uint32_t tag, std::size_t piece, bool last,
                                 std::int32_t status) {
    wire::Header h;
    h.type = wire::kInData;
    h.device = device;
    h.tag = tag;
    h.length = static_cast<std::uint32_t>(piece);
    h.status = status;
    h.flags = last ? wire::kFlagLast : 0;
    return h;
}

// When a hold of `ms` that begins now ends (0: never).
inline Clock::time_point HoldEnd(std::uint64_t ms) {
    return ms == 0 ? Clock::time_point::max() : Clock::now() + milliseconds(ms);
}
}  // namespace usbserver

using usbserver::Clock;

struct SimUsbServer::InReq {
    int connFd = -1;
    std::uint32_t tag = 0;
    std::uint32_t length = 0;
    bool faultChecked = false;
    bool shortened = false;
};

// An OUT transfer that a hold keeps: taken when the hold ends, or cancelled.
struct SimUsbServer::HeldOut {
    int connFd = -1;
    std::uint32_t tag = 0;
    std::vector<std::uint8_t> payload;
};

struct SimUsbServer::LateAnswer {
    int connFd = -1;
    wire::Header reply;
    Clock::time_point due;
};

struct SimUsbServer::Conn {
    int fd = -1;
    bool dead = false;
    std::deque<std::vector<std::uint8_t>> out;
    std::size_t outBytes = 0;
};

struct SimUsbServer::Dev {
    std::uint32_t id = 0;
    std::shared_ptr<IUsbInstrument> inst;
    std::uint32_t maxPacket = 1024;
    bool halted = false;
    bool hung = false;  // IN requests stay pending until the instrument goes
    std::deque<InReq> pending;
    // Holds of a live instrument: OUT transfers are not taken, IN transfers
    // bring nothing, before these times (max: until it goes).
    Clock::time_point outHeldUntil{};
    Clock::time_point inHeldUntil{};
    std::deque<HeldOut> heldOut;
    bool haveReply = false;
    std::uint8_t reply[8] = {};
    Clock::time_point replyAt{};
    // A reply placed among stream data waits for them since this time.
    bool placeWaits = false;
    Clock::time_point placeSince{};
    // The second half of a split reply, sent in front of the next data.
    bool haveTail = false;
    std::uint8_t tail[4] = {};
    Clock::time_point tailSince{};
    std::vector<std::uint8_t> t1;
    std::size_t t1Off = 0;
    std::uint64_t streamBytes = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ruleCounts;  // matches, fired
};

}  // namespace plrn::sim
