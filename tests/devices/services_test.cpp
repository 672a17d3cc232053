// The device manager's per-parameter services over scripted transports:
// refusal values, the exact writes of the all-board setters, reloads, and
// readers racing a republished table.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "FakeDriver.h"
#include "model/PlrnDeviceManager.h"

namespace plrn::test {
namespace {

using Kind = FakeDriver::Kind;

// Options with the Ethernet and USB flags both off, for a manager fed only through InstallDevice.
DeviceManagerOptions Offline() {
    DeviceManagerOptions o;
    o.useEthernet = false;
    o.useUsb = false;
    return o;
}

struct Rig {
    CPlrnDeviceManager mgr{Offline()};
    // Keeps each slot's fake driver so that tests can inspect its log after calls through the
    // manager.
    std::shared_ptr<FakeDriver> f[8];

    // A model of `type` in slot `index`; presentBoards 0 makes it present but
    // not connected (identification fails after the geometry is known).
    std::shared_ptr<FakeDriver> Put(int index, std::int32_t type, std::uint8_t presentBoards = 0xFF) {
        // Installing a device runs its scripted identification. The log is cleared afterwards, so
        // tests see only the exchanges they cause.
        auto drv = std::make_shared<FakeDriver>();
        ScriptInstrument(*drv, type, presentBoards);
        CPlrnDeviceFactory factory;
        mgr.InstallDevice(index, factory.CreateDevice(type, drv, index));
        drv->ClearLog();
        f[index] = drv;
        return drv;
    }
};

// Each service's answer for: index 8, index -1, an empty slot, and a model
// that is present but not connected.
struct RefusalCase {
    const char* name;
    // Every service is widened to int64, so bool and integer answers are compared the same way.
    std::function<std::int64_t(CPlrnDeviceManager&, int)> call;
    std::int64_t outOfRange, missing, notConnected;
};

TEST(Services, RefusalValues) {
    const RefusalCase cases[] = {
        {"IsDeviceConnected", [](auto& m, int i) { return m.IsDeviceConnected(i); }, 0, 0, 0},
        {"GetBoardConn", [](auto& m, int i) { return m.GetBoardConn(i, 0); }, 0, 0, 0},
        {"DeviceType", [](auto& m, int i) { return m.DeviceType(i); }, 0, 0, 0},
        {"GetSerialNumber", [](auto& m, int i) { return m.GetSerialNumber(i); }, 0, 0, 0},
        {"GetBoardCount", [](auto& m, int i) { return m.GetBoardCount(i); }, 0, 0, 0},
        {"SetStartThreshold", [](auto& m, int i) { return m.SetStartThreshold(i, 0, 1); }, 0, 0, 0},
        {"SetStopDelay", [](auto& m, int i) { return m.SetStopDelay(i, 0, 0, 1); }, 0, 0, 0},
        {"GetStopDelay", [](auto& m, int i) { return m.GetStopDelay(i, 0, 0); }, 0, 2000, 2000},
        {"SetStartImpedence", [](auto& m, int i) { return m.SetStartImpedence(i, 1); }, 0, 0, 0},
        {"GetStartImpedence", [](auto& m, int i) { return m.GetStartImpedence(i, 0); }, 3, 3, 3},
        {"GetStopImpedence", [](auto& m, int i) { return m.GetStopImpedence(i, 0, 0); }, 3, 3, 0},
        {"SetStartEdge", [](auto& m, int i) { return m.SetStartEdge(i, 1); }, 0, 0, 0},
        {"GetStartEdge", [](auto& m, int i) { return m.GetStartEdge(i, 0); }, 3, 3, 3},
        {"GetStopEdge", [](auto& m, int i) { return m.GetStopEdge(i, 0, 0); }, 3, 3, 3},
        {"SetStartFreqDiv", [](auto& m, int i) { return m.SetStartFreqDiv(i, 2); }, 0, 0, 0},
        {"SetTimeWindowRes", [](auto& m, int i) { return m.SetTimeWindowRes(i, 2); }, 0, 0, 0},
        {"GetTimeWindowRes", [](auto& m, int i) { return m.GetTimeWindowRes(i, 0); }, 0, 2000, 2000},
        {"SetBlockedWindow", [](auto& m, int i) { return m.SetBlockedWindow(i, 5); }, 0, 0, 0},
        {"GetGateHLWidth", [](auto& m, int i) { return m.GetGateHLWidth(i); }, 0, 0, 0},
        {"SetT1BinSize", [](auto& m, int i) { return m.SetT1BinSize(i, 4); }, 0, 0, 0},
        {"GetT1BinSize", [](auto& m, int i) { return m.GetT1BinSize(i); }, 0, 0, 0x10000},
        {"GetT1T3WindowBack", [](auto& m, int i) { return m.GetT1T3WindowBack(i); }, 0, 0, 0},
        {"SetTttrChannelEnable", [](auto& m, int i) { return m.SetTttrChannelEnable(i, 0, 1); }, 0, 0, 0},
        {"GetStartStopThreshold",
         [](auto& m, int i) {
             // The output pointers are valid, so only the device index decides the answer.
             std::int32_t a = 0, b = 0;
             return m.GetStartStopThreshold(i, 0, 0, &a, &b);
         },
         0, 0, 1},
        {"SaveConfigParam", [](auto& m, int i) { return m.SaveConfigParam(i, 0, 1); }, 0, 0, 1},
    };
    Rig rig;
    // Slot 3 is present but not connected. Slot 5 stays empty and serves as the missing case.
    rig.Put(3, kTypeRQ5040, 0);  // present, not connected
    ASSERT_FALSE(rig.mgr.IsDeviceConnected(3));
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(rig.mgr, 8), c.outOfRange);
        EXPECT_EQ(c.call(rig.mgr, -1), c.outOfRange);
        EXPECT_EQ(c.call(rig.mgr, 5), c.missing);
        EXPECT_EQ(c.call(rig.mgr, 3), c.notConnected);
    }
    // Only the two operations that act on an unconnected model reached it.
    const auto log = rig.f[3]->Log();
    // After every case has run on slot 3, its driver has logged one exchange in all, and that
    // exchange is a command.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, Kind::Command);
    EXPECT_EQ(log[0].word, 0xEB90A0E0u);
}

