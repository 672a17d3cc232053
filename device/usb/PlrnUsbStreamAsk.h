// While a receive runs, the instrument's bulk IN endpoint carries its stream,
// and a register read sent then is answered inside the stream. A receive
// asks the instrument with one read of its model register, sent as an
// overlapped transfer so that the receive loop never waits on it (when and
// why: PlrnUsbQuietWatch.h); each reply is taken out of the stream again,
// so that the stream keeps the instrument's bytes and nothing else. Commands
// sent while a receive runs go out the same way, with their wait bounded by
// the stream's silence.
//
// Where a reply lands: the instrument writes its 8 bytes into its IN FIFO
// between two words of the stream, and the FIFO's packets and the host's
// transfers cut that byte stream where they will. So the reply is looked for
// at every 4-byte boundary of what comes while an ask is open: a transfer of
// its own, the end or the start of a transfer, between words, or split 4 + 4
// over two transfers (a transfer that ends with the reply's first half keeps
// those 4 bytes back until the next shows whether they were the reply's or
// the stream's). Only the exact reply is taken: the read's form and the
// model code the instrument identified with. A stream that holds those
// bytes while no ask is open keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "usb/PlrnUsb.h"

namespace plrn {

class CPlrnUsbStreamAsk {
public:
    // The first 4 bytes of the read, and of its reply.
    static const std::uint8_t kForm[4];
    // Whether an 8-byte reply is the answer to such a read (its form).
    static bool IsReply(const std::uint8_t reply[8]);

    // The model code the instrument identified with: the value of its reply
    // (none known: any value is taken).
    void SetModelCode(std::optional<std::uint32_t> code);

    // Prepares for a receive on `device`.
    void Begin(usb::Device& device);
    // Sends one read, unless the last one is still going out or `exchange`
    // is held (a command goes out: asked at a later turn). True when sent.
    bool Ask(std::mutex& exchange);
    // Looks whether the last read has gone out: one the device did not take
    // whole is no open ask (its reply never comes). True while the last
    // read that was sent is known to have reached the instrument.
    bool Delivered();

    // What one completed IN transfer brought, once the replies are out.
    struct Sorted {
        std::uint32_t replies = 0;  // replies taken out
        // The last reply taken lay behind every byte left in the transfer.
        bool replyAtEnd = false;
        // Bytes an earlier transfer held back that turned out to be the
        // stream's: they go before what is left of this transfer.
        std::uint32_t released = 0;
        std::uint8_t releasedBytes[4] = {};
    };
    // Takes the replies out of the *length bytes at `data` (the bytes behind
    // each move up; *length shrinks), and holds back a last word that may be
    // the first half of a reply.
    Sorted Sort(std::uint8_t* data, std::uint32_t* length);
    // The bytes still held back, handed out as the stream's (the receive
    // ends, or a transfer came without data); 0 or 4.
    std::uint32_t Release(std::uint8_t out[4]);

    // Asks whose reply has not come.
    std::uint32_t Open() const { return m_nOpen; }
    // The receive ends: the read still going out is cancelled and given up
    // when its cancel does not come back soon. Answers the asks left open
    // (their replies may still come after the receive).
    std::uint32_t End();

private:
    bool IsWholeReply(const std::uint8_t* at) const;
    bool IsReplyTail(const std::uint8_t* at) const;

    usb::Device* m_Device = nullptr;
    std::unique_ptr<usb::Transfer> m_Out;
    std::shared_ptr<std::uint8_t[]> m_Bytes;
    bool m_bOutSettled = true;  // the last read's end was looked at
    bool m_bDelivered = false;
    std::optional<std::uint32_t> m_ModelCode;
    std::uint32_t m_nOpen = 0;
    bool m_bHeld = false;
    std::uint8_t m_Held[4] = {};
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
