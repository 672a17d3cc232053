// The emulator backend's devices: a bulk transfer as requests on the bus
// (an Out in pieces), and the overlapped transfer, which takes its request
// object again for each transfer.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "PlrnUsb.h"
#include "PlrnUsbEmuWire.h"
#include "PlrnUsbEmulator.h"
#include "WaitStop.h"

namespace plrn::usb::emu {
namespace {

class EmuTransfer final : public Transfer {
public:
    EmuTransfer(std::shared_ptr<EmuDevice> device, Endpoint ep) : m_device(std::move(device)), m_ep(ep) {}
    ~EmuTransfer() override {
        if (!Pending()) return;
        m_device->Bus().SendCancel(m_op);
        if (!m_op->WaitDone(kCancelGraceMs)) m_device->Bus().Abandon(m_op);
    }

    Status Begin(std::uint8_t* buffer, std::uint32_t length) override {
        if (Pending()) return Status::NotSubmitted;
        m_active = false;
        if (length > wire::kMaxPiece && m_ep == Endpoint::BulkOut) return Status::NotSubmitted;
        // The op of the last transfer is taken again: nothing is allocated.
        m_op = m_device->Bus().Start(m_ep == Endpoint::BulkIn ? wire::kIn : wire::kOut, m_device->Id(),
                                     m_device->Generation(), m_ep, buffer, length, buffer, std::move(m_op));
        {
            std::lock_guard<std::mutex> lock(m_op->m);
            if (m_op->done && m_op->status == Status::NoDevice) return Status::NoDevice;
        }
        m_active = true;
        return Status::Ok;
    }
    bool Wait(std::uint32_t timeoutMs) override { return !m_active || m_op->WaitDone(timeoutMs); }
    Result Finish() override {
        Result r;
        r.status = Status::NotSubmitted;
        if (!m_active) return r;
        {
            std::lock_guard<std::mutex> lock(m_op->m);
            if (!m_op->done) return r;
            r.status = m_op->status;
            r.transferred = m_op->got;
        }
        m_active = false;
        return r;
    }
    void Cancel() override {
        if (Pending()) m_device->Bus().SendCancel(m_op);
    }
    bool Pending() const override { return m_active && !m_op->IsDone(); }
    void Abandon(std::shared_ptr<void> keepAlive) override {
        // Once abandoned the reader writes nothing more into the buffer:
        // nothing needs to be kept.
        (void)keepAlive;
        if (Pending()) m_device->Bus().Abandon(m_op);
        m_active = false;
    }

private:
    std::shared_ptr<EmuDevice> m_device;
    Endpoint m_ep;
    OpPtr m_op;
    bool m_active = false;  // begun and not yet finished
};

}  // namespace

Result EmuDevice::Out(std::uint8_t* data, std::uint32_t length, std::uint32_t timeoutMs) {
    Result r;
    r.status = Status::Ok;
    const auto deadline = Clock::now() + milliseconds(timeoutMs);
    std::uint32_t done = 0;
    do {
        const std::uint32_t piece = std::min<std::uint32_t>(length - done, wire::kMaxPiece);
        OpPtr op = m_bus->Start(wire::kOut, m_entry.device, m_generation, Endpoint::BulkOut, data + done,
                                piece, data + done);
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        bool timedOut = false;
        if (!op->WaitDone(static_cast<std::uint32_t>(std::max<long long>(left, 0)))) {
            // Out of time: cancelled, as a bus does. Its answer says what
            // was taken: nothing from an instrument that holds its pipe, all
            // of it from one that took it and answers late (the caller must
            // not send those bytes again).
            timedOut = true;
            if (!WaitStop::CurrentStopped()) m_bus->SendCancel(op);
            if (WaitStop::CurrentStopped() || !op->WaitDone(kCancelGraceMs)) {
                r.status = WaitStop::CurrentStopped() ? Status::Cancelled : Status::Unanswered;
                m_bus->Abandon(op);
                break;
            }
        }
        std::lock_guard<std::mutex> lock(op->m);
        done += op->got;
        if (op->status != Status::Ok) {
            r.status = timedOut && op->status == Status::Cancelled ? Status::TimedOut : op->status;
            break;
        }
        if (op->got < piece) break;  // taken short
    } while (done < length);
    r.transferred = done;
    return r;
}

Result EmuDevice::BulkTransfer(Endpoint ep, std::uint8_t* data, std::uint32_t length,
                               std::uint32_t timeoutMs) {
    if (ep == Endpoint::BulkOut) return Out(data, length, timeoutMs);
    Result r;
    OpPtr op = m_bus->Start(wire::kIn, m_entry.device, m_generation, ep, data, length, nullptr);
    bool timedOut = false;
    Status given = Status::Ok;  // set when the transfer was given up
    if (!op->WaitDone(timeoutMs)) {
        timedOut = true;
        if (!WaitStop::CurrentStopped()) {
            m_bus->SendCancel(op);
            if (!op->WaitDone(kCancelGraceMs))
                given = WaitStop::CurrentStopped() ? Status::Cancelled : Status::Unanswered;
        } else {
            given = Status::Cancelled;
        }
        if (given != Status::Ok) m_bus->Abandon(op);
    }
    std::lock_guard<std::mutex> lock(op->m);
    r.transferred = op->got;
    r.status = given != Status::Ok ? given : op->status;
    if (timedOut && r.status == Status::Cancelled && given == Status::Ok) r.status = Status::TimedOut;
    return r;
}

std::unique_ptr<Transfer> EmuDevice::NewTransfer(Endpoint ep) {
    return std::make_unique<EmuTransfer>(shared_from_this(), ep);
}

Status EmuDevice::Reset(Endpoint ep) {
    OpPtr op = m_bus->Start(wire::kClearHalt, m_entry.device, m_generation, ep, nullptr, 0, nullptr);
    if (!op->WaitDone(kCancelGraceMs)) {
        m_bus->Abandon(op);
        return WaitStop::CurrentStopped() ? Status::Cancelled : Status::Unanswered;
    }
    std::lock_guard<std::mutex> lock(op->m);
    return op->status;
}

}  // namespace plrn::usb::emu