TEST(Services, AllBoardSettersWriteEveryBoardAndAnswerTheAnd) {
    Rig rig;
    auto f = rig.Put(0, kTypeVN3820);
    // Only board 5's write fails. SetStartFreqDiv still answers false, yet each of the 8 boards
    // receives exactly one write, so the setter does not stop at the first failure.
    f->FailWrite(Word(regid::kStartFreqDiv, 5));
    EXPECT_FALSE(rig.mgr.SetStartFreqDiv(0, 4));
    for (int b = 0; b < 8; ++b)
        EXPECT_EQ(f->Count(Kind::Write, AsWrite(Word(regid::kStartFreqDiv, b))), 1) << b;
    auto d = rig.mgr.GetDevice(0);
    // Board 4's cached value follows its successful write. Board 5's cached value does not,
    // because its write failed.
    EXPECT_EQ(d->GetStartFreqDiv(4), 4);
    EXPECT_NE(d->GetStartFreqDiv(5), 4);
    std::int32_t v = 0;
    EXPECT_TRUE(rig.mgr.GetStartFreqDiv(0, 4, &v));
    EXPECT_EQ(v, 4);

    // Registers the model lacks: success without a write.
    f->ClearLog();
    // On a VN3820 these three setters answer true and leave the driver log empty.
    EXPECT_TRUE(rig.mgr.SetStartThreshold(0, 1, 0xE66));
    EXPECT_TRUE(rig.mgr.SetStartEdge(0, 1));
    EXPECT_TRUE(rig.mgr.SetStartImpedence(0, 1));
    EXPECT_TRUE(f->Log().empty());

    // The blocked window is written to every board and reread.
    auto r = rig.Put(1, kTypeRQ5080);
    // The cached value comes from the read that follows the write.
    EXPECT_TRUE(rig.mgr.SetBlockedWindow(1, 0x1234));
    EXPECT_EQ(r->Count(Kind::Write, AsWrite(Word(regid::kBlockedWindow))), 1);
    EXPECT_EQ(r->Count(Kind::Read, Word(regid::kBlockedWindow)), 1);
    EXPECT_EQ(rig.mgr.GetDevice(1)->GetBlockedWindow(0), 0x1234);
}

