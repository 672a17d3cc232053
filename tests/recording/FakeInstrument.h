// An in-process stand-in for an instrument's transport: records register
// writes and commands, answers reads from a table, and plays scripted data
// blocks when the instrument is started and stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "PlrnDeviceDriver.h"
#include "PlrnRecords.h"
#include "model/PlrnDevice.h"

namespace plrntest {

// Builds a data block for device that holds the words big-endian, four bytes each; for example,
// {0xEB90B712} gives bytes EB 90 B7 12 and a length of 4.
inline KvtmDataPtr Block(std::initializer_list<std::uint32_t> ws, std::int32_t device = 0) {
    auto b = std::make_shared<KvtmData>(device, static_cast<std::int32_t>(ws.size() * 4));
    std::size_t i = 0;
    for (std::uint32_t w : ws) plrn::regform::PutBE32(b->data.get() + 4 * i++, w);
    return b;
}

// Builds the same block from a vector of words.
inline KvtmDataPtr Block(const std::vector<std::uint32_t>& ws, std::int32_t device = 0) {
    auto b = std::make_shared<KvtmData>(device, static_cast<std::int32_t>(ws.size() * 4));
    for (std::size_t i = 0; i < ws.size(); ++i) plrn::regform::PutBE32(b->data.get() + 4 * i, ws[i]);
    return b;
}

// Concatenates the blocks' bytes in order, which is the content a file recording them should hold.
inline std::vector<std::uint8_t> BytesOf(const std::vector<KvtmDataPtr>& blocks) {
    std::vector<std::uint8_t> out;
    for (const auto& b : blocks) out.insert(out.end(), b->data.get(), b->data.get() + b->length);
    return out;
}

struct RegWrite {
    std::uint32_t form;  // the write form sent (board in byte 1, A0 in byte 2)
    std::uint32_t value;
    bool operator==(const RegWrite& o) const { return form == o.form && value == o.value; }
};

// Plays the instrument behind CPlrnDeviceDriver: every exchange is answered in process, and
// m_mutex guards the logs and the start and stop script state.
class FakeDriver : public plrn::CPlrnDeviceDriver {
public:
    // Blocks queued when a start command arrives; blocks queued when a stop
    // command arrives while streaming (the instrument's last data and its
    // end word). A stop while not streaming is ignored.
    std::vector<KvtmDataPtr> onStart;
    std::vector<KvtmDataPtr> onStop;
    // Per start: blocks of the 2nd, 3rd ... start (resumed segments).
    std::vector<std::vector<KvtmDataPtr>> onLaterStarts;
    // When false, a stop neither plays onStop nor ends streaming, so a later stop that is answered
    // still plays it.
    std::atomic<bool> answerStop{true};
    // Stop commands that reach the instrument but whose send reports failure
    // (a slow instrument acknowledging too late).
    std::atomic<int> lateStopAcks{0};

    void ReceiveProc() override {}
    // Registers are keyed by the whole read word, board and channel bits included. Forms never set
    // in regs read 0, and every read is counted.
    bool _GetReg(const plrn::RegisterRequest& req, std::uint32_t* value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::uint32_t form = plrn::regform::GetBE32(req.readWord);
        ++reads;
        *value = regs.count(form) ? regs[form] : 0;
        return true;
    }
    // Every write succeeds and is only logged; nothing updates regs.
    bool _SetReg(const plrn::RegisterRequest& req) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        writes.push_back({plrn::regform::GetBE32(req.writeWord), req.ValueBE()});
        return true;
    }
    bool _SendCmd(const plrn::RegisterRequest& req) override {
        const std::uint32_t w = plrn::regform::GetBE32(req.WriteBytes());
        std::vector<KvtmDataPtr> play;
        {
            // Only bookkeeping happens under the lock; the chosen blocks are pushed after it is
            // released.
            std::lock_guard<std::mutex> lock(m_mutex);
            commands.push_back(w);
            if (IsStart(w)) {
                // The first start plays onStart, and start n + 1 plays onLaterStarts[n - 1]; for
                // example, the third start plays onLaterStarts[1]. Starts past that list play
                // nothing, but each one still sets streaming.
                play = starts == 0 ? onStart
                                   : (starts - 1 < onLaterStarts.size() ? onLaterStarts[starts - 1]
                                                                        : std::vector<KvtmDataPtr>{});
                ++starts;
                m_streaming = true;
            } else if (IsStop(w) && m_streaming && answerStop.load()) {
                play = onStop;
                m_streaming = false;
            }
        }
        for (auto& b : play) PushBlock(b);
        // The stop has already taken effect and played its blocks; only the result reported to the
        // caller is a failure.
        if (IsStop(w) && lateStopAcks.load() > 0) {
            --lateStopAcks;
            return false;
        }
        return true;
    }
    bool StartRecv(std::int32_t) override {
        m_recving = true;
        return true;
    }
    bool StopRecv() override {
        m_recving = false;
        return true;
    }
    bool IsRecving() override { return m_recving.load(); }
    std::int32_t GetLinkKind() override { return plrn::kLinkUsb; }
    bool IsConnected() override { return true; }

