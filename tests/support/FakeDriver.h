// A scripted instrument transport for tests of the model objects, the
// parameter services and the recordings: a register file keyed by the 4-byte
// read form, a log of every exchange, failures on chosen words, and data
// blocks played when the instrument is started and stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "PlrnDeviceDriver.h"
#include "PlrnModels.h"
#include "PlrnRecords.h"
#include "PlrnRegisters.h"

namespace plrn::test {

// The read form of (id, board, channel) as one big-endian number.
inline std::uint32_t Word(RegisterId id, int board = 0, int channel = 0) {
    std::uint8_t w[4];
    regform::ReadForm(w, id, board, channel);
    return regform::GetBE32(w);
}
inline std::uint32_t Bank2Word(RegisterId id, int board, int channel) {
    std::uint8_t w[4];
    regform::ReadFormBank2(w, id, board, channel);
    return regform::GetBE32(w);
}
// The write form (byte 2 = 0xA0) of a read word.
inline std::uint32_t AsWrite(std::uint32_t readWord) { return (readWord & 0xFFFF00FFu) | 0x0000A000u; }

// A stream block of big-endian words.
inline KvtmDataPtr Block(const std::vector<std::uint32_t>& ws, std::int32_t device = 0) {
    auto b = std::make_shared<KvtmData>(device, static_cast<std::int32_t>(ws.size() * 4));
    for (std::size_t i = 0; i < ws.size(); ++i) regform::PutBE32(b->data.get() + 4 * i, ws[i]);
    return b;
}
inline KvtmDataPtr Block(std::initializer_list<std::uint32_t> ws, std::int32_t device = 0) {
    return Block(std::vector<std::uint32_t>(ws), device);
}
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

class FakeDriver : public CPlrnDeviceDriver {
public:
    enum class Kind { Read, Write, Command };
    struct Op {
        Kind kind;
        std::uint32_t word;   // read form, write form or command form as sent
        std::uint32_t value;  // written value (writes, 8-byte commands)
        int length;           // bytes of the command
    };

    explicit FakeDriver(bool connected = true) : m_connected(connected) {}

    // ---- the stream ----------------------------------------------------------
    // Blocks queued when a start command arrives; blocks queued when a stop
    // command arrives while streaming (the instrument's last data and its
    // end word). A stop while not streaming is ignored.
    std::vector<KvtmDataPtr> onStart;
    std::vector<KvtmDataPtr> onStop;
    // Per start: blocks of the 2nd, 3rd ... start (resumed segments).
    std::vector<std::vector<KvtmDataPtr>> onLaterStarts;
    std::atomic<bool> answerStop{true};
    // Stop commands that reach the instrument but whose send reports failure
    // (a slow instrument acknowledging too late).
    std::atomic<int> lateStopAcks{0};
    // Called when the receive side is stopped, before it reports so (set
    // before the run starts).
    std::function<void()> onStopRecv;

    bool _GetReg(const RegisterRequest& req, std::uint32_t* value) override {
        std::lock_guard<std::mutex> lk(m_mu);
        const std::uint32_t w = regform::GetBE32(req.readWord);
        m_log.push_back({Kind::Read, w, 0, 4});
        if (m_failAll || m_failRead.count(w)) return false;
        auto it = m_regs.find(w);
        *value = it == m_regs.end() ? 0 : it->second;
        return true;
    }
    bool _SetReg(const RegisterRequest& req) override {
        std::lock_guard<std::mutex> lk(m_mu);
        const std::uint32_t w = regform::GetBE32(req.writeWord);
        const std::uint32_t r = regform::GetBE32(req.readWord);
        m_log.push_back({Kind::Write, w, req.ValueBE(), req.writeLen});
        if (m_failAll || m_failWrite.count(r)) return false;
        m_regs[r] = req.ValueBE();
        return true;
    }
    bool _SendCmd(const RegisterRequest& req) override {
        const std::uint32_t w = regform::GetBE32(req.writeWord);
        std::vector<KvtmDataPtr> play;
        {
            std::lock_guard<std::mutex> lk(m_mu);
            m_log.push_back({Kind::Command, w, req.writeLen == 8 ? req.ValueBE() : 0, req.writeLen});
            if (m_failAll) return false;
            if (IsStart(w)) {
                play = m_nStarts == 0 ? onStart
                                      : (m_nStarts - 1 < onLaterStarts.size() ? onLaterStarts[m_nStarts - 1]
                                                                              : std::vector<KvtmDataPtr>{});
                ++m_nStarts;
                m_bStreaming = true;
            } else if (IsStop(w) && m_bStreaming && answerStop.load()) {
                play = onStop;
                m_bStreaming = false;
            }
        }
        for (auto& b : play) PushBlock(b);
        if (IsStop(w) && lateStopAcks.load() > 0) {
            --lateStopAcks;
            return false;
        }
        return true;
    }
    void ReceiveProc() override {}
    bool StartRecv(std::int32_t) override {
        m_bRecving = true;
        return true;
    }
    bool StopRecv() override {
        if (onStopRecv) onStopRecv();
        m_bRecving = false;
        return true;
    }
    bool IsRecving() override { return m_bRecving.load(); }
    std::int32_t GetLinkKind() override { return kLinkUsb; }
    bool IsConnected() override { return m_connected; }
    bool FlushInput() override {
        std::lock_guard<std::mutex> lk(m_mu);
        ++m_flushes;
        return true;
    }

