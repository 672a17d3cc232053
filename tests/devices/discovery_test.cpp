// Discovery against the emulator on both faces: registration, the retry
// policy, the ready check, the slots, readers during rediscovery, a USB
// instrument whose input hangs, changes noticed while it looks, and what
// discovery says in the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "SimProcess.h"
#include "model/PlrnDeviceManager.h"

namespace plrn::test {
namespace {

// The reply wait where no reply comes.
constexpr std::uint16_t kNoReplyWaitMs = 50;

// Lines of the emulator's request log that carry these request bytes.
int CountRequests(const std::string& logPath, const std::string& bytes) {
    int n = 0;
    for (const std::string& line : ReadLines(logPath))
        if (line.size() >= bytes.size() && line.compare(line.size() - bytes.size(), bytes.size(), bytes) == 0)
            ++n;
    return n;
}

// Lines of the emulator's request log from the instrument with this serial
// (8 hex digits, as the log writes it) that carry these request bytes.
int CountRequestsOf(const std::string& logPath, const std::string& serial, const std::string& bytes) {
    int n = 0;
    for (const std::string& line : ReadLines(logPath))
        if (line.find(" " + serial + " ") != std::string::npos && line.size() >= bytes.size() &&
            line.compare(line.size() - bytes.size(), bytes.size(), bytes) == 0)
            ++n;
    return n;
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = MakeTempDir("plrn-discovery");
        ASSERT_FALSE(m_dir.empty());
        m_log = m_dir + "/requests.log";
        m_sock = m_dir + "/usb.sock";
    }
    void TearDown() override {
        m_mgr.reset();
        m_sim.Stop();
        RemoveTree(m_dir);
    }

    void StartSim(std::vector<std::string> args) {
        args.insert(args.end(), {"--log", m_log});
        std::string error;
        ASSERT_TRUE(m_sim.Start(args, &error)) << error;
    }
    // A manager on the emulator's UDP port (or on a port where nothing
    // listens) and/or its USB socket.
    // Replies of a live emulator wait long enough for a loaded machine; where
    // no reply may come, a short wait keeps the test short (what counts there
    // is the number of probes). The pauses of USB discovery are short too.
    void MakeManager(bool eth, bool usbFace, std::uint16_t port = 0, std::uint16_t replyWaitMs = 5000) {
        DeviceManagerOptions o;
        o.ethReplyWaitMs = replyWaitMs;
        o.usbExchangePauseMs = 20;
        o.usbRetrySleepMs = 5;
        o.useEthernet = eth;
        if (eth) {
            EthLinkSettings s;
            ASSERT_TRUE(
                ParseIpv4Endpoint("127.0.0.1:" + std::to_string(port ? port : m_sim.UdpPort()), &s.device));
            ASSERT_TRUE(ParseIpv4Endpoint("127.0.0.1:0", &s.bind));
            o.ethSettings = s;
        }
        o.useUsb = usbFace;
        if (usbFace) o.usbBackend = usb::MakeEmulatorBackend(m_sock);
        m_mgr = std::make_unique<CPlrnDeviceManager>(o);
    }

