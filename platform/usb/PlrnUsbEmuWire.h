// Messages between the emulator USB backend and plrnsim's USB face, one
// message per SEQPACKET datagram. Both ends run on the same machine, so the
// fields are in host byte order.
//
//   host -> emulator                      emulator -> host
//   List    (tag)                         ListReply  (tag; DeviceEntry[] payload)
//   Out     (tag, device, payload)        OutDone    (tag, status, length = bytes taken)
//   In      (tag, device, length)         InData     (tag, payload <= kMaxPiece; the last
//                                                     piece has kFlagLast and the status)
//   Cancel  (tag, device)                 (the pending In completes with Cancelled)
//   ClearHalt (tag, device, endpoint)     ClearHaltDone (tag, status)
//                                         Attached / Detached (device), to every host
//
// The emulator serves the In requests of a device in the order they came,
// each one completely (all its pieces) before the next; an In is answered
// with at most the requested bytes, and fewer bytes end the transfer as a
// short packet does on a real bus. An In or Out for a device that is gone
// completes with NoDevice.
#pragma once

#include <cstdint>

namespace plrn::usb::wire {

enum MessageType : std::uint32_t {
    kList = 1,
    kOut = 2,
    kIn = 3,
    kCancel = 4,
    kClearHalt = 5,
    kListReply = 0x81,
    kOutDone = 0x82,
    kInData = 0x83,
    kClearHaltDone = 0x85,
    kAttached = 0x101,
    kDetached = 0x102,
};

constexpr std::uint32_t kFlagLast = 1;    // InData: the last piece of the transfer
constexpr std::uint32_t kEndpointIn = 0;  // ClearHalt flags
constexpr std::uint32_t kEndpointOut = 1;
constexpr std::uint32_t kMaxPiece = 64 * 1024;  // payload bytes of one message at most

struct Header {
    std::uint32_t type = 0;
    std::uint32_t device = 0;
    std::uint32_t tag = 0;
    std::uint32_t length = 0;
    std::int32_t status = 0;  // a plrn::usb::Status value
    std::uint32_t flags = 0;
};
static_assert(sizeof(Header) == 24, "fixed header size");

struct DeviceEntry {
    std::uint32_t device = 0;  // id given by the emulator, never reused
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint32_t maxPacketSize = 0;
    std::uint32_t serial = 0;
};
static_assert(sizeof(DeviceEntry) == 16, "fixed entry size");

constexpr std::uint32_t kMaxMessage = sizeof(Header) + kMaxPiece;

}  // namespace plrn::usb::wire
