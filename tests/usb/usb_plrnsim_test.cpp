// The USB transport against plrnsim's USB face, reached through the process's
// backend: the emulator backend that PLRN_USB_EMULATOR selects, and libusb on
// the bridge's kernel bus. The request bytes the emulator logs, failed steps
// injected through its standard input, a 64 MiB stream compared with what the
// emulator sent (its count and check value), unplugging mid-stream, and
// hot-plug.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "PlrnDeviceDriverUSB.h"
#include "PlrnUsbHotplug.h"
#include "PlrnUsbScan.h"
#include "SimProcess.h"
#include "SimStreamHash.h"
#include "UsbPath.h"
#include "UsbTestSupport.h"
#include "usb/PlrnUsb.h"

namespace plrn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kEnd[4] = {0xEE, 0xEE, 0xDD, 0xDD};

// The long stream; a quarter of it under ThreadSanitizer, which is many
// times slower (the run is about the races, not the volume).
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kLongStream = 16u << 20;
#else
constexpr std::size_t kLongStream = 64u << 20;
#endif

// plrnsim on its USB face, reached through the USB path in m_path.
class UsbPlrnsimFixture : public UsbTestDir {
protected:
    void StartSim(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--usb",         m_socket,
                                         "--model",       "VN48-4,serial=5A01",
                                         "--log",         (m_dir / "sim.log").string(),
                                         "--stream-hash", (m_dir / "stream.check").string(),
                                         "--stream-rate", "max",
                                         "--seed",        "7"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(m_sim.Start(args, &error)) << error;
        bool skip = false;
        ASSERT_TRUE(m_rig.Start(m_path, m_socket, &skip, &error)) << error;
        m_rig.SelectForProcess();
        m_backend = usb::GetBackend();
        ASSERT_NE(m_backend, nullptr);
        ASSERT_STREQ(m_backend->Name(), m_rig.Libusb() ? "libusb" : "emulator");
        auto list = m_backend->ListInstruments();
        ASSERT_EQ(list.size(), 1u);
        m_dev = m_backend->Open(list[0]);
        ASSERT_NE(m_dev, nullptr);
    }
    void TearDown() override {
        m_dev.reset();
        m_backend.reset();
        m_sim.Stop();
        m_rig.Stop();
        ::unsetenv("PLRN_USB_EMULATOR");
        UsbTestDir::TearDown();
    }
    // Writes a control line and waits for its answer.
    std::string Control(const std::string& line) {
        EXPECT_TRUE(m_sim.WriteLine(line));
        std::string reply;
        EXPECT_TRUE(m_sim.ReadLine(&reply));
        return reply;
    }
    // The emulator's request log, without the lines of other links.
    std::vector<std::string> SimRequests() {
        std::vector<std::string> out;
        for (const auto& l : test::ReadLines((m_dir / "sim.log").string()))
            if (l.rfind("usb ", 0) == 0) out.push_back(l);
        return out;
    }
    static bool ReceiveUntil(CPlrnDeviceDriver& t, Bytes* all, std::vector<KvtmDataPtr>* blocks,
                             const std::function<bool()>& done) {
        return WaitFor(
            [&] {
                KvtmDataPtr b;
                // A bounded bite: the producer may be faster than this loop.
                for (int i = 0; i < 256 && t.PopBlock(b); ++i) {
                    all->insert(all->end(), b->data.get(), b->data.get() + b->length);
                    if (blocks) blocks->push_back(b);
                }
                return done();
            },
            std::chrono::seconds(200));
    }
    static bool EndsWithEndWord(const Bytes& all) {
        return all.size() >= 4 && std::equal(all.end() - 4, all.end(), kEnd);
    }

    test::UsbPath m_path = test::UsbPath::Emulator;
    test::SimProcess m_sim;
    test::UsbPathRig m_rig;
    std::shared_ptr<usb::Backend> m_backend;
    std::shared_ptr<usb::Device> m_dev;
};

// Over each USB path.
class UsbWithPlrnsim : public UsbPlrnsimFixture, public ::testing::WithParamInterface<test::UsbPath> {
protected:
    void SetUp() override {
        UsbTestDir::SetUp();
        m_path = GetParam();
        PLRN_SKIP_UNLESS_USB_PATH_RUNS(m_path);
    }
};