    // ---- scripting -----------------------------------------------------------
    void Set(std::uint32_t word, std::uint32_t value) {
        std::lock_guard<std::mutex> lk(m_mu);
        m_regs[word] = value;
    }
    std::uint32_t Get(std::uint32_t word) {
        std::lock_guard<std::mutex> lk(m_mu);
        auto it = m_regs.find(word);
        return it == m_regs.end() ? 0 : it->second;
    }
    void FailRead(std::uint32_t word) {
        std::lock_guard<std::mutex> lk(m_mu);
        m_failRead.insert(word);
    }
    void FailWrite(std::uint32_t readWord) {
        std::lock_guard<std::mutex> lk(m_mu);
        m_failWrite.insert(readWord);
    }
    void FailAll(bool on) {
        std::lock_guard<std::mutex> lk(m_mu);
        m_failAll = on;
    }

    // ---- what happened -------------------------------------------------------
    std::vector<Op> Log() {
        std::lock_guard<std::mutex> lk(m_mu);
        return m_log;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> lk(m_mu);
        m_log.clear();
    }
    int Flushes() {
        std::lock_guard<std::mutex> lk(m_mu);
        return m_flushes;
    }
    // Ops of one kind with this word.
    int Count(Kind kind, std::uint32_t word) {
        std::lock_guard<std::mutex> lk(m_mu);
        int n = 0;
        for (const Op& op : m_log) n += (op.kind == kind && op.word == word) ? 1 : 0;
        return n;
    }
    int Reads() {
        std::lock_guard<std::mutex> lk(m_mu);
        int n = 0;
        for (const Op& op : m_log) n += op.kind == Kind::Read ? 1 : 0;
        return n;
    }
    std::vector<RegWrite> Writes() {
        std::lock_guard<std::mutex> lk(m_mu);
        std::vector<RegWrite> out;
        for (const Op& op : m_log)
            if (op.kind == Kind::Write) out.push_back({op.word, op.value});
        return out;
    }
    std::vector<std::uint32_t> Commands() {
        std::lock_guard<std::mutex> lk(m_mu);
        std::vector<std::uint32_t> out;
        for (const Op& op : m_log)
            if (op.kind == Kind::Command) out.push_back(op.word);
        return out;
    }

    static bool IsStart(std::uint32_t w) {
        const std::uint32_t id = w & 0xFF00FFFF;
        return id == 0xEB00B712 || id == 0xEB00B713 || id == 0xEB00B110 || id == 0xEB00B111;
    }
    static bool IsStop(std::uint32_t w) {
        const std::uint32_t id = w & 0xFF00FFFF;
        return id == 0xEB00B702 || id == 0xEB00B703 || id == 0xEB00B100 || id == 0xEB00B101;
    }

private:
    std::mutex m_mu;
    const bool m_connected;
    bool m_failAll = false;
    int m_flushes = 0;
    std::map<std::uint32_t, std::uint32_t> m_regs;
    std::set<std::uint32_t> m_failRead;
    std::set<std::uint32_t> m_failWrite;
    std::vector<Op> m_log;
    std::size_t m_nStarts = 0;
    bool m_bStreaming = false;
    std::atomic<bool> m_bRecving{false};
};

// A distinct value per logical register, board and channel, so that a cache
// filled through a wrong register form shows it.
inline std::uint32_t Tag(RegisterId id, int board, int channel) {
    return ((id & 0xFFu) << 16) | (std::uint32_t(board) << 8) | std::uint32_t(channel) | 0x01000000u;
}

// Scripts an instrument of a type code: type, identity on the present
// boards, serial, part number, resolution code, firmware words, and tagged
// per-board and per-channel registers in each model's own register form.
inline void ScriptInstrument(FakeDriver& f, std::int32_t type, std::uint8_t presentBoards = 0xFF,
                             std::uint32_t resolutionCode = 3) {
    const ModelTraits& g = ModelOf(type);
    f.Set(Word(regid::kModelType), static_cast<std::uint32_t>(type));
    f.Set(Word(regid::kSerialNumber), 0x00C0FFEE);
    f.Set(Word(regid::kPartNumber), 0x00000301);
    f.Set(Word(regid::kResolutionCode), resolutionCode);
    f.Set(Word(regid::kFirmwareFB), 0x1234);
    f.Set(Word(regid::kFirmwareFF), 0x2A);
    f.Set(Word(regid::kFirmwareFE), 0x0B0C);
    for (int b = 0; b < g.boards; ++b) {
        if ((presentBoards >> b) & 1) f.Set(Word(regid::kBoardIdentity, b), kBoardIdentityValue);
        for (RegisterId id :
             {regid::kStartFreqDiv, regid::kTimeWindowRes, regid::kBlockedWindow, regid::kStartThreshold,
              regid::kStartImpedance, regid::kStartEdge, regid::kSyncStatus, regid::kStartDelay})
            f.Set(Word(id, b), Tag(id, b, 0));
    }
    const RegisterId banked[][2] = {{regid::kStopThreshold, regid::kBank2StopThreshold},
                                    {regid::kStopDelay, regid::kBank2StopDelay},
                                    {regid::kStopImpedance, regid::kBank2StopImpedance},
                                    {regid::kStopEdge, regid::kBank2StopEdge},
                                    {regid::kSignalStatus, regid::kBank2SignalStatus}};
    for (int i = 0; i < g.channels; ++i) {
        const int b = i / g.slots;
        const int c = i % g.slots;
        for (const auto& pair : banked) {
            if (g.secondBank && c >= 8)
                f.Set(Bank2Word(pair[1], b, c), Tag(pair[0], b, c));
            else
                f.Set(Word(pair[0], b, c), Tag(pair[0], b, c));
        }
    }
}

template <typename Pred>
bool WaitFor(Pred&& pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace plrn::test