TEST(Services, BoardAndChannelOutsideTheInstrumentAreRefusedWithoutAnExchange) {
    Rig rig;
    auto v = rig.Put(0, kTypeVN3820);
    auto q = rig.Put(1, kTypeRQ5040);
    EXPECT_FALSE(rig.mgr.SetStopDelay(0, 7, 16, 1));  // index 72 of a 64-entry cache
    // Channel 8 lies outside the instrument. It gets the same 2000 that GetStopDelay answers for a
    // missing model, and no exchange happens.
    EXPECT_EQ(rig.mgr.GetStopDelay(0, 7, 8), 2000);
    EXPECT_EQ(rig.mgr.GetStopEdge(1, 0, 4), 3);
    EXPECT_FALSE(rig.mgr.SetStartDelay(1, 1, 5));
    EXPECT_FALSE(rig.mgr.SetPulseCycle(1, 2, 5));
    EXPECT_FALSE(rig.mgr.SetTttrChannelEnable(1, 1, 0xF));
    EXPECT_FALSE(rig.mgr.GetBoardConn(1, 1));
    EXPECT_EQ(rig.mgr.GetSyncStatus(0, 8), 0);
    // No refused call reached either driver.
    EXPECT_TRUE(v->Log().empty());
    EXPECT_TRUE(q->Log().empty());
}

TEST(Services, ReloadsAndCachedAnswers) {
    Rig rig;
    auto f = rig.Put(0, kTypeVN48x16);
    // Stop delay: all 16 channels are reloaded, then the entry is picked.
    f->Set(Bank2Word(regid::kBank2StopDelay, 0, 12), 0x80000301);
    EXPECT_EQ(rig.mgr.GetStopDelay(0, 0, 12), static_cast<std::int32_t>(0x80000301));
    // Asking for channel 12 reloads all 16 stop-delay channels, one read each, before the entry is
    // returned.
    EXPECT_EQ(f->Log().size(), 16u);
    // A failed reload answers the failure value, not a stale entry.
    f->FailRead(Word(regid::kStopDelay, 0, 3));
    // A failed read of channel 3 makes the whole reload fail. The answer is then 2000, even though
    // the cache still holds channel 12's earlier value.
    EXPECT_EQ(rig.mgr.GetStopDelay(0, 0, 12), 2000);
    // T1 bin size: the reloaded register on a VN48, 1 on other models.
    f->Set(Word(regid::kT1BinSize), 0x400);
    EXPECT_EQ(rig.mgr.GetT1BinSize(0), 0x400u);
    rig.Put(1, kTypeRQ5010);
    EXPECT_EQ(rig.mgr.GetT1BinSize(1), 1u);
    // On an RQ5010, channel mapping succeeds without any exchange.
    EXPECT_TRUE(rig.mgr.StartChannelMapping(1, 0, 1));  // base: nothing to do
    EXPECT_TRUE(rig.f[1]->Log().empty());
    // Gate: read every time and kept for the cached answer.
    f->Set(Word(regid::kGateDelay), 12);
    // Before the first GetGateDelay the cached answer is 0. After it, the cached answer holds the
    // value just read.
    EXPECT_EQ(rig.mgr.GetGateDelayCached(0), 0);
    EXPECT_EQ(rig.mgr.GetGateDelay(0), 12);
    EXPECT_EQ(rig.mgr.GetGateDelayCached(0), 12);
    // Device type: read fresh; the cached code stays the identified one.
    f->ClearLog();
    EXPECT_EQ(rig.mgr.DeviceType(0), kTypeVN48x16);
    EXPECT_EQ(f->Count(Kind::Read, Word(regid::kModelType)), 1);
    EXPECT_EQ(rig.mgr.CachedDeviceType(0), kTypeVN48x16);
    EXPECT_EQ(rig.mgr.DeviceName(0), "VN48(16x)");
    EXPECT_EQ(rig.mgr.GetFPGAVersion(0, 0), "1.2.3.4");
    // Board 1 answers with an empty string.
    EXPECT_EQ(rig.mgr.GetFPGAVersion(0, 1), "");
}