INSTANTIATE_TEST_SUITE_P(Backends, UsbWithPlrnsim, PLRN_USB_PATHS);

TEST_P(UsbWithPlrnsim, EmulatorSeesTheExactRequestBytes) {
    StartSim();
    CPlrnDeviceDriverUSB t(0, m_dev, true);
    std::uint32_t serial = 0, value = 0;
    EXPECT_TRUE(t.GetReg(0xEB90B0F4, &serial, 0, 0));
    EXPECT_EQ(serial, 0x5A01u);
    EXPECT_TRUE(t.SetReg(0xEB90B089, 300, 0, 1));
    EXPECT_TRUE(t.GetReg(0xEB90B089, &value, 0, 1));
    EXPECT_EQ(value, 300u);
    EXPECT_TRUE(t.SetRegBank2(0xEB90B006, 1, 0, 9));
    EXPECT_TRUE(t.SendCmd(0xEB90B702, 0, 0));  // a stop while nothing streams is ignored
    // Discovery's raw exchanges on the same shared handle.
    std::vector<std::shared_ptr<usb::Device>> list;
    RefreshUsbDeviceList(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], m_dev);
    std::uint32_t type = 0;
    EXPECT_TRUE(UsbRawRead(*m_dev, 0xEB90B0F0, &type, 0));
    EXPECT_EQ(type, 4u);
    EXPECT_TRUE(DrainUsbInput(list));

    const std::vector<std::string> expected = {
        "usb 00005A01 EB 90 B0 F4",
        "usb 00005A01 EB 90 A0 99 00 00 01 2C",
        "usb 00005A01 EB 90 B0 99",
        "usb 00005A01 EB 90 B0 99",
        "usb 00005A01 EB 90 A0 16 00 00 00 01",
        "usb 00005A01 EB 90 B0 16",
        "usb 00005A01 EB 90 B7 02",
        "usb 00005A01 EB 90 B0 F0",
    };
    EXPECT_TRUE(WaitFor([&] { return SimRequests().size() >= expected.size(); }));
    EXPECT_EQ(SimRequests(), expected);
    EXPECT_TRUE(LogLines().empty());
}

TEST_P(UsbWithPlrnsim, InjectedFailuresWriteTheirNumberedLines) {
    StartSim({"--fault", "wrong-value,word=EB90B08E,count=1", "--fault", "drop-reply,word=EB90B0F3,count=1"});
    CPlrnDeviceDriverUSB t(0, m_dev, true);
    // Each line: its numbered text, the device, what happened.
    const std::string G = "_GetReg ", S = "CPlrnDeviceDriverUSB::_SetReg ", of0 = ": USB device 0: ";
    struct Case {
        const char* name;
        std::string control;  // a usb-fault line, or empty
        std::function<bool()> op;
        std::vector<std::string> log;
    };
    std::uint32_t v = 0;
    const Case cases[] = {
        {"read request fails",
         "usb-fault 5A01 out-fail,count=1",
         [&] { return t.GetReg(0xEB90B0F4, &v, 0, 0); },
         {G + "111111" + of0 + "the read request was not sent (error)"}},
        {"write fails twice",
         "usb-fault 5A01 out-fail,count=2",
         [&] { return t.SetReg(0xEB90B089, 9, 0, 0); },
         {S + "111111" + of0 + "the write was not sent in two attempts (error)"}},
        {"read-back short",
         "usb-fault 5A01 out-short,skip=1,count=1",
         [&] { return t.SetReg(0xEB90B089, 9, 0, 0); },
         {S + "444444" + of0 + "the read-back request went out short"}},
        {"read-back reply stalls",
         "usb-fault 5A01 stall,count=1",
         [&] { return t.SetReg(0xEB90B089, 9, 0, 0); },
         {"Receive line 336" + of0 + "the reply read failed (stall)",
          S + "555555" + of0 + "no complete reply to the read-back (stall)"}},
        {"instrument answers another value",
         "",
         [&] { return t.SetReg(0xEB90B08E, 1, 0, 0); },
         {S + "888888" + of0 + "the value read back differs from the one written"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_dir / "log.txt");
        if (!c.control.empty()) {
            EXPECT_EQ(Control(c.control), "usb-fault added");
        }
        EXPECT_FALSE(c.op());
        EXPECT_EQ(LogLines(), c.log);
        m_dev->Reset(usb::Endpoint::BulkIn);  // a stalled endpoint is cleared as the receive loop does
        t.FlushInput();
    }
    // With the faults used up the same exchanges succeed.
    std::filesystem::remove(m_dir / "log.txt");
    EXPECT_TRUE(t.SetReg(0xEB90B089, 9, 0, 0));
    EXPECT_TRUE(t.GetReg(0xEB90B0F4, &v, 0, 0));
    // An instrument that never answers a request is waited for within the
    // bound of silence and then counts as no longer answering: one line
    // says so, no numbered line follows.
    CPlrnDeviceDriverUSB silent(0, m_dev, true);
    silent.SetSilenceBound(500);
    EXPECT_FALSE(silent.GetReg(0xEB90B0F3, &v, 0, 0));
    EXPECT_TRUE(silent.IsFailed());
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("USB device 0 stopped answering (asked, for ", 0), 0u) << lines[0];
}

