// One emulated instrument as the USB face serves it. Register replies and
// T1 frames come straight from the instrument (a frame is made as the host
// takes it, in a few milliseconds); its stream is made ahead, on a thread of
// the instrument's own, into a bounded buffer (the instrument's end of its
// bulk IN endpoint), which the face sends from in place. Each side wakes the
// other only when it waits: the face once a transfer can be answered whole
// (or nothing more is being made for now), the maker once a good part of the
// buffer is free again. However slowly the stream is made (a rate beyond what
// the generator makes, a busy machine) or its files are written, the face's
// thread answers every transfer, cancel and control message at once: the
// stream falls behind, the bus never goes silent.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "SimInstrument.h"
#include "SimUsbServer.h"

namespace plrn::sim {

class SimUsbEndpoint final : public IUsbInstrument {
public:
    // Starts the thread that makes the instrument's data.
    explicit SimUsbEndpoint(std::shared_ptr<SimInstrument> instrument);
    ~SimUsbEndpoint() override;
    SimUsbEndpoint(const SimUsbEndpoint&) = delete;
    SimUsbEndpoint& operator=(const SimUsbEndpoint&) = delete;

    // Ends the thread (it may first finish the piece it is making). Call it
    // once the face no longer serves this instrument.
    void Stop();

    std::uint32_t Serial() const override { return m_Instrument->Serial(); }
    void HandleHostBytes(const std::uint8_t* data, std::size_t length) override;
    bool PopReply(std::uint8_t out[8], TimePoint* notBefore) override;
    bool PopT1Frame(std::vector<std::uint8_t>* frame) override;
    // Stream bytes made ahead, never past the end of a stream, copied out
    // as LendStream lends them (not while a loan is out).
    std::size_t ReadStream(std::uint8_t* buffer, std::size_t max, bool* last) override;
    bool LendStream(std::size_t max, StreamLoan* loan) override;
    void ReturnStream() override;
    // fn runs when a reply or a frame is due and when data were made ahead.
    void SetActivityCallback(std::function<void()> fn) override;
    // The instrument streams, or bytes it made are still to be handed out.
    bool StreamRuns() override;

    // Stream bytes made ahead at most.
    static constexpr std::size_t kAheadBytes = std::size_t(1) << 20;

private:
    void MakeLoop();
    void WakeMaker();
    void WakeFace();

    std::shared_ptr<SimInstrument> m_Instrument;

    std::mutex m_Mutex;  // what follows, up to the thread
    std::condition_variable m_Wake;
    bool m_Stop = false;
    bool m_Woken = false;
    std::unique_ptr<std::uint8_t[]> m_Ring;  // kAheadBytes, written at m_Made, read at m_Taken
    std::uint64_t m_Made = 0;
    std::uint64_t m_Taken = 0;
    std::uint64_t m_Lent = 0;                // bytes after m_Taken lent to the face, not yet given back
    bool m_Making = false;                   // the thread is making more (not waiting)
    bool m_WaitsForRoom = false;             // the thread waits for the face to take
    std::uint64_t m_FaceWaitsTo = 0;         // the face waits for m_Made to reach this (0: it does not)
    std::deque<std::uint64_t> m_StreamEnds;  // where a stream's last word ends, as m_Made counts
    std::thread m_Thread;

    std::mutex m_FaceMutex;  // held while the face's callback runs, so it can be taken away
    std::function<void()> m_FaceWake;
};

}  // namespace plrn::sim
