// The hot-plug watch: its decision rules, the watch on the emulator's attach
// and detach notices, the poll where no notices exist, and a callback that
// never waits for a busy sink.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "PlrnUsbHotplug.h"
#include "UsbPath.h"
#include "UsbTestSupport.h"
#include "usb/PlrnUsb.h"

namespace plrn::test {
namespace {

using Action = CPlrnUsbChangeRules::Action;

const UsbIdEntry kInstrument{0x04B4, 0x00F1, "k"};

// Notices fed to the rules: 'A' arrival, 'R' removal, 'N' node change; the
// digit after A or R is the number of instruments attached at that moment.
TEST(UsbChangeRules, DecisionsForNoticeSequences) {
    struct Case {
        const char* name;
        int known;             // instruments at the snapshot
        const char* notices;   // e.g. "A1 N"
        const char* expected;  // one letter per notice: . nothing, C changed (full), Q queued only
    };
    const Case cases[] = {
        {"arrival then node change: the second acts", 0, "A1 N", ".Q"},
        {"node change then arrival: the arrival acts at once", 0, "N A1", ".Q"},
        {"a device that is no instrument changes nothing", 1, "A1 N", ".."},
        {"removal needs its node change", 1, "R0 N", ".C"},
        {"node change first, then removal", 1, "N R0", ".C"},
        {"after a removal every arrival is a full rediscovery", 1, "R0 N A1 N", ".C.C"},
        {"arrivals before any removal only queue", 0, "A1 N A2 N", ".Q.Q"},
        {"removal and arrival share one node change: removal first", 1, "R0 A1 N N", "..CC"},
        {"two attached, one removed", 2, "R1 N", ".C"},
        {"node changes alone do nothing", 0, "N N N", "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPlrnUsbChangeRules rules;
        rules.SetKnown(std::vector<UsbIdEntry>(static_cast<std::size_t>(c.known), kInstrument));
        std::string got;
        std::string notices = c.notices;
        for (std::size_t i = 0; i < notices.size(); ++i) {
            const char kind = notices[i];
            if (kind == ' ') continue;
            Action a = Action::None;
            if (kind == 'N') {
                a = rules.OnNodesChanged();
            } else {
                const std::vector<UsbIdEntry> now(static_cast<std::size_t>(notices[++i] - '0'), kInstrument);
                a = kind == 'A' ? rules.OnArrival(now) : rules.OnRemoval(now);
            }
            got += a == Action::None ? '.' : a == Action::DeviceChanged ? 'C' : 'Q';
        }
        EXPECT_EQ(got, c.expected);
    }
}

// The list is read when a notice is handled: an instrument pulled out and
// plugged in again by then shows as one attachment gone and one new, under
// an arrival notice as under a removal notice. The removal is acted on
// (a full rediscovery); the reordered list of the same attachments is no
// change.
TEST(UsbChangeRules, AListThatShowsAReplugIsARemovalAndAnArrival) {
    const UsbIdEntry a{0x04B4, 0x00F1, "usb:1-2"}, b{0x04B4, 0x00F1, "usb:1-3"},
        again{0x04B4, 0x00F1, "usb:1-4"};
    for (const bool arrivalNotice : {true, false}) {
        SCOPED_TRACE(arrivalNotice);
        CPlrnUsbChangeRules rules;
        rules.SetKnown({a, b});
        EXPECT_EQ(rules.OnArrival({b, a}), Action::None);
        const std::vector<UsbIdEntry> now = {b, again};
        EXPECT_EQ(arrivalNotice ? rules.OnArrival(now) : rules.OnRemoval(now), Action::None);
        EXPECT_EQ(rules.OnNodesChanged(), Action::DeviceChanged);
        EXPECT_EQ(rules.OnNodesChanged(), Action::DeviceChanged);
        EXPECT_EQ(rules.OnNodesChanged(), Action::None);
    }
}

// Records the sink calls; can be made to block in a call.
class RecordingSink : public IPlrnDeviceChangeSink {
public:
    void OnDeviceChanged() override { Record('C'); }
    void OnDeviceArrived() override { Record('Q'); }
    std::string Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void Hold(bool hold) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = hold;
        m_cv.notify_all();
    }
    bool InCall() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inCall;
    }

private:
    void Record(char c) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_inCall = true;
        m_cv.wait(lock, [this] { return !m_hold; });
        m_calls += c;
        m_inCall = false;
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_calls;
    bool m_hold = false;
    bool m_inCall = false;
};

class UsbHotplugWatch : public UsbTestDir {
protected:
    void SetUp() override {
        UsbTestDir::SetUp();
        std::string error;
        ASSERT_TRUE(m_server.Start(m_socket, &error)) << error;
        m_backend = usb::MakeEmulatorBackend(m_socket);
    }
    void TearDown() override {
        m_server.Stop();
        UsbTestDir::TearDown();
    }
    // Attaches (or detaches) an instrument and waits until the backend lists
    // `listed` instruments.
    void Attach(std::uint32_t serial, std::size_t listed, std::uint32_t mps = 512) {
        ASSERT_NE(m_server.Attach(std::make_shared<FakeInstrument>(serial), mps), 0u);
        ASSERT_TRUE(WaitFor([&] { return m_backend->ListInstruments().size() == listed; }));
    }
    void Detach(std::uint32_t serial, std::size_t listed) {
        ASSERT_TRUE(m_server.Detach(serial));
        ASSERT_TRUE(WaitFor([&] { return m_backend->ListInstruments().size() == listed; }));
    }
    sim::SimUsbServer m_server;
    std::shared_ptr<usb::Backend> m_backend;
};

// The watch on each backend's notices (the emulator backend's, and libusb's
// on the bridge's kernel bus).
class UsbHotplugNotices : public UsbHotplugWatch, public ::testing::WithParamInterface<test::UsbPath> {
protected:
    void SetUp() override {
        UsbHotplugWatch::SetUp();
        PLRN_START_USB_PATH(m_rig, GetParam(), m_socket);
        m_backend = m_rig.NewBackend();
        ASSERT_NE(m_backend, nullptr);
    }
    void TearDown() override {
        m_backend.reset();
        UsbHotplugWatch::TearDown();
        m_rig.Stop();
    }
    test::UsbPathRig m_rig;
};

INSTANTIATE_TEST_SUITE_P(Backends, UsbHotplugNotices, PLRN_USB_PATHS);

TEST_P(UsbHotplugNotices, AttachAndDetachFollowTheRules) {
    // Attached before the watch starts: part of the snapshot, never reported.
    ASSERT_NO_FATAL_FAILURE(Attach(0x1, 1));
    RecordingSink sink;
    CPlrnUsbHotplugWatch watch(&sink, m_backend);
    ASSERT_TRUE(watch.Start());
    EXPECT_FALSE(watch.Polling());

    m_server.Attach(std::make_shared<FakeInstrument>(0x2), 512);
    ASSERT_TRUE(WaitFor([&] { return sink.Calls() == "Q"; })) << sink.Calls();
    m_server.Detach(0x1);
    ASSERT_TRUE(WaitFor([&] { return sink.Calls() == "QC"; })) << sink.Calls();
    m_server.Attach(std::make_shared<FakeInstrument>(0x3), 1024);
    ASSERT_TRUE(WaitFor([&] { return sink.Calls() == "QCC"; })) << sink.Calls();
    watch.Stop();
    m_server.Detach(0x2);
    EXPECT_EQ(sink.Calls(), "QCC") << "nothing after Stop";
}

// The backend's callback only posts: while the sink is busy, notices are
// queued and the emulator link keeps serving transfers.
TEST_P(UsbHotplugNotices, CallbackReturnsAtOnceWhileTheSinkIsBusy) {
    auto inst = std::make_shared<FakeInstrument>(0x10);
    inst->SetRegister(0xEB90B0F4, 0x10);
    // The arrival of 0x10 is handed over before the watch listens: libusb
    // hands a notice to the listeners there are when it gets to it, which
    // may be after the device is listed already.
    std::atomic<int> arrivals{0};
    const int early = m_backend->AddHotplugListener([&](bool arrived) { arrivals += arrived ? 1 : 0; });
    ASSERT_GE(early, 0);
    // A round trip: the emulator serves this backend's connection by now.
    ASSERT_TRUE(m_backend->ListInstruments().empty());
    m_server.Attach(inst, 512);
    ASSERT_TRUE(WaitFor([&] { return arrivals.load() == 1 && m_backend->ListInstruments().size() == 1; }));
    m_backend->RemoveHotplugListener(early);
    RecordingSink sink;
    sink.Hold(true);
    CPlrnUsbHotplugWatch watch(&sink, m_backend);
    ASSERT_TRUE(watch.Start());
    auto dev = m_backend->OpenByNumber(0);
    ASSERT_NE(dev, nullptr);

    ASSERT_NO_FATAL_FAILURE(Attach(0x11, 2));
    ASSERT_TRUE(WaitFor([&] { return sink.InCall(); }));
    // The sink is stuck in its first call; more notices come and go through.
    for (std::uint32_t s = 0x12; s < 0x16; ++s) {
        ASSERT_NO_FATAL_FAILURE(Attach(s, 3));
        ASSERT_NO_FATAL_FAILURE(Detach(s, 2));
    }
    // The event thread that delivers the notices still completes transfers.
    std::uint8_t word[4] = {0xEB, 0x90, 0xB0, 0xF4};
    ASSERT_TRUE(dev->BulkTransfer(usb::Endpoint::BulkOut, word, 4, 2000).Ok());
    std::uint8_t reply[8] = {};
    const usb::Result r = dev->BulkTransfer(usb::Endpoint::BulkIn, reply, 8, 5000);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(reply[7], 0x10);
    // Direct posts return too.
    for (int i = 0; i < 100; ++i) watch.Post(true);
    EXPECT_EQ(sink.Calls(), "");
    EXPECT_EQ(watch.Handled(), 0u);

    sink.Hold(false);
    ASSERT_TRUE(WaitFor([&] { return watch.Handled() == 1 + 8 + 100; }));
    // Handled late, the queued notices see the list as it is by then: the
    // instruments that came and went change nothing.
    EXPECT_EQ(sink.Calls(), "Q");
    m_server.Detach(0x11);
    ASSERT_TRUE(WaitFor([&] { return sink.Calls() == "QC"; })) << sink.Calls();
    watch.Stop();
}

// An instrument pulled out and plugged in again before the watch gets to the
// notices (it is busy, or the machine is loaded) is listed as many times as
// before, but it is a new attachment: the removal is not lost, and the
// instruments are discovered again.
TEST_P(UsbHotplugNotices, AnInstrumentPluggedAgainBeforeTheNoticesAreHandledIsRediscovered) {
    ASSERT_NO_FATAL_FAILURE(Attach(0x1, 1));
    RecordingSink sink;
    sink.Hold(true);
    CPlrnUsbHotplugWatch watch(&sink, m_backend);
    ASSERT_TRUE(watch.Start());
    ASSERT_NO_FATAL_FAILURE(Attach(0x2, 2));
    ASSERT_TRUE(WaitFor([&] { return sink.InCall(); }));
    // While the watch waits in the sink: 0x1 out and in again.
    ASSERT_NO_FATAL_FAILURE(Detach(0x1, 1));
    ASSERT_NO_FATAL_FAILURE(Attach(0x1, 2));
    sink.Hold(false);
    // A full rediscovery follows (the notices may come late, with the list
    // as it is by then); nothing after the first arrival only queues.
    ASSERT_TRUE(WaitFor([&] { return sink.Calls().find('C') != std::string::npos; })) << sink.Calls();
    watch.Stop();
    const std::string calls = sink.Calls();
    EXPECT_EQ(calls[0], 'Q') << calls;
    EXPECT_EQ(calls.find('Q', 1), std::string::npos) << calls;
}

// A backend without hot-plug notices: the watch polls the count.
class PolledBackend : public usb::Backend {
public:
    const char* Name() const override { return "polled"; }
    usb::Status Enumerate(std::vector<usb::DeviceInfo>& out) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        out = m_list;
        return usb::Status::Ok;
    }
    std::shared_ptr<usb::Device> Open(const usb::DeviceInfo&) override { return nullptr; }
    bool HasHotplug() const override { return false; }
    int AddHotplugListener(usb::HotplugCallback) override { return -1; }
    void RemoveHotplugListener(int) override {}
    void Set(int instruments, int others) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_list.clear();
        for (int i = 0; i < instruments + others; ++i) {
            usb::DeviceInfo d;
            d.number = i;
            d.vendorId = i < instruments ? usb::kInstrumentVendorId : 0x1234;
            d.productId = i < instruments ? usb::kInstrumentProductId : 0x5678;
            d.key = "k";
            d.key += std::to_string(i);
            m_list.push_back(d);
        }
    }

private:
    std::mutex m_mutex;
    std::vector<usb::DeviceInfo> m_list;
};

TEST_F(UsbHotplugWatch, PollsTheCountWithoutHotplugNotices) {
    auto backend = std::make_shared<PolledBackend>();
    backend->Set(1, 0);
    RecordingSink sink;
    CPlrnUsbHotplugWatch watch(&sink, backend);
    ASSERT_TRUE(watch.Start());
    EXPECT_TRUE(watch.Polling());
    backend->Set(2, 0);
    ASSERT_TRUE(WaitFor([&] { return sink.Calls() == "Q"; })) << sink.Calls();
    backend->Set(2, 3);  // other devices: not instruments
    backend->Set(1, 3);
    ASSERT_TRUE(WaitFor([&] { return sink.Calls() == "QC"; })) << sink.Calls();
    watch.Stop();
}

}  // namespace
}  // namespace plrn::test
