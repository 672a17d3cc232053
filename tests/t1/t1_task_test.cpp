// The T1 task over USB against a scripted instrument: how the bytes of a
// frame reach it (in several reads, after a reply that came late, cut
// short, from an instrument that goes away, with a wrong trailer), and what
// a paused run does while its instrument goes silent. A round is counted
// whole or the run ends with its failure; a paused run keeps asking.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "FakeInstrument.h"
#include "RecordingTaskRun.h"
#include "RecordingTestUtil.h"
#include "T1TestFrames.h"
#include "t1/PlrnT1Task.h"

using namespace plrn;
using namespace plrn::test;
using namespace std::chrono_literals;
using t1test::PairEntries;
using t1test::PairFrame;

namespace {

constexpr std::size_t kFrameBytes = 0x10000 * 4 + 8;
constexpr int kChannels = 2;
constexpr int kRounds = 3;

// An RQ5080 whose board is ready as soon as a round starts, until that
// round's frames have been asked for, and whose frame requests are answered
// on the USB input as `delivery` says; each frame counts its own request
// number into a few bins.
class T1Driver : public FakeDriver {
public:
    // How the bytes of one frame come: split into reads at `cuts` (offsets
    // into the frame), after `lateReplies` replies of earlier reads; `stopAt`
    // (when not 0): only that many bytes come, then reads bring nothing;
    // `goneAt`: as stopAt, and the instrument is no longer connected.
    struct Delivery {
        std::vector<std::size_t> cuts;
        int lateReplies = 0;
        std::size_t stopAt = 0;
        std::size_t goneAt = 0;
        bool wrongTrailer = false;
    };

    // The delivery of frame request `n` (from 0).
    std::function<Delivery(int n)> delivery = [](int) { return Delivery{}; };
    // Called at each round's start (the round target's write), outside the
    // transport's lock.
    std::function<void()> onRoundStart;

    bool IsConnected() override { return m_up.load(); }

    // From now on every exchange goes unanswered; the third one in a row
    // marks the instrument as no longer answering.
    void Silence() { m_silent.store(true); }

    // The first identity read after this many frames goes unanswered
    // (negative: none).
    std::atomic<int> missIdentityAfter{-1};

    bool _GetReg(const RegisterRequest& req, std::uint32_t* value) override {
        if (!NoteExchange()) return false;
        if (regform::GetBE32(req.readWord) == Word(regid::kBoardIdentity) && missIdentityAfter.load() >= 0) {
            std::lock_guard<std::mutex> lk(m_readMutex);
            if (static_cast<int>(m_frames.size()) >= missIdentityAfter.load()) {
                missIdentityAfter.store(-1);
                return false;
            }
        }
        return FakeDriver::_GetReg(req, value);
    }
    bool _SetReg(const RegisterRequest& req) override {
        if (regform::GetBE32(req.readWord) == Word(regid::kT1StartParam) && onRoundStart) onRoundStart();
        if (!NoteExchange()) return false;
        return FakeDriver::_SetReg(req);
    }
    bool _SendCmd(const RegisterRequest& req) override {
        if (!NoteExchange()) return false;
        const std::uint32_t w = regform::GetBE32(req.WriteBytes());
        if (w == AsWrite(Word(regid::kT1Start))) {
            // A round: ready until its frames have been asked for.
            m_unread.store(kChannels);
            Set(Word(regid::kT1Ready), 0xFF);
        }
        if ((w & 0xFFF0FF0Fu) == 0xEB90BA00u) {
            Answer(static_cast<int>((w >> 4) & 0xF));
            if (m_unread.fetch_sub(1) == 1) Set(Word(regid::kT1Ready), 0);
        }
        return FakeDriver::_SendCmd(req);
    }

    bool ReadData(std::uint8_t* buffer, std::uint32_t* length) override {
        std::lock_guard<std::mutex> lk(m_readMutex);
        if (m_reads.empty() || m_reads.front().empty()) {
            if (!m_reads.empty()) m_reads.pop_front();
            *length = 0;
            return false;  // nothing came within the read's bound
        }
        std::vector<std::uint8_t>& next = m_reads.front();
        const std::size_t n = std::min<std::size_t>(*length, next.size());
        std::copy(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n), buffer);
        next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n));
        if (next.empty()) m_reads.pop_front();
        *length = static_cast<std::uint32_t>(n);
        if (m_reads.empty() && m_goneAfter) m_up.store(false);
        return true;
    }

    // The frames answered, in order.
    std::vector<std::vector<std::uint8_t>> Frames() {
        std::lock_guard<std::mutex> lk(m_readMutex);
        return m_frames;
    }