    std::string m_dir, m_log, m_sock;
    SimProcess m_sim;
    std::unique_ptr<CPlrnDeviceManager> m_mgr;
};

TEST_F(Discovery, Vn48x16OnTheUdpFace) {
    StartSim({"--udp", "127.0.0.1:0", "--model", "VN48-16,serial=00160042"});
    MakeManager(true, false);
    ASSERT_TRUE(m_mgr->InitDev());
    EXPECT_EQ(m_mgr->GetConnectMode(), 2);
    EXPECT_EQ(m_mgr->GetConnectionMode(0), 2);
    EXPECT_EQ(m_mgr->GetConnectionMode(1), 0);
    const auto table = m_mgr->Snapshot();
    ASSERT_EQ(table->registry.size(), 1u);
    EXPECT_EQ(table->registry.begin()->first, "00160042");  // Ethernet serial text
    auto d = m_mgr->GetDevice(0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetDeviceType(), kTypeVN48x16);
    EXPECT_EQ(d->GetDeviceName(), "VN48(16x)");
    EXPECT_EQ(d->GetSerialNumber(), 0x00160042u);
    EXPECT_EQ(d->Driver()->GetLinkKind(), kLinkEthernet);
    EXPECT_TRUE(m_mgr->IsDeviceReady());
    // The Ethernet interface was selected; channels 8..15 were read through
    // the second bank (EB 90 B0 41: threshold of channel 12).
    EXPECT_GE(CountRequests(m_log, "EB 90 A0 92 00 00 00 01"), 1);
    EXPECT_EQ(CountRequests(m_log, "EB 90 B0 41"), 1);
    EXPECT_EQ(CountRequests(m_log, "EB 90 B0 C9"), 0);  // the wrapped ordinary word
    // A second discovery call answers at once without a request.
    const auto before = ReadLines(m_log).size();
    EXPECT_TRUE(m_mgr->InitDev());
    EXPECT_EQ(ReadLines(m_log).size(), before);
    // Second-bank write and read-back through the transport.
    EXPECT_TRUE(m_mgr->SetStopEdge(0, 0, 12, 1));
    EXPECT_EQ(CountRequests(m_log, "EB 90 A0 44 00 00 00 01"), 1);
    EXPECT_EQ(m_mgr->GetStopEdge(0, 0, 12), 1);
}

TEST_F(Discovery, TwoRq5040OnTheUsbFace) {
    StartSim({"--usb", m_sock, "--model", "RQ5040,serial=A1", "--model", "RQ5040,serial=B2"});
    MakeManager(false, true);
    ASSERT_TRUE(m_mgr->InitDev());
    EXPECT_EQ(m_mgr->GetConnectMode(), 1);
    const auto table = m_mgr->Snapshot();
    ASSERT_EQ(table->registry.size(), 2u);
    EXPECT_EQ(table->registry.at("a1").index, 0);
    EXPECT_EQ(table->registry.at("b2").index, 1);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(m_mgr->IsDeviceConnected(i)) << i;
        EXPECT_EQ(m_mgr->CachedDeviceType(i), kTypeRQ5040);
        EXPECT_EQ(m_mgr->GetConnectionMode(i), 1);
        EXPECT_EQ(m_mgr->GetDevice(i)->Driver()->GetLinkKind(), kLinkUsb);
    }
    EXPECT_EQ(m_mgr->GetSerialNumber(0), 0xA1u);
    EXPECT_EQ(m_mgr->GetSerialNumber(1), 0xB2u);
    EXPECT_FALSE(m_mgr->IsDeviceConnected(2));
    // Board 0 answered the identity value: no data-interface write.
    EXPECT_EQ(CountRequests(m_log, "EB 90 A0 92 00 00 00 00"), 0);
    // RQ50X0 instruments are ready without an exchange.
    const auto before = ReadLines(m_log).size();
    EXPECT_TRUE(m_mgr->IsDeviceReady());
    EXPECT_EQ(ReadLines(m_log).size(), before);
}

// The registry's flags say over which links an instrument was registered
// (bit 0 USB, bit 1 Ethernet; registrations only add bits); its connection
// mode is the latest registration's link.
TEST_F(Discovery, RegistrationFlagsPerLink) {
    struct Case {
        const char* what;
        bool udpFace, usbFace;  // where the emulator serves the instrument
        bool usbAfterwards;     // then RegisterUsbDevices (as on a USB arrival)
        int flags, mode;
    };
    const Case cases[] = {
        {"USB", false, true, false, 1, 1},
        {"Ethernet", true, false, false, 2, 2},
        {"Ethernet, then the same instrument over USB", true, true, true, 3, 1},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_mgr.reset();
        m_sim.Stop();
        m_sock = m_dir + "/usb" + std::to_string(row++) + ".sock";
        // The serial has no letters: both links write it as the same text.
        std::vector<std::string> args;
        if (c.udpFace)
            args.insert(args.end(), {"--udp", "127.0.0.1:0", "--model", "RQ5040,serial=12345678,link=udp"});
        if (c.usbFace)
            args.insert(args.end(), {"--usb", m_sock, "--model", "RQ5040,serial=12345678,link=usb"});
        ASSERT_NO_FATAL_FAILURE(StartSim(args));
        ASSERT_NO_FATAL_FAILURE(MakeManager(c.udpFace, c.usbFace));
        ASSERT_TRUE(m_mgr->InitDev());
        if (c.usbAfterwards) m_mgr->RegisterUsbDevices();
        const auto table = m_mgr->Snapshot();
        ASSERT_EQ(table->registry.size(), 1u);
        EXPECT_EQ(table->registry.begin()->first, "12345678");
        EXPECT_EQ(table->registry.begin()->second.flags, c.flags);
        EXPECT_EQ(m_mgr->GetConnectionMode(0), c.mode);
    }
}