// One reply that does not arrive (the IN transfer fails) must not leave
// every later exchange reading the reply of the one before: within a few
// exchanges the transport is back in step, with no flush from outside. A
// reply that comes after the endpoint time-out is read on for: it is the
// exchange's own.
struct LostReply {
    const char* name;
    std::vector<std::string> simArgs;
    std::string control;  // a usb-fault line, or empty
    bool firstAnswered;
};
void PrintTo(const LostReply& c, std::ostream* os) { *os << c.name; }
// Over the emulator backend.
class UsbLostReply : public UsbPlrnsimFixture, public ::testing::WithParamInterface<LostReply> {};

TEST_P(UsbLostReply, ExchangesComeBackInStep) {
    StartSim(GetParam().simArgs);
    CPlrnDeviceDriverUSB t(0, m_dev, true);
    if (!GetParam().control.empty()) {
        EXPECT_EQ(Control(GetParam().control), "usb-fault added");
    }
    std::uint32_t v = 0;
    EXPECT_EQ(t.GetReg(0xEB90B0F4, &v, 0, 0), GetParam().firstAnswered);
    EXPECT_EQ(v, GetParam().firstAnswered ? 0x5A01u : 0u);
    // The instrument answers again: soon two reads of different registers
    // in a row get their own replies...
    std::uint32_t serial = 0;
    EXPECT_TRUE(WaitFor([&] {
        return t.GetReg(0xEB90B0F0, &v, 0, 0) && v == 4u && t.GetReg(0xEB90B0F4, &serial, 0, 0) &&
               serial == 0x5A01u;
    }));
    // ...and from then on every exchange gets its own reply.
    for (std::uint32_t i = 0; i < 4; ++i) {
        std::uint32_t type = 0, back = 0;
        EXPECT_TRUE(t.GetReg(0xEB90B0F4, &serial, 0, 0));
        EXPECT_EQ(serial, 0x5A01u);
        EXPECT_TRUE(t.SetReg(0xEB90B089, 100 + i, 0, 0));
        EXPECT_TRUE(t.GetReg(0xEB90B089, &back, 0, 0));
        EXPECT_EQ(back, 100 + i);
        EXPECT_TRUE(t.GetReg(0xEB90B0F0, &type, 0, 0));
        EXPECT_EQ(type, 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbLostReply,
    ::testing::Values(
        LostReply{"InFail", {}, "usb-fault 5A01 in-fail,count=1", false},
        LostReply{"LateReply", {"--fault", "late-reply,word=EB90B0F4,count=1,delay-ms=400"}, "", true}),
    [](const ::testing::TestParamInfo<LostReply>& info) { return std::string(info.param.name); });

TEST_P(UsbWithPlrnsim, A64MiBStreamArrivesCompleteAndInOrder) {
    StartSim();
    CPlrnDeviceDriverUSB t(0, m_dev, true);
    ASSERT_TRUE(t.StartRecv(2));
    ASSERT_TRUE(t.SendCmd(0xEB90B712, 0, 0));
    Bytes all;
    all.reserve(80u << 20);
    std::vector<KvtmDataPtr> blocks;
    ASSERT_TRUE(ReceiveUntil(t, &all, nullptr, [&] { return all.size() >= kLongStream; }));
    ASSERT_TRUE(t.SendCmd(0xEB90B702, 0, 0));
    ASSERT_TRUE(ReceiveUntil(t, &all, &blocks, [&] { return EndsWithEndWord(all); }));
    EXPECT_TRUE(t.StopRecv());
    ASSERT_FALSE(blocks.empty());
    // The end word closes its transfer.
    const KvtmDataPtr& last = blocks.back();
    EXPECT_TRUE(std::equal(last->data.get() + last->length - 4, last->data.get() + last->length, kEnd));
    EXPECT_EQ(all.size() % 4, 0u);

    // What the emulator sent, by its count and check value (written once it
    // has ended). The emulator keeps no copy on disk: a slow disk must not
    // hold its bus up.
    EXPECT_EQ(m_sim.Stop(), 0);
    std::ifstream check(m_dir / "stream.check");
    unsigned long long sentBytes = 0;
    std::string sentValue;
    ASSERT_TRUE(check >> sentBytes >> sentValue);
    sim::StreamHash got;
    got.Add(all.data(), all.size());
    EXPECT_EQ(got.Bytes(), sentBytes);
    EXPECT_EQ(got.Value(), std::stoull(sentValue, nullptr, 16));
}

TEST_P(UsbWithPlrnsim, UnplugMidStreamEndsTheReceiveLoop) {
    StartSim();
    CPlrnDeviceDriverUSB t(0, m_dev, true);
    EXPECT_EQ(Control("usb-fault 5A01 unplug,after=4194304"), "usb-fault added");
    ASSERT_TRUE(t.StartRecv(2));
    ASSERT_TRUE(t.SendCmd(0xEB90B712, 0, 0));
    Bytes all;
    std::vector<KvtmDataPtr> blocks;
    ASSERT_TRUE(ReceiveUntil(t, &all, &blocks, [&] { return !t.IsRecving(); }));
    ReceiveUntil(t, &all, &blocks, [&] { return t.QueuedBlocks() == 0; });
    EXPECT_GE(all.size(), 4194304u);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back()->length, 4);
    EXPECT_TRUE(EndsWithEndWord(all));
    EXPECT_TRUE(t.StopRecv());
    EXPECT_FALSE(m_dev->IsAttached());
    EXPECT_TRUE(WaitFor([&] { return m_backend->ListInstruments().empty(); }));
    EXPECT_FALSE(t.StartRecv(2));
}

class CountingSink : public IPlrnDeviceChangeSink {
public:
    void OnDeviceChanged() override { Add('C'); }
    void OnDeviceArrived() override { Add('Q'); }
    std::string Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void Add(char c) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls += c;
    }
    std::mutex m_mutex;
    std::string m_calls;
};

TEST_P(UsbWithPlrnsim, AttachAndDetachLinesReachTheWatch) {
    StartSim();
    CountingSink sink;
    CPlrnUsbHotplugWatch watch(&sink);  // the process's backend
    ASSERT_TRUE(watch.Start());
    EXPECT_EQ(Control("attach VN48-1,serial=77,mps=512"), "attached 00000077");
    ASSERT_TRUE(WaitFor([&] { return sink.Calls() == "Q"; })) << sink.Calls();
    auto list = m_backend->ListInstruments();
    ASSERT_EQ(list.size(), 2u);
    auto dev = m_backend->Open(list[1]);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->MaxPacketSize(usb::Endpoint::BulkIn), 512u);
    EXPECT_EQ(Control("detach 77"), "detached 00000077");
    ASSERT_TRUE(WaitFor([&] { return sink.Calls() == "QC"; })) << sink.Calls();
    EXPECT_EQ(Control("attach VN48-8,serial=78"), "attached 00000078");
    ASSERT_TRUE(WaitFor([&] { return sink.Calls() == "QCC"; })) << sink.Calls();
    watch.Stop();
}

}  // namespace
}  // namespace plrn::test