private:
    // False when the exchange goes unanswered.
    bool NoteExchange() {
        if (!m_silent.load()) return true;
        if (++m_unanswered >= 3) m_up.store(false);
        return false;
    }

    void Answer(int channel) {
        std::lock_guard<std::mutex> lk(m_readMutex);
        const int n = static_cast<int>(m_frames.size());
        PairEntries entries;
        for (std::uint32_t k = 0; k < 5; ++k)
            entries[k * 9000 + static_cast<std::uint32_t>(n)] = {static_cast<std::uint16_t>(n + 1 + k),
                                                                 static_cast<std::uint16_t>(100 * k + n)};
        std::vector<std::uint8_t> frame = PairFrame(0, channel, entries);
        const Delivery d = delivery(n);
        if (d.wrongTrailer) frame[frame.size() - 1] ^= 0xFF;
        m_frames.push_back(frame);
        for (int r = 0; r < d.lateReplies; ++r)
            m_reads.push_back({0xEB, 0x90, 0xB0, 0x81, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(r)});
        const std::size_t end = d.goneAt != 0 ? d.goneAt : d.stopAt != 0 ? d.stopAt : frame.size();
        std::size_t from = 0;
        for (std::size_t cut : d.cuts) {
            if (cut <= from || cut >= end) continue;
            m_reads.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(from),
                                 frame.begin() + static_cast<std::ptrdiff_t>(cut));
            from = cut;
        }
        m_reads.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(from),
                             frame.begin() + static_cast<std::ptrdiff_t>(end));
        if (d.stopAt != 0) m_reads.emplace_back();  // a read that brings nothing
        m_goneAfter = d.goneAt != 0;
    }

    std::atomic<int> m_unread{0};  // frames of the round started not yet asked for
    std::atomic<bool> m_up{true};
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_unanswered{0};
    std::mutex m_readMutex;
    std::deque<std::vector<std::uint8_t>> m_reads;
    std::vector<std::vector<std::uint8_t>> m_frames;
    bool m_goneAfter = false;
};

std::shared_ptr<CPlrnDevice> MakeT1Instrument(const std::shared_ptr<T1Driver>& driver) {
    auto device = MakeRq(driver, 0x5080);
    EXPECT_TRUE(device->WriteT1Interval(50));
    device->EnableT1(0, (1u << kChannels) - 1);
    driver->ClearLog();
    return device;
}

TaskConfig T1Config(const std::string& dir) {
    TaskConfig c = Config(dir, 1);
    c.collectTimeMs = 50 * kRounds;
    c.maxBarValue = 4000000000u;
    return c;
}

// The histogram channel `channel` gets from `frames` (pair layout).
std::vector<std::uint64_t> SumOf(const std::vector<std::vector<std::uint8_t>>& frames, int channel) {
    std::vector<std::uint64_t> h(0x10000, 0);
    for (const auto& f : frames) {
        if (f[3] != 16 * channel) continue;
        for (std::size_t i = 0; i < 0x10000; ++i) {
            const std::uint8_t* e = f.data() + 4 + 4 * i;
            h[(std::uint32_t(e[2]) << 8) | e[3]] += (std::uint32_t(e[0]) << 8) | e[1];
        }
    }
    return h;
}