TEST_F(Discovery, IdentityFailureRecoveredThroughTheDataInterfaceProbe) {
    // The first identity read answers a wrong value; the probe then selects
    // the USB data interface and reads 0 back.
    StartSim(
        {"--usb", m_sock, "--model", "VN48-8,serial=4808", "--fault", "wrong-value,word=EB90B0F1,count=1"});
    MakeManager(false, true);
    ASSERT_TRUE(m_mgr->InitDev());
    EXPECT_EQ(CountRequests(m_log, "EB 90 A0 92 00 00 00 00"), 1);
    EXPECT_TRUE(m_mgr->IsDeviceConnected(0));
    EXPECT_EQ(m_mgr->CachedDeviceType(0), kTypeVN48x8);
}

// Late identity replies, the probe's or the identification's (the model's
// own read of its boards after the registration), one or several in a row:
// each exchange reads on for its own reply within the bound, so the
// instrument is found whatever was late, and no reply is left over for a
// later exchange to take (every later read answers its own register).
TEST_F(Discovery, LateIdentityRepliesAreWaitedForAndLeaveTheExchangesInStep) {
    struct Row {
        const char* what;
        const char* fault;
    };
    const Row rows[] = {
        {"only the identification's reply", "late-reply,word=EB90B0F1,skip=1,count=1,delay-ms=250"},
        {"three in a row", "late-reply,word=EB90B0F1,count=3,delay-ms=250"},
        {"the identification's, late by several reads",
         "late-reply,word=EB90B0F1,skip=1,count=1,delay-ms=800"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_mgr.reset();
        m_sim.Stop();
        m_sock = m_dir + "/usb" + std::to_string(n++) + ".sock";
        ASSERT_NO_FATAL_FAILURE(
            StartSim({"--usb", m_sock, "--model", "RQ5040,serial=A1", "--fault", row.fault}));
        ASSERT_NO_FATAL_FAILURE(MakeManager(false, true));
        ASSERT_TRUE(m_mgr->InitDev()) << m_mgr->LastDiscoveryOutcome();
        EXPECT_TRUE(m_mgr->IsDeviceConnected(0));
        EXPECT_EQ(m_mgr->CachedDeviceType(0), kTypeRQ5040);
        EXPECT_EQ(m_mgr->GetSerialNumber(0), 0xA1u);
        EXPECT_EQ(m_mgr->GetDevice(0)->PresentBoards(), 0x01);
        // The exchanges after it are in step: each reads its own register.
        EXPECT_TRUE(m_mgr->SetStopDelay(0, 0, 1, 0x123));
        EXPECT_EQ(m_mgr->DeviceType(0), kTypeRQ5040);
        EXPECT_TRUE(m_mgr->GetBoardConn(0, 0));
        EXPECT_FALSE(m_mgr->IsInstrumentFailed(0));
    }
}

// The emulator's USB face, where a change of the instruments is noticed
// while discovery enumerates them: during the n-th enumeration from the
// count's reset, once.
class NoticingBackend : public usb::Backend {
public:
    NoticingBackend(std::shared_ptr<usb::Backend> inner, std::function<void()> notice)
        : m_inner(std::move(inner)), m_notice(std::move(notice)) {}
    void NoticeAt(int enumeration) {
        m_count = 0;
        m_at = enumeration;
    }
    const char* Name() const override { return m_inner->Name(); }
    usb::Status Enumerate(std::vector<usb::DeviceInfo>& out) override {
        const usb::Status status = m_inner->Enumerate(out);
        if (++m_count == m_at) m_notice();
        return status;
    }
    std::shared_ptr<usb::Device> Open(const usb::DeviceInfo& info) override { return m_inner->Open(info); }
    std::shared_ptr<usb::Device> TryOpen(const usb::DeviceInfo& info, usb::Status* why) override {
        return m_inner->TryOpen(info, why);
    }
    bool HasHotplug() const override { return m_inner->HasHotplug(); }
    int AddHotplugListener(usb::HotplugCallback callback) override {
        return m_inner->AddHotplugListener(std::move(callback));
    }
    void RemoveHotplugListener(int id) override { m_inner->RemoveHotplugListener(id); }
    void Close() override { m_inner->Close(); }

private:
    std::shared_ptr<usb::Backend> m_inner;
    std::function<void()> m_notice;
    std::atomic<int> m_count{0};
    std::atomic<int> m_at{0};
};

// A discovery after a change: one more change noticed before its
// registration looks at the instruments is seen by it (the next discovery
// keeps its instruments: they are not taken away again); one noticed while
// the registration looks may have been missed (the next one looks again).
TEST_F(Discovery, AChangeNoticedBeforeTheRegistrationIsSeenByIt) {
    struct Row {
        const char* when;
        int enumeration;  // of the discovery: 1 the probe's, 2 the registration's
        bool kept;
    };
    StartSim({"--usb", m_sock, "--model", "RQ5040,serial=A1"});
    for (const Row& row :
         {Row{"before the registration", 1, true}, Row{"during the registration", 2, false}}) {
        SCOPED_TRACE(row.when);
        DeviceManagerOptions o;
        o.usbExchangePauseMs = 20;
        o.useEthernet = false;
        CPlrnDeviceManager* noticed = nullptr;
        auto backend = std::make_shared<NoticingBackend>(usb::MakeEmulatorBackend(m_sock),
                                                         [&noticed] { noticed->InvalidateDiscovery(); });
        o.usbBackend = backend;
        m_mgr = std::make_unique<CPlrnDeviceManager>(o);
        noticed = m_mgr.get();
        ASSERT_TRUE(m_mgr->InitDev());
        m_mgr->InvalidateDiscovery();
        backend->NoticeAt(row.enumeration);
        ASSERT_TRUE(m_mgr->InitDev());
        const auto found = m_mgr->GetDevice(0);
        ASSERT_TRUE(found);
        EXPECT_EQ(m_mgr->IsInitialized(), row.kept);
        ASSERT_TRUE(m_mgr->InitDev());
        EXPECT_EQ(m_mgr->GetDevice(0) == found, row.kept);
        m_mgr.reset();
    }
}

TEST_F(Discovery, NothingAttachedThenAnInstrumentArrives) {
    StartSim({"--usb", m_sock});
    MakeManager(false, true);
    EXPECT_FALSE(m_mgr->InitDev());
    EXPECT_FALSE(m_mgr->IsInitialized());
    EXPECT_FALSE(m_mgr->IsDeviceConnected(0));
    EXPECT_TRUE(m_mgr->Snapshot()->registry.empty());
    ASSERT_TRUE(m_sim.WriteLine("attach VN48-4,serial=4404"));
    std::string reply;
    ASSERT_TRUE(m_sim.ReadLine(&reply));
    EXPECT_EQ(reply.rfind("attached", 0), 0u) << reply;
    ASSERT_TRUE(m_mgr->InitDev());
    EXPECT_TRUE(m_mgr->IsDeviceConnected(0));
    EXPECT_TRUE(m_mgr->IsDeviceReady());  // VN48 on USB: reads the ready flag
    EXPECT_GE(CountRequests(m_log, "EB 90 B0 97"), 1);
}

TEST_F(Discovery, UnusableInstrumentIsNoSuccess) {
    // No identity read ever answers the identity value: the instrument
    // registers through the data-interface probe, but its model cannot
    // identify it.
    StartSim({"--usb", m_sock, "--model", "RQ5080,serial=5080", "--fault", "wrong-value,word=EB90B0F1"});
    MakeManager(false, true);
    EXPECT_FALSE(m_mgr->InitDev());
    EXPECT_FALSE(m_mgr->IsDeviceConnected(0));
    EXPECT_FALSE(m_mgr->IsInitialized());
}

struct ReadyCase {
    const char* link;
    const char* model;
    bool ready;
};

TEST_F(Discovery, ReadyCheckPerModel) {
    const ReadyCase cases[] = {
        {"udp", "VN48-1,ready=1", true}, {"udp", "VN48-16,ready=0", false}, {"udp", "RQ5010,ready=0", false},
        {"usb", "RQ5010,ready=0", true}, {"usb", "VN3820,ready=0", true},   {"usb", "VN48-8,ready=0", false},
        {"usb", "VN48-4,ready=1", true},
    };
    for (const ReadyCase& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " " + c.model);
        m_mgr.reset();
        m_sim.Stop();
        const bool udp = std::string(c.link) == "udp";
        if (udp)
            StartSim({"--udp", "127.0.0.1:0", "--model", c.model});
        else
            StartSim({"--usb", m_sock, "--model", c.model});
        MakeManager(udp, !udp);
        ASSERT_TRUE(m_mgr->InitDev());
        EXPECT_EQ(m_mgr->IsDeviceReady(), c.ready);
        EXPECT_EQ(m_mgr->LastReady(), c.ready);
    }
}