    // Returns a copy taken under the lock, so the caller's list does not change with later
    // commands.
    std::vector<std::uint32_t> Commands() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return commands;
    }
    std::vector<RegWrite> Writes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return writes;
    }

    static bool IsStart(std::uint32_t w) {
        // The mask clears byte 1, the board, so a start sent to any board matches; for example,
        // 0xEB93B712 becomes 0xEB00B712.
        const std::uint32_t id = w & 0xFF00FFFF;
        return id == 0xEB00B712 || id == 0xEB00B713 || id == 0xEB00B110 || id == 0xEB00B111;
    }
    static bool IsStop(std::uint32_t w) {
        const std::uint32_t id = w & 0xFF00FFFF;
        return id == 0xEB00B702 || id == 0xEB00B703 || id == 0xEB00B100 || id == 0xEB00B101;
    }

    std::map<std::uint32_t, std::uint32_t> regs;
    int reads = 0;

private:
    std::mutex m_mutex;
    std::vector<std::uint32_t> commands;
    std::vector<RegWrite> writes;
    std::size_t starts = 0;
    bool m_streaming = false;
    // Atomic because it is set and read without m_mutex.
    std::atomic<bool> m_recving{false};
};

// A connected RQ50X0-family model over the fake transport, with the caches
// the recordings read.
inline std::shared_ptr<plrn::CPlrnDevice> MakeRq(std::shared_ptr<FakeDriver> driver,
                                                 std::int32_t type = 0x5040, const char* name = "RQ5040") {
    auto dev = std::make_shared<plrn::CPlrnDeviceRQ50X0>(0, driver);
    dev->m_nDeviceType = type;
    dev->m_strName = name;
    dev->m_nBoardCount = 1;
    // Type 0x5010 gets 2 slots, 0x5040 gets 4, and every other type gets 8.
    dev->m_nChannelSlots = type == 0x5010 ? 2 : (type == 0x5040 ? 4 : 8);
    dev->m_nSerialNumber = 0x1A2B;
    dev->m_strFirmware[0] = "1a2b3c4d";
    dev->m_nResolution = 16;
    dev->m_TttrChannelMask = 0x5;
    dev->m_IttrChannelMask = 0x5;
    dev->m_StartFreqDiv[0] = 2;
    dev->m_TimeWindowRes[0] = 3;
    dev->m_PulseCycle[0] = 1000;
    dev->m_StartThreshold[0] = 0x0F0;
    dev->m_StopThreshold[0] = 0xF10;
    dev->m_BlockedWindow[0] = 10;
    // Two fields share one value, the second shifted left by 8: 3 | (7 << 8) = 0x703.
    dev->m_StopDelay[0] = 3 | (7 << 8);
    dev->m_StopDelay[1] = 9;
    dev->m_StopDelay[2] = 1 | (500 << 8);
    return dev;
}

template <typename Pred>
bool WaitFor(Pred&& pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // Polls pred every 2 ms; a result of false means the deadline passed while pred was still
    // false.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace plrntest
