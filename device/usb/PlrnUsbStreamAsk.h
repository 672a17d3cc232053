// While a receive runs, the instrument's bulk IN endpoint carries its stream,
// and a register read sent then is answered inside the stream. A receive
// whose stream has brought nothing for a while asks the instrument whether it
// still answers with one read of its model register, sent as an overlapped
// transfer so that the receive loop never waits on it; each reply is taken
// out of the stream again, so that the stream keeps the instrument's bytes
// and nothing else. Commands sent while a receive runs go out the same way,
// with their wait bounded by the stream's silence.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "usb/PlrnUsb.h"

namespace plrn {

class CPlrnUsbStreamAsk {
public:
    // The first 4 bytes of the read, and of its reply.
    static const std::uint8_t kForm[4];
    // Whether an 8-byte reply is the answer to such a read.
    static bool IsReply(const std::uint8_t reply[8]);

    // Prepares for a receive on `device` whose IN transfers carry packets of
    // `maxPacket` bytes.
    void Begin(usb::Device& device, std::uint32_t maxPacket);
    // Sends one read, unless the last one is still going out or `exchange`
    // is held (a command goes out: asked at a later turn). True when sent.
    bool Ask(std::mutex& exchange);
    // A completed IN transfer of *length bytes: when an ask is open and the
    // transfer ends with its reply (a short packet of its own after whole
    // packets of the stream), the reply is taken off (*length shortened by
    // 8) and true is answered.
    bool TakeReply(const std::uint8_t* data, std::uint32_t* length);
    // Asks whose reply has not come.
    std::uint32_t Open() const { return m_nOpen; }
    // The receive ends: the read still going out is cancelled and given up
    // when its cancel does not come back soon. Answers the asks left open
    // (their replies may still come after the receive).
    std::uint32_t End();

private:
    usb::Device* m_Device = nullptr;
    std::unique_ptr<usb::Transfer> m_Out;
    std::shared_ptr<std::uint8_t[]> m_Bytes;
    std::uint32_t m_nMaxPacket = 512;
    std::uint32_t m_nOpen = 0;
};

// Sends `length` bytes on bulk OUT as one overlapped transfer while a receive
// runs: `silentMs` answers how long the instrument has been silent, and the
// send is given up once that reaches `boundMs` (*timedOut then), once it has
// waited `boundMs` itself, or once `givenUp` answers true (the transport
// failed meanwhile, the waits were stopped). `transfer` (made when null) is the caller's,
// used by one send at a time.
usb::Result SendWhileReceiving(usb::Device& device, std::unique_ptr<usb::Transfer>& transfer,
                               const std::uint8_t* data, std::uint32_t length, std::uint32_t boundMs,
                               const std::function<std::int64_t()>& silentMs,
                               const std::function<bool()>& givenUp, bool* timedOut);

}  // namespace plrn