TEST_F(Discovery, NoReplyMakesTheFirstRetryPolicyAndDestructionEndsItEarly) {
    // Every reply is dropped: attempts 0 and 1 probe once each, then 35 more
    // Ethernet probes follow (nothing was ever registered).
    StartSim({"--udp", "127.0.0.1:0", "--model", "VN48-4", "--fault", "drop-reply"});
    MakeManager(true, false, 0, kNoReplyWaitMs);
    EXPECT_FALSE(m_mgr->InitDev());
    EXPECT_EQ(CountRequests(m_log, "EB 90 A0 92 00 00 00 01"), 37);
    EXPECT_FALSE(m_mgr->IsDiscoveryRunning());

    // The same discovery, with the manager destroyed while it probes: the
    // discovery answers false before its next probe, and destruction waits
    // for it to leave the manager.
    std::atomic<bool> result{true};
    CPlrnDeviceManager* raw = m_mgr.get();
    std::thread t([&result, raw] { result.store(raw->InitDev()); });
    ASSERT_TRUE(WaitUntil([&] { return CountRequests(m_log, "EB 90 A0 92 00 00 00 01") >= 39; }));
    m_mgr.reset();
    t.join();
    EXPECT_FALSE(result.load());
    EXPECT_LT(CountRequests(m_log, "EB 90 A0 92 00 00 00 01"), 37 + 37);
}

