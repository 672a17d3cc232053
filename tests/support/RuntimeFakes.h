// Fakes for the task runtime tests: instruments behind the device-access
// interface, and a measurement task whose behaviour a test chooses.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PlrnModels.h"
#include "runtime/PlrnDeviceAccess.h"
#include "runtime/PlrnTask.h"

namespace plrn::test {

using namespace std::chrono_literals;

// Polls `pred` until it holds or `limit` passed.
inline bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        // On timeout the predicate is tried once more, so a condition that came true during the
        // last 1 ms sleep still counts as met.
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A gate a fake operation can be held at until the test opens it.
class Gate {
public:
    void Close() {
        std::lock_guard<std::mutex> l(m_mutex);
        m_open = false;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    // The waiter count rises under the lock before the wait, so a test polling SomeoneWaiting sees
    // the caller held. Through an open gate the count goes up and back down without blocking.
    void Pass() {
        std::unique_lock<std::mutex> l(m_mutex);
        ++m_waiting;
        m_cv.notify_all();
        m_cv.wait(l, [&] { return m_open; });
        --m_waiting;
    }
    bool SomeoneWaiting() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_waiting > 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = true;
    int m_waiting = 0;
};

// Eight instrument slots, indexed 0 to 7. Slot state changes only under `m`. The call counters are
// atomics, so a test can read them while a call is held at stopAllGate or rediscoverGate.
class FakeDevices final : public plrn::IPlrnDeviceAccess {
public:
    struct Slot {
        bool connected = false;
        int type = 0;
        // Channel masks hold one byte per board: board 0 in bits 0–7, board 1 in bits 8–15, and so
        // on.
        std::uint64_t t1 = 0, tttr = 0, ittr = 0;
        std::uint32_t interval = 0;
        bool intervalWriteFails = false;
        bool refreshFails = false;
        int refreshes = 0;
    };

    void Connect(int i, int type) {
        std::lock_guard<std::mutex> l(m);
        slots[i].connected = true;
        slots[i].type = type;
    }
    void Disconnect(int i) {
        std::lock_guard<std::mutex> l(m);
        // Resets the whole slot, including the failure flags, the interval and the refresh count,
        // not only the connection.
        slots[i] = Slot{};
    }
    Slot Get(int i) {
        std::lock_guard<std::mutex> l(m);
        return slots[i];
    }
    void SetIntervalFails(int i, bool fails) {
        std::lock_guard<std::mutex> l(m);
        slots[i].intervalWriteFails = fails;
    }
    void SetRefreshFails(int i, bool fails) {
        std::lock_guard<std::mutex> l(m);
        slots[i].refreshFails = fails;
    }

    // An index outside 0..7 reads as not connected rather than touching the array.
    bool IsDeviceConnected(int i) override {
        std::lock_guard<std::mutex> l(m);
        return Valid(i) && slots[i].connected;
    }
    int DeviceTypeCode(int i) override {
        std::lock_guard<std::mutex> l(m);
        return Valid(i) && slots[i].connected ? slots[i].type : 0;
    }
    // A refresh is counted even when it is set to fail, but not for a disconnected or out-of-range
    // slot.
    bool RefreshInputStatus(int i) override {
        std::lock_guard<std::mutex> l(m);
        if (!Valid(i) || !slots[i].connected) return false;
        ++slots[i].refreshes;
        return !slots[i].refreshFails;
    }
    void StopAllDevices() override {
        // The call is counted before the gate, so the count already shows a call that the closed
        // gate is still holding.
        stopAllCalls.fetch_add(1);
        stopAllGate.Pass();
    }
    bool PrepareForRun(int) override {
        prepareCalls.fetch_add(1);
        return true;
    }
    bool SetT1ChannelEnable(int i, int board, int mask) override {
        return SetMask(i, board, mask, &Slot::t1);
    }
    std::uint64_t GetT1ChannelEnable(int i) override { return GetMask(i, &Slot::t1); }
    bool SetTttrChannelEnable(int i, int board, int mask) override {
        return SetMask(i, board, mask, &Slot::tttr);
    }
    std::uint64_t GetTttrChannelEnable(int i) override { return GetMask(i, &Slot::tttr); }
    bool SetIttrChannelEnable(int i, int board, int mask) override {
        return SetMask(i, board, mask, &Slot::ittr);
    }
    std::uint64_t GetIttrChannelEnable(int i) override { return GetMask(i, &Slot::ittr); }
    // Mode 1 clears T1 masks; modes 2, 3, 4 and 8 clear TTTR masks; modes 6 and 7 clear ITTR
    // masks. Any other mode clears nothing but is still recorded in lastClearedMode. Every slot is
    // cleared, connected or not.
    void ClearModeEnables(int mode) override {
        std::lock_guard<std::mutex> l(m);
        lastClearedMode = mode;
        for (auto& s : slots) {
            if (mode == 1) s.t1 = 0;
            if (mode == 2 || mode == 3 || mode == 4 || mode == 8) s.tttr = 0;
            if (mode == 6 || mode == 7) s.ittr = 0;
        }
    }
    bool WriteT1Interval(int i, std::uint32_t ms) override {
        std::lock_guard<std::mutex> l(m);
        // A failing write leaves the previous interval in the slot.
        if (slots[i].intervalWriteFails) return false;
        slots[i].interval = ms;
        return true;
    }
    void NoteDeviceChange() override { changesNoted.fetch_add(1); }
    bool Rediscover(bool full) override {
        (full ? fullRediscoveries : keepRediscoveries).fetch_add(1);
        rediscoverGate.Pass();
        return true;
    }
    // The slots a removal notice finds gone (they are disconnected then).
    void SetRemoved(std::vector<int> slotsGone) {
        std::lock_guard<std::mutex> l(m);
        removed = std::move(slotsGone);
    }
    std::vector<int> NoteRemovedInstruments() override {
        std::lock_guard<std::mutex> l(m);
        // The list is kept after use, so every later notice reports the same slots again.
        for (int i : removed) slots[i].connected = false;
        return removed;
    }