struct FrameCase {
    const char* name;
    T1Driver::Delivery second;  // of the fourth frame (round 1, channel 1)
    RunEnd end;
    int rounds;
    const char* logLine;        // null: none asked for
    bool missIdentity = false;  // round 1's board does not answer its first identity read
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

const FrameCase kFrameCases[] = {
    {"InSeveralReads", {.cuts = {3, 1000, 131075, kFrameBytes - 2}}, RunEnd::Condition, kRounds, nullptr},
    {"AfterLateReplies",
     {.cuts = {4096}, .lateReplies = 2},
     RunEnd::Condition,
     kRounds,
     "T1 frame of board 0 channel 1: 16 bytes of late replies before it dropped"},
    {"RestNeverComes",
     {.cuts = {1000}, .stopAt = 131072},
     RunEnd::TransferFailed,
     1,
     "T1 frame of board 0 channel 1 not read whole (131072 of 262152 bytes); run ended"},
    {"InstrumentGoneMidFrame",
     {.cuts = {}, .goneAt = 4096},
     RunEnd::InstrumentLost,
     1,
     "T1 frame of board 0 channel 1 not read whole (4096 of 262152 bytes); run ended"},
    {"WrongTrailer",
     {.cuts = {1000}, .wrongTrailer = true},
     RunEnd::TransferFailed,
     1,
     "T1 frame of board 0 channel 1 refused; run ended"},
    // The round starts again.
    {"IdentityNotAnswered", {}, RunEnd::Condition, kRounds, nullptr, true},
};

class T1TaskFrames : public ::testing::TestWithParam<FrameCase> {};

// Every frame before the disturbed one is taken; the disturbed one is
// taken whole or ends the run (its round is not counted); nothing after.
TEST_P(T1TaskFrames, RoundIsCountedWholeOrTheRunFails) {
    const FrameCase& c = GetParam();
    TempDir dir;
    auto driver = std::make_shared<T1Driver>();
    constexpr int kDisturbed = kChannels + 1;
    driver->delivery = [&c](int n) { return n == kDisturbed ? c.second : T1Driver::Delivery{}; };
    if (c.missIdentity) driver->missIdentityAfter.store(kChannels);
    auto task = std::make_shared<CPlrnT1Task>(T1Config(dir.path()), MakeT1Instrument(driver));
    Runner run(task);
    ASSERT_TRUE(WaitFor([&] { return task->State() == TS_FINISHED; }, 20s));
    run.Join();

    EXPECT_EQ(task->EndReason().reason, c.end);
    EXPECT_EQ(task->GetT1Status().rounds, c.rounds);
    const auto answered = driver->Frames();
    const bool whole = c.end == RunEnd::Condition;
    ASSERT_EQ(answered.size(), whole ? static_cast<std::size_t>(kChannels * kRounds) : kDisturbed + 1u);
    // What was taken: every frame, or those before the disturbed one.
    const std::vector<std::vector<std::uint8_t>> taken(
        answered.begin(), answered.begin() + (whole ? answered.size() : kDisturbed));
    std::vector<std::uint64_t> h(0x10000);
    for (int ch = 0; ch < kChannels; ++ch) {
        ASSERT_TRUE(task->CopyHistogram(0, ch, h.data()));
        EXPECT_TRUE(h == SumOf(taken, ch)) << "channel " << ch;
    }
    std::vector<std::uint8_t> file;
    for (const auto& f : taken) file.insert(file.end(), f.begin(), f.end());
    EXPECT_TRUE(ReadFileBytes(dir.path() + "/" + OnlyFile(dir.path())) == file);
    if (c.logLine != nullptr) {
        EXPECT_NE(ReadFileText("log.txt").find(c.logLine), std::string::npos);
    }
    // What is left of a refused frame is not read as the next reply.
    EXPECT_EQ(driver->Flushes(),
              c.logLine != nullptr && std::string(c.logLine).find("refused") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, T1TaskFrames, ::testing::ValuesIn(kFrameCases),
                         [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// A run paused after its first round asks its instrument meanwhile (reads
// of the ready register, no round started): one that goes silent ends it
// as lost; one that keeps answering lets it resume and finish its rounds.
TEST(T1Task, PausedRunWatchesItsInstrument) {
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "answering");
        TempDir dir;
        auto driver = std::make_shared<T1Driver>();
        std::atomic<int> starts{0};
        std::atomic<bool> paused{false};
        // The first round waits for the pause, so the loop pauses after it.
        driver->onRoundStart = [&] {
            if (starts.fetch_add(1) == 0) WaitFor([&] { return paused.load(); }, 20s);
        };
        auto task = std::make_shared<CPlrnT1Task>(T1Config(dir.path()), MakeT1Instrument(driver));
        Runner run(task);
        ASSERT_TRUE(WaitFor([&] { return starts.load() == 1; }, 20s));
        ASSERT_TRUE(task->Pause());
        paused.store(true);
        // Ready reads after the first round's frames, none of them a round's.
        const std::uint32_t ready = Word(regid::kT1Ready);
        auto readsWhilePaused = [&] {
            const auto log = driver->Log();
            int reads = 0;
            for (auto it = log.rbegin(); it != log.rend() && it->kind != T1Driver::Kind::Command; ++it)
                reads += it->kind == T1Driver::Kind::Read && it->word == ready ? 1 : 0;
            return reads;
        };
        const bool asked = WaitFor([&] { return readsWhilePaused() >= 3; }, 20s);
        EXPECT_TRUE(asked) << "the paused run did not ask its instrument";
        EXPECT_EQ(starts.load(), 1);
        if (silent) {
            driver->Silence();
        } else {
            ASSERT_TRUE(task->Resume());
        }
        const bool ended = WaitFor([&] { return task->State() == TS_FINISHED; }, 20s);
        if (!ended) task->Stop();
        run.Join();
        ASSERT_TRUE(ended);
        EXPECT_EQ(task->EndReason().reason, silent ? RunEnd::InstrumentLost : RunEnd::Condition);
        EXPECT_EQ(task->GetT1Status().rounds, silent ? 1 : kRounds);
    }
}

}  // namespace