TEST_F(Discovery, DestroyWithoutEverDiscoveringReturns) {
    MakeManager(true, false, 9, kNoReplyWaitMs);  // nothing listens there
    EXPECT_FALSE(m_mgr->IsDiscoveryRunning());
    // It must not wait for a discovery that never ran: it takes moments,
    // far below the bound, which only allows for a loaded machine.
    const auto start = std::chrono::steady_clock::now();
    m_mgr.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Another instrument put at the address of an Ethernet instrument answers
// in its place: the serial number it answers (or its model code) tells it
// apart. The first one's transport is failed and its model object keeps
// its own identity; discovery makes the other one a model object of its own.
TEST_F(Discovery, AnotherInstrumentAtTheAddressGetsItsOwnModelObject) {
    struct Row {
        const char* what;
        const char* model;
        std::int32_t type;
        std::uint32_t serial;
        bool byModelRead;  // noticed by the model read (else by the serial check)
    };
    const Row rows[] = {
        {"another serial number", "RQ5040,serial=B2", kTypeRQ5040, 0xB2, false},
        {"another model, the same serial number", "RQ5080,serial=A1", kTypeRQ5080, 0xA1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m_mgr.reset();
        m_sim.Stop();
        ASSERT_NO_FATAL_FAILURE(StartSim({"--udp", "127.0.0.1:0", "--model", "RQ5040,serial=A1"}));
        const std::string address = "127.0.0.1:" + std::to_string(m_sim.UdpPort());
        ASSERT_NO_FATAL_FAILURE(MakeManager(true, false));
        ASSERT_TRUE(m_mgr->InitDev());
        const auto first = m_mgr->GetDevice(0);
        ASSERT_TRUE(first);
        EXPECT_FALSE(m_mgr->CheckEthernetIdentities()) << "the same instrument";
        EXPECT_EQ(m_mgr->DeviceType(0), kTypeRQ5040);

        m_sim.Stop();
        ASSERT_NO_FATAL_FAILURE(StartSim({"--udp", address, "--model", row.model}));
        if (row.byModelRead) {
            EXPECT_EQ(m_mgr->DeviceType(0), 0);
        } else {
            EXPECT_EQ(m_mgr->DeviceType(0), kTypeRQ5040);
            EXPECT_TRUE(m_mgr->CheckEthernetIdentities());
        }
        EXPECT_TRUE(m_mgr->IsInstrumentFailed(0));
        EXPECT_FALSE(m_mgr->IsDeviceConnected(0));
        // The first one's model object is left as it was identified.
        EXPECT_EQ(first->GetDeviceType(), kTypeRQ5040);
        EXPECT_EQ(first->GetSerialNumber(), 0xA1u);

        ASSERT_TRUE(m_mgr->InitDev()) << m_mgr->LastDiscoveryOutcome();
        const auto other = m_mgr->GetDevice(0);
        ASSERT_TRUE(other);
        EXPECT_NE(other.get(), first.get());
        EXPECT_EQ(other->GetDeviceType(), row.type);
        EXPECT_EQ(m_mgr->GetSerialNumber(0), row.serial);
        EXPECT_EQ(m_mgr->DeviceType(0), row.type);
        EXPECT_FALSE(m_mgr->CheckEthernetIdentities());
        EXPECT_TRUE(m_mgr->IsDeviceConnected(0));
    }
}

// Readers take snapshots while discovery rebuilds the table.
TEST_F(Discovery, ReadersDuringRediscovery) {
    StartSim({"--udp", "127.0.0.1:0", "--model", "VN48-4,serial=4444"});
    MakeManager(true, false);
    ASSERT_TRUE(m_mgr->InitDev());
    std::atomic<bool> stop{false};
    std::atomic<long> seen{0};
    std::thread reader([&] {
        while (!stop.load()) {
            auto d = m_mgr->GetDevice(0);
            if (d) {
                EXPECT_EQ(d->GetDeviceType(), kTypeVN48x4);
                seen.fetch_add(1);
            }
            (void)m_mgr->IsDeviceConnected(0);
            (void)m_mgr->GetConnectionMode(0);
            (void)m_mgr->GetSignalStatus(0, 0, 1);
            (void)m_mgr->Snapshot()->registry.size();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 3; ++i) {
        m_mgr->InvalidateDiscovery();
        EXPECT_FALSE(m_mgr->IsInitialized());
        ASSERT_TRUE(m_mgr->InitDev());
        EXPECT_TRUE(m_mgr->IsInitialized());
    }
    ASSERT_TRUE(WaitUntil([&] { return seen.load() > 0; }));
    stop.store(true);
    reader.join();
    EXPECT_TRUE(m_mgr->IsDeviceConnected(0));
}

// The working folder is the test's own: the library's log.txt lands there.
class DiscoveryLog : public Discovery {
protected:
    void SetUp() override {
        Discovery::SetUp();
        ASSERT_NE(::getcwd(m_oldCwd, sizeof m_oldCwd), nullptr);
        ASSERT_EQ(::chdir(m_dir.c_str()), 0);
    }
    void TearDown() override {
        m_mgr.reset();
        if (::chdir(m_oldCwd) != 0) ADD_FAILURE() << "cannot go back to " << m_oldCwd;
        Discovery::TearDown();
    }
    std::vector<std::string> Log() const { return ReadLines(m_dir + "/log.txt"); }
    // Lines from line `from` on that end with `text`.
    std::size_t LinesEndingWith(std::size_t from, const std::string& text) const {
        const auto lines = Log();
        std::size_t n = 0;
        for (std::size_t i = from; i < lines.size(); ++i)
            n += lines[i].size() >= text.size() &&
                 lines[i].compare(lines[i].size() - text.size(), text.size(), text) == 0;
        return n;
    }
    std::size_t LinesWith(std::size_t from, const std::string& text) const {
        const auto lines = Log();
        std::size_t n = 0;
        for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].find(text) != std::string::npos;
        return n;
    }
    // A line of the emulator's standard input, and its answer.
    void Control(const std::string& line, const std::string& answer) {
        ASSERT_TRUE(m_sim.WriteLine(line));
        std::string reply;
        ASSERT_TRUE(m_sim.ReadLine(&reply));
        EXPECT_EQ(reply.rfind(answer, 0), 0u) << reply;
    }

    char m_oldCwd[4096] = {};
};

// Discovery says what it met once per change, however often it runs: no
// instrument anywhere, the instrument it found, none again after a removal.
TEST_F(DiscoveryLog, OutcomeIsLoggedOncePerChange) {
    StartSim({"--usb", m_sock});
    MakeManager(true, true, 9, kNoReplyWaitMs);  // nobody answers at 127.0.0.1:9
    const std::string none = ":InitDev line 44: no instrument on USB, none answered at 127.0.0.1:9";
    std::size_t from = Log().size();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(m_mgr->InitDev());
    EXPECT_EQ(LinesEndingWith(from, none), 1u);
    EXPECT_EQ(LinesWith(from, "InitDev line 44"), 1u);

    from = Log().size();
    ASSERT_NO_FATAL_FAILURE(Control("attach RQ5040,serial=A1", "attached"));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(m_mgr->InitDev());
    EXPECT_EQ(LinesEndingWith(from, ":InitDev line 44: found RQ5040 a1 on USB"), 1u);
    EXPECT_EQ(LinesWith(from, "InitDev line 44"), 1u);

    from = Log().size();
    ASSERT_NO_FATAL_FAILURE(Control("detach A1", "detached"));
    for (int i = 0; i < 2; ++i) {
        m_mgr->InvalidateDiscovery();  // as the hot-plug watch does
        EXPECT_FALSE(m_mgr->InitDev());
    }
    EXPECT_EQ(LinesEndingWith(from, none), 1u);
    EXPECT_EQ(LinesWith(from, "InitDev line 44"), 1u);
}

// A USB instrument whose bulk input hangs (it answers nothing more, not even
// the cancel of a read), at connection or after it was found: each discovery
// asks it once. The read given up as unanswered leaves it alone for the rest
// of that discovery (no drain, no second read, no further probe, no
// registration), so the discovery goes on to its Ethernet probes and its
// other instruments and ends as soon as they do; one attached meanwhile is
// found. The log says which one did not answer, once.
struct HungCase {
    const char* name;
    bool foundFirst;  // found and in use before its input hangs
};

void PrintTo(const HungCase& c, std::ostream* os) { *os << c.name; }

class HungUsbInput : public DiscoveryLog, public ::testing::WithParamInterface<HungCase> {};

// How long a discovery may take here before it counts as hanging: it takes
// a few seconds (the hung read's own bound, 100 ms and 3 s for its cancel,
// and 50 ms per Ethernet probe); asked again and again, it would take minutes.
constexpr auto kDiscoveryHangGuard = std::chrono::seconds(60);

TEST_P(HungUsbInput, IsAskedOncePerDiscoveryAndAnotherInstrumentIsFound) {
    const HungCase& c = GetParam();
    const std::string hung = "000000A1";
    const std::string identityRead = "EB 90 B0 F1";
    StartSim({"--usb", m_sock, "--model", "RQ5040,serial=A1"});
    MakeManager(true, true, 9, kNoReplyWaitMs);
    if (c.foundFirst) {
        ASSERT_TRUE(m_mgr->InitDev());
        ASSERT_NO_FATAL_FAILURE(Control("usb-fault A1 in-hang", "usb-fault added"));
        // The idle library's status refresh meets the hang: the instrument
        // counts as not answering, and discovery looks for it again.
        EXPECT_FALSE(m_mgr->RefreshInputStatus(0));
        ASSERT_TRUE(m_mgr->IsInstrumentFailed(0));
    } else {
        ASSERT_NO_FATAL_FAILURE(Control("usb-fault A1 in-hang", "usb-fault added"));
    }

    // Alone: the discovery answers false, having asked it once.
    const int serialReads = CountRequestsOf(m_log, hung, "EB 90 B0 F4");
    int asked = CountRequestsOf(m_log, hung, identityRead);
    std::size_t from = Log().size();
    auto discovery = std::async(std::launch::async, [this] { return m_mgr->InitDev(); });
    ASSERT_EQ(discovery.wait_for(kDiscoveryHangGuard), std::future_status::ready) << "discovery hangs";
    EXPECT_FALSE(discovery.get());
    EXPECT_EQ(CountRequestsOf(m_log, hung, identityRead), asked + 1);
    EXPECT_EQ(CountRequestsOf(m_log, hung, "EB 90 A0 92 00 00 00 00"), 0) << "probed a second way";
    EXPECT_EQ(LinesWith(from, "InitDev line 44: USB instrument emu:"), 1u);
    EXPECT_EQ(LinesEndingWith(from, " did not answer, none answered at 127.0.0.1:9"), 1u);

    // Another instrument, attached while the next discovery waits for the
    // hung one, is found; the hung one is not registered.
    asked = CountRequestsOf(m_log, hung, identityRead);
    from = Log().size();
    discovery = std::async(std::launch::async, [this] { return m_mgr->InitDev(); });
    ASSERT_TRUE(WaitUntil([&] { return CountRequestsOf(m_log, hung, identityRead) > asked; }));
    ASSERT_NO_FATAL_FAILURE(Control("attach RQ5040,serial=B2", "attached"));
    ASSERT_EQ(discovery.wait_for(kDiscoveryHangGuard), std::future_status::ready) << "discovery hangs";
    EXPECT_TRUE(discovery.get());
    EXPECT_EQ(CountRequestsOf(m_log, hung, identityRead), asked + 1);
    EXPECT_EQ(CountRequestsOf(m_log, hung, "EB 90 B0 F4"), serialReads) << "registered";
    EXPECT_EQ(CountRequestsOf(m_log, hung, "EB 90 A0 92 00 00 00 00"), 0);
    ASSERT_TRUE(m_mgr->IsDeviceConnected(0));
    EXPECT_EQ(m_mgr->GetSerialNumber(0), 0xB2u);
    EXPECT_EQ(m_mgr->Snapshot()->registry.size(), 1u);
    EXPECT_EQ(LinesEndingWith(from, ":InitDev line 44: found RQ5040 b2 on USB"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HungUsbInput, ::testing::Values(HungCase{"AtConnection", false}, HungCase{"AfterItWasFound", true}),
    [](const ::testing::TestParamInfo<HungCase>& i) { return std::string(i.param.name); });

struct ModelCase {
    friend void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.sim; }
    const char* sim;  // emulator model text
    std::int32_t type;
    const char* name;
    std::uint64_t boards, channels, slots;
    std::uint8_t present;
    const char* firmware;
    std::int32_t resolutionPs;  // the T2 unit the instrument reports
};

class EveryModel : public Discovery, public ::testing::WithParamInterface<ModelCase> {};

// Each model identified over the UDP face: name, geometry, present boards,
// firmware texts, resolution, and caches that a fresh identification loads
// from the instrument (channels 8..15 of a VN48(16x) through the second bank).
TEST_P(EveryModel, IdentifiesAndLoadsItsCaches) {
    const ModelCase& c = GetParam();
    StartSim({"--udp", "127.0.0.1:0", "--model", std::string(c.sim) + ",serial=77"});
    MakeManager(true, false);
    ASSERT_TRUE(m_mgr->InitDev());
    auto d = m_mgr->GetDevice(0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetDeviceType(), c.type);
    EXPECT_EQ(d->GetDeviceName(), c.name);
    EXPECT_EQ(m_mgr->DeviceName(0), c.name);
    EXPECT_EQ(d->BoardCount(), c.boards);
    EXPECT_EQ(d->ChannelCount(), c.channels);
    EXPECT_EQ(d->ChannelSlots(), c.slots);
    EXPECT_EQ(d->PresentBoards(), c.present);
    EXPECT_EQ(d->GetResolution(), c.resolutionPs);
    EXPECT_EQ(d->GetSerialNumber(), 0x77u);
    for (std::uint64_t b = 0; b < c.boards; ++b)
        EXPECT_EQ(m_mgr->GetFPGAVersion(0, static_cast<int>(b)), c.firmware);

    // Distinct stop delays on every channel of the present boards, then a
    // fresh identification reads them back into the new model's cache.
    auto tag = [](std::uint64_t i) { return static_cast<std::int32_t>(0x100 + 3 * i); };
    for (std::uint64_t i = 0; i < c.channels; ++i) {
        const int b = static_cast<int>(i / c.slots), ch = static_cast<int>(i % c.slots);
        if ((c.present >> b) & 1) {
            EXPECT_TRUE(m_mgr->SetStopDelay(0, b, ch, tag(i))) << i;
        }
    }
    ASSERT_TRUE(m_mgr->Rediscover(true));
    auto fresh = m_mgr->GetDevice(0);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.get(), d.get());
    for (std::uint64_t i = 0; i < c.channels; ++i) {
        const int b = static_cast<int>(i / c.slots), ch = static_cast<int>(i % c.slots);
        if ((c.present >> b) & 1) {
            EXPECT_EQ(fresh->GetStopDelay(b, ch), tag(i)) << i;
        }
    }
    if (c.type == kTypeVN48x16) {
        // Stop delay of channel 15 in the second bank: two identifications
        // and the read-back of the write.
        EXPECT_EQ(CountRequests(m_log, "EB 90 B0 72"), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Udp, EveryModel,
    ::testing::Values(ModelCase{"VN48-1", kTypeVN48x1, "VN48(1x)", 1, 1, 2, 0x01, "1.2.0.3", 1},
                      ModelCase{"VN48-4", kTypeVN48x4, "VN48(4x)", 1, 4, 4, 0x01, "1.2.0.3", 1},
                      ModelCase{"VN48-8", kTypeVN48x8, "VN48(8x)", 1, 8, 8, 0x01, "1.2.0.3", 1},
                      ModelCase{"VN48-16", kTypeVN48x16, "VN48(16x)", 1, 16, 16, 0x01, "1.2.0.3", 1},
                      ModelCase{"RQ5010", kTypeRQ5010, "RQ5010", 1, 1, 2, 0x01, "2024612", 16},
                      ModelCase{"RQ5040", kTypeRQ5040, "RQ5040", 1, 4, 4, 0x01, "2024612", 16},
                      ModelCase{"RQ5080", kTypeRQ5080, "RQ5080", 1, 8, 8, 0x01, "2024612", 64},
                      ModelCase{"VN3820,boards=0+1+3", kTypeVN3820, "VN3820", 8, 64, 8, 0x0B, "2024612", 64}),
    [](const ::testing::TestParamInfo<ModelCase>& i) { return "type_" + std::to_string(i.param.type); });

}  // namespace
}  // namespace plrn::test