TEST(Services, BinSizeOnAnEmptySlotSaysSoOnTheConsole) {
    Rig rig;
    rig.Put(0, kTypeVN48x16);
    ::testing::internal::CaptureStdout();
    // The empty slot prints one console line. The out-of-range index and the successful call print
    // nothing, so the captured output holds exactly one line.
    EXPECT_FALSE(rig.mgr.SetT1BinSize(3, 64));
    EXPECT_FALSE(rig.mgr.SetT1BinSize(9, 64));  // out of range: no line
    EXPECT_TRUE(rig.mgr.SetT1BinSize(0, 64));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "SetT1BinLength::SetBinSiz\n");
}

TEST(Services, StopAllDevicesInSlotOrder) {
    Rig rig;
    auto a = rig.Put(0, kTypeRQ5040);
    auto c = rig.Put(2, kTypeVN3820);
    rig.Put(4, kTypeRQ5040, 0);  // not connected: skipped
    // Each connected model receives four words in order and one flush. The first two words differ
    // between the RQ and VN models; the last two are the same.
    rig.mgr.StopAllDevices();
    const std::uint32_t rq[] = {0xEB90B702, 0xEB90B703, 0xEB90B100, 0xEB90B101};
    const std::uint32_t vn[] = {0xEB9FB702, 0xEB9FB703, 0xEB90B100, 0xEB90B101};
    for (auto [f, words] : {std::pair{a, rq}, std::pair{c, vn}}) {
        const auto log = f->Log();
        ASSERT_EQ(log.size(), 4u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(log[i].word, words[i]);
        EXPECT_EQ(f->Flushes(), 1);
    }
    // The unconnected model in slot 4 was skipped entirely.
    EXPECT_TRUE(rig.f[4]->Log().empty());
}

TEST(Services, MasksSetBoardBits) {
    Rig rig;
    rig.Put(0, kTypeVN3820);
    // Setting a nonzero mask on a board sets that board's bit. Each board owns 8 bits of the
    // combined mask, so mask 0xFF on board 3 becomes 0xFF << 24.
    EXPECT_TRUE(rig.mgr.SetT1ChannelEnable(0, 3, 0xFF));
    EXPECT_TRUE(rig.mgr.SetTttrChannelEnable(0, 2, 0x0F));
    EXPECT_TRUE(rig.mgr.SetTttrChannelEnable(0, 1, 0xF0));
    EXPECT_TRUE(rig.mgr.SetIttrChannelEnable(0, 0, 0x01));
    auto d = rig.mgr.GetDevice(0);
    EXPECT_EQ(d->T1BoardEnable(), 1u << 3);
    EXPECT_EQ(d->TttrBoardEnable(), (1u << 2) | (1u << 1));
    // Board 2's 0x0F lands at bits 16..19 (0x0F0000) and board 1's 0xF0 at bits 8..15 (0xF000),
    // which together make 0x0FF000.
    EXPECT_EQ(rig.mgr.GetTttrChannelEnable(0), 0x0FF000u);
    EXPECT_EQ(rig.mgr.GetT1ChannelEnable(0), 0xFFull << 24);
    EXPECT_EQ(rig.mgr.GetIttrChannelEnable(0), 1u);
}

// Readers keep working on snapshots while the table is republished; a model
// object stays alive while a reader holds it.
TEST(ServicesConcurrency, ReadersDuringRepublish) {
    Rig rig;
    rig.Put(0, kTypeVN48x4);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The slot may be empty between republishes, so d can be null. A non-null snapshot
                // must still report 4 channel slots while it is held.
                auto d = rig.mgr.GetDevice(0);
                if (d) {
                    EXPECT_EQ(d->ChannelSlots(), 4u);
                }
                (void)rig.mgr.GetSignalStatus(0, 0, 1);
                (void)rig.mgr.GetTttrChannelEnable(0);
                (void)rig.mgr.GetConnectionMode(0);
                // Readers also write, so setters run against a table that is being replaced.
                rig.mgr.SetTttrChannelEnable(0, 0, 0x3);
                reads.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        auto drv = std::make_shared<FakeDriver>();
        ScriptInstrument(*drv, kTypeVN48x4);
        CPlrnDeviceFactory factory;
        // Every third republish installs nullptr, which empties the slot while readers are
        // running.
        rig.mgr.InstallDevice(0, i % 3 == 0 ? nullptr : factory.CreateDevice(kTypeVN48x4, drv, 0));
    }
    while (reads.load() < 100) std::this_thread::yield();
    stop.store(true);
    for (auto& t : readers) t.join();
}

}  // namespace
}  // namespace plrn::test