    std::mutex m;
    Slot slots[8];
    int lastClearedMode = -1;
    std::vector<int> removed;
    std::atomic<int> stopAllCalls{0};
    std::atomic<int> prepareCalls{0};
    std::atomic<int> changesNoted{0};
    std::atomic<int> fullRediscoveries{0};
    std::atomic<int> keepRediscoveries{0};
    Gate stopAllGate;
    Gate rediscoverGate;

private:
    static bool Valid(int i) { return i >= 0 && i < 8; }
    // As the device manager: a board outside the model is refused.
    bool SetMask(int i, int board, int mask, std::uint64_t Slot::*field) {
        std::lock_guard<std::mutex> l(m);
        if (!Valid(i) || !slots[i].connected) return false;
        const int boards = plrn::ModelOf(slots[i].type).boards;
        if (board < 0 || (boards > 0 && board >= boards)) return false;
        const std::uint64_t part = static_cast<std::uint64_t>(mask & 0xFF) << (board * 8);
        slots[i].*field = (slots[i].*field & ~(std::uint64_t(0xFF) << (board * 8))) | part;
        return true;
    }
    std::uint64_t GetMask(int i, std::uint64_t Slot::*field) {
        std::lock_guard<std::mutex> l(m);
        // A slot marked gone by NoteRemovedInstruments still stores its masks but reads as 0 here.
        return Valid(i) && slots[i].connected ? slots[i].*field : 0;
    }
};

// How a fake task behaves.
enum class FakeMode {
    RunUntilStopped,       // loops until Stop, reporting progress each turn
    EndByTime,             // like RunUntilStopped; ShouldContinue turns false after the collection time
    FailBeforeStart,       // Run returns at once without finishing
    FailAfterDeviceStart,  // marks the device started, then returns without finishing
    Throws,                // Run throws
    NeverStarts,           // stays in TS_NEW until Stop, then ends
    OutOfDisk,             // finishes at once with the out-of-disk flag
};

class FakeTask final : public plrn::CPlrnTask {
public:
    FakeTask(const plrn::TaskConfig& c, FakeMode mode) : CPlrnTask(c), m_mode(mode) {}

    // FailBeforeStart, FailAfterDeviceStart and Throws never call FinishRun. OutOfDisk finishes
    // with the flag at once, and NeverStarts stays in TS_NEW until stopped. The remaining modes
    // run the loop below.
    void Run() override {
        ++runs;
        switch (m_mode) {
            case FakeMode::FailBeforeStart:
                return;
            case FakeMode::FailAfterDeviceStart:
                MarkDeviceStarted();
                return;
            case FakeMode::Throws:
                throw std::runtime_error("fake failure");
            case FakeMode::OutOfDisk:
                m_State = plrn::TS_RUNNING;
                FinishRun(true);
                return;
            case FakeMode::NeverStarts:
                while (!m_stop.load()) std::this_thread::sleep_for(1ms);
                FinishRun();
                return;
            default:
                break;
        }
        m_State = plrn::TS_RUNNING;
        SubscribeTicks();
        MarkDeviceStarted();
        // pushBlock is read once per run, after the device is marked started, so a test must set
        // it before Run.
        if (pushBlock) {
            // The single 8-byte block carries the task in its first byte: task 3 gives 0xA3.
            auto block = std::make_shared<KvtmData>(TaskId(), 8);
            block->data[0] = static_cast<std::uint8_t>(0xA0 + TaskId());
            PushMemoryData(block);
        }
        while (!m_stop.load()) {
            // Progress is reported about every millisecond until Stop or Release sets m_stop.
            ReportProgress(0);
            std::this_thread::sleep_for(1ms);
        }
        UnsubscribeTicks();
        FinishRun();
    }
    void Stop() override {
        ++stops;
        // With ignoreStop set, the call is counted but the run goes on until Release.
        if (!ignoreStop) m_stop = true;
    }
    bool StopDevice() override {
        ++deviceStops;
        return true;
    }
    bool ShouldContinue() override {
        if (m_mode != FakeMode::EndByTime) return true;
        // For EndByTime with a collection time of 1000 ms, the run continues at 1000 ms elapsed
        // and stops at 1001.
        return m_nElapsedMs.load() <= m_nCollectTimeMs.load();
    }
    std::uint64_t GetCollectTimes() override { return 1234; }
    std::string GetFileName() override { return "fake_" + std::to_string(TaskId()) + ".dat"; }

    // Ends a run that is ignoring Stop; stops is not counted.
    void Release() {
        ignoreStop = false;
        m_stop = true;
    }

    // Counts of Run, Stop and StopDevice calls.
    std::atomic<int> runs{0}, stops{0}, deviceStops{0};
    std::atomic<bool> ignoreStop{false};
    bool pushBlock = true;

private:
    FakeMode m_mode;
    std::atomic<bool> m_stop{false};
};

}  // namespace plrn::test
