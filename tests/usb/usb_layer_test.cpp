// The USB access layer: backend choice, the libusb backend on this machine,
// and each backend's transfers, statuses and hot-plug notices on an emulated
// bus (the emulator backend on the emulator's socket, libusb on the kernel
// bus the bridge makes of it).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "UsbPath.h"
#include "UsbTestSupport.h"
#include "WaitStop.h"
#include "usb/PlrnUsb.h"

namespace plrn::test {
namespace {

using usb::Endpoint;
using usb::Status;

TEST(UsbBackendChoice, LibusbWhenUnsetEmulatorWhenSet) {
    ::unsetenv("PLRN_USB_EMULATOR");
    auto libusb = usb::GetBackend();
    ASSERT_NE(libusb, nullptr);
    EXPECT_STREQ(libusb->Name(), "libusb");
    // Nothing of ours is plugged into this machine: an empty list, no error.
    std::vector<usb::DeviceInfo> all;
    EXPECT_EQ(libusb->Enumerate(all), Status::Ok);
    EXPECT_TRUE(libusb->ListInstruments().empty());
    EXPECT_EQ(libusb->OpenByNumber(1000), nullptr);

    ::setenv("PLRN_USB_EMULATOR", "/nonexistent/plrn-usb.sock", 1);
    auto emu = usb::GetBackend();
    ASSERT_NE(emu, nullptr);
    EXPECT_STREQ(emu->Name(), "emulator");
    EXPECT_NE(emu->Enumerate(all), Status::Ok);  // nobody listens there
    EXPECT_TRUE(all.empty());
    ::unsetenv("PLRN_USB_EMULATOR");
    auto again = usb::GetBackend();
    EXPECT_STREQ(again->Name(), "libusb");
    EXPECT_NE(again, libusb);  // made anew after the emulator setting
    // Released, the next one is made afresh.
    usb::ReleaseBackend();
    EXPECT_NE(usb::GetBackend(), again);
    usb::ReleaseBackend();
}

// A library shutdown may still run on a thread of its own when a program
// ends: the process's backend goes at exit without racing with that thread,
// which finds none to make or release from then on. A few exits, each while
// the thread makes and releases backends as fast as it can.
class UsbBackendExit : public UsbTestDir {};

TEST_F(UsbBackendExit, ExitWhileAnotherThreadMakesAndReleasesTheBackend) {
    const std::string out = (m_dir / "helper.out").string();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const int rc = std::system(("'" USB_EXIT_HELPER "' > '" + out + "' 2>&1").c_str());
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << "status " << rc << "\n" << text.str();
    }
}

// The emulator's bus faults as a test or its control line writes them.
TEST(UsbFaultRules, TextsTheEmulatorTakes) {
    struct Case {
        const char* text;
        bool ok;
        sim::UsbFaultKind kind;
        std::optional<std::uint32_t> word;
        std::uint64_t after;
    };
    const Case cases[] = {
        {"out-hold,after=2000", true, sim::UsbFaultKind::OutHold, std::nullopt, 2000},
        {"in-hold,word=EB90B081,skip=3,count=1,after=3000", true, sim::UsbFaultKind::InHold, 0xEB90B081u,
         3000},
        {"out-hold,word=0xeb90ba00", true, sim::UsbFaultKind::OutHold, 0xEB90BA00u, 0},
        {"in-fail,count=1", true, sim::UsbFaultKind::InFail, std::nullopt, 0},
        {"out-hold,word=EB90B0811", false, {}, std::nullopt, 0},
        {"in-hold,word=EB9G", false, {}, std::nullopt, 0},
        {"in-hold,word=", false, {}, std::nullopt, 0},
        {"in-held", false, {}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim::UsbFaultRule rule;
        std::string error;
        ASSERT_EQ(sim::ParseUsbFaultRule(c.text, &rule, &error), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(rule.kind, c.kind);
        EXPECT_EQ(rule.word, c.word);
        EXPECT_EQ(rule.after, c.after);
    }
}

class UsbBus : public UsbTestDir, public ::testing::WithParamInterface<test::UsbPath> {
protected:
    void SetUp() override {
        UsbTestDir::SetUp();
        std::string error;
        ASSERT_TRUE(m_server.Start(m_socket, &error)) << error;
        m_inst = std::make_shared<FakeInstrument>(0xA1);
        ASSERT_NE(m_server.Attach(m_inst, 512), 0u);
        PLRN_START_USB_PATH(m_rig, GetParam(), m_socket);
        m_backend = m_rig.NewBackend();
        ASSERT_NE(m_backend, nullptr);
        auto list = m_backend->ListInstruments();
        ASSERT_EQ(list.size(), 1u);
        m_dev = m_backend->Open(list[0]);
        ASSERT_NE(m_dev, nullptr);
    }
    void TearDown() override {
        m_dev.reset();
        m_backend.reset();
        m_server.Stop();
        m_rig.Stop();
        UsbTestDir::TearDown();
    }
    // Attaches an instrument and waits until the backend lists it.
    void Plug(std::uint32_t serial, std::uint32_t mps) {
        const std::size_t before = m_backend->ListInstruments().size();
        ASSERT_NE(m_server.Attach(std::make_shared<FakeInstrument>(serial), mps), 0u);
        ASSERT_TRUE(WaitFor([&] { return m_backend->ListInstruments().size() == before + 1; }));
    }
    usb::Result Send(std::vector<std::uint8_t> bytes) {
        return m_dev->BulkTransfer(Endpoint::BulkOut, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                   100);
    }

    sim::SimUsbServer m_server;
    test::UsbPathRig m_rig;
    std::shared_ptr<FakeInstrument> m_inst;
    std::shared_ptr<usb::Backend> m_backend;
    std::shared_ptr<usb::Device> m_dev;
};

INSTANTIATE_TEST_SUITE_P(Backends, UsbBus, PLRN_USB_PATHS);

TEST_P(UsbBus, OneSharedHandlePerDeviceWithItsEndpoints) {
    auto list = m_backend->ListInstruments();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(m_backend->Open(list[0]), m_dev);
    EXPECT_EQ(m_backend->OpenByNumber(0), m_dev);
    EXPECT_EQ(m_dev->VendorId(), 0x04B4);
    EXPECT_EQ(m_dev->ProductId(), 0x00F1);
    EXPECT_EQ(m_dev->MaxPacketSize(Endpoint::BulkIn), 512u);
    EXPECT_TRUE(m_dev->IsAttached());

    ASSERT_NO_FATAL_FAILURE(Plug(0xB2, 1024));
    list = m_backend->ListInstruments();
    ASSERT_EQ(list.size(), 2u);
    auto other = m_backend->Open(list[1]);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, m_dev);
    EXPECT_EQ(other->MaxPacketSize(Endpoint::BulkIn), 1024u);
}

// Every failure, a time-out included, is a non-zero status; partial counts
// are reported.
TEST_P(UsbBus, SynchronousTransferStatuses) {
    struct Case {
        const char* name;
        const char* fault;  // injected before the exchange, or null
        bool out;           // the OUT transfer is what is checked
        Status status;
        std::uint32_t transferred;
    };
    const Case cases[] = {
        {"reply read", nullptr, false, Status::Ok, 8},
        {"OUT taken whole", nullptr, true, Status::Ok, 4},
        {"OUT failed", "out-fail,count=1", true, Status::Error, 0},
        {"OUT short", "out-short,count=1", true, Status::Ok, 2},
        {"OUT answered after the time-out", "out-late,count=1,after=400", true, Status::Ok, 4},
        {"IN failed", "in-fail,count=1", false, Status::Error, 0},
        {"IN short", "in-short,count=1", false, Status::Ok, 4},
        {"IN stalled", "stall,count=1", false, Status::Stall, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On the bridge's kernel bus an OUT that runs out of time is discarded
        // before the emulator's late answer comes: libusb reports a time-out,
        // with the bytes that were taken.
        const bool late = c.fault != nullptr && std::string(c.fault).rfind("out-late", 0) == 0;
        const Status status = m_rig.Libusb() && late ? Status::TimedOut : c.status;
        if (c.fault) {
            sim::UsbFaultRule rule;
            std::string error;
            ASSERT_TRUE(sim::ParseUsbFaultRule(c.fault, &rule, &error)) << error;
            m_server.AddFault(rule);
        }
        const usb::Result sent = Send({0xEB, 0x90, 0xB0, 0xF4});
        if (c.out) {
            EXPECT_EQ(sent.status, status);
            EXPECT_EQ(sent.transferred, c.transferred);
            std::uint8_t drain[1024];
            m_dev->BulkTransfer(Endpoint::BulkIn, drain, sizeof drain, 100);
            continue;
        }
        ASSERT_TRUE(sent.Ok());
        std::uint8_t reply[1024] = {};
        const usb::Result r = m_dev->BulkTransfer(Endpoint::BulkIn, reply, sizeof reply, 500);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.transferred, c.transferred);
        if (r.status == Status::Stall) {
            std::uint8_t again[1024];
            EXPECT_EQ(m_dev->BulkTransfer(Endpoint::BulkIn, again, sizeof again, 100).status, Status::Stall);
            EXPECT_EQ(m_dev->Reset(Endpoint::BulkIn), Status::Ok);
        }
        if (r.status != Status::Ok) {
            // The reply is still there for the next read.
            const usb::Result next = m_dev->BulkTransfer(Endpoint::BulkIn, reply, sizeof reply, 500);
            EXPECT_EQ(next.status, Status::Ok);
            EXPECT_EQ(next.transferred, 8u);
        }
    }
    // Nothing to read: the time-out is a failure, not a zero-byte success.
    std::uint8_t buf[1024];
    const usb::Result idle = m_dev->BulkTransfer(Endpoint::BulkIn, buf, sizeof buf, 50);
    EXPECT_EQ(idle.status, Status::TimedOut);
    EXPECT_EQ(idle.transferred, 0u);
}

// An instrument that holds a pipe is alive: a transfer meanwhile runs out of
// its time with nothing moved and its cancel is answered (an OUT the
// instrument did not take, an IN that brought nothing); once the hold is over
// the request goes through, taken once, and its answer comes once.
TEST_P(UsbBus, AHeldPipeTimesOutWithNothingMovedAndGoesOnAfterwards) {
    struct Case {
        const char* name;
        const char* fault;
        bool out;  // the OUT pipe is held, else the answer on IN
    };
    const Case cases[] = {
        {"OUT held", "out-hold,word=EB90B0F4,count=1,after=1500", true},
        {"answer held", "in-hold,word=EB90B0F5,count=1,after=1500", false},
    };
    std::mutex noticesMutex;
    std::vector<std::string> notices;
    m_server.SetHoldNotice([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(noticesMutex);
        notices.push_back(line);
    });
    m_inst->SetRegister(0xEB90B0F4, 0x44);
    m_inst->SetRegister(0xEB90B0F5, 0x55);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::UsbFaultRule rule;
        std::string error;
        ASSERT_TRUE(sim::ParseUsbFaultRule(c.fault, &rule, &error)) << error;
        m_server.AddFault(rule);
        const std::vector<std::uint8_t> request = {0xEB, 0x90, 0xB0, std::uint8_t(c.out ? 0xF4 : 0xF5)};
        const std::size_t before = m_inst->Outs().size();
        usb::Result sent = Send(request);
        if (c.out) {
            EXPECT_EQ(sent.status, Status::TimedOut);
            EXPECT_EQ(sent.transferred, 0u);
            EXPECT_EQ(m_inst->Outs().size(), before) << "the instrument took nothing";
            // Sent again until the hold is over.
            ASSERT_TRUE(WaitFor([&] { return (sent = Send(request)).Ok(); }));
        }
        EXPECT_TRUE(sent.Ok());
        EXPECT_EQ(sent.transferred, 4u);
        EXPECT_EQ(m_inst->Outs().size(), before + 1) << "taken once";
        std::uint8_t reply[1024] = {};
        usb::Result r = m_dev->BulkTransfer(Endpoint::BulkIn, reply, sizeof reply, 100);
        if (!c.out) {
            EXPECT_EQ(r.status, Status::TimedOut);
            EXPECT_EQ(r.transferred, 0u);
            ASSERT_TRUE(
                WaitFor([&] { return (r = m_dev->BulkTransfer(Endpoint::BulkIn, reply, 1024, 100)).Ok(); }));
        }
        EXPECT_EQ(r.transferred, 8u);
        EXPECT_TRUE(std::equal(request.begin(), request.end(), reply));
        EXPECT_EQ(reply[7], c.out ? 0x44 : 0x55);
        EXPECT_EQ(m_dev->BulkTransfer(Endpoint::BulkIn, reply, sizeof reply, 100).status, Status::TimedOut)
            << "one answer";
    }
    m_server.SetHoldNotice(nullptr);
    EXPECT_EQ(notices, (std::vector<std::string>{"usb A1 holds OUT for 1500 ms after EB 90 B0 F4",
                                                 "usb A1 holds IN for 1500 ms after EB 90 B0 F5"}));
}

TEST_P(UsbBus, OverlappedTransfersCompleteInOrderAndCancel) {
    std::vector<std::unique_ptr<usb::Transfer>> xfers;
    std::vector<std::vector<std::uint8_t>> bufs(4, std::vector<std::uint8_t>(64));
    for (int i = 0; i < 4; ++i) {
        xfers.push_back(m_dev->NewTransfer(Endpoint::BulkIn));
        ASSERT_EQ(xfers[i]->Begin(bufs[i].data(), 64), Status::Ok);
        EXPECT_EQ(xfers[i]->Begin(bufs[i].data(), 64), Status::NotSubmitted);  // still pending
    }
    // Nothing to read yet: the wait answers false and cancels nothing.
    EXPECT_FALSE(xfers[0]->Wait(30));
    EXPECT_TRUE(xfers[0]->Pending());
    std::vector<std::uint8_t> raw(100);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
    m_inst->QueueRaw(raw);
    ASSERT_TRUE(xfers[0]->Wait(10000));
    ASSERT_TRUE(xfers[1]->Wait(10000));
    usb::Result r0 = xfers[0]->Finish();
    usb::Result r1 = xfers[1]->Finish();
    EXPECT_EQ(r0.status, Status::Ok);
    EXPECT_EQ(r0.transferred, 64u);
    EXPECT_EQ(r1.transferred, 36u);
    EXPECT_EQ(bufs[0][63], 63);
    EXPECT_EQ(bufs[1][0], 64);
    // The two still pending are cancelled by Abort and still complete.
    m_dev->Abort(Endpoint::BulkIn);
    for (int i = 2; i < 4; ++i) {
        ASSERT_TRUE(xfers[i]->Wait(10000));
        const usb::Result r = xfers[i]->Finish();
        EXPECT_EQ(r.status, Status::Cancelled);
        EXPECT_EQ(r.transferred, 0u);
    }
    // A single transfer's own cancel.
    ASSERT_EQ(xfers[0]->Begin(bufs[0].data(), 64), Status::Ok);
    xfers[0]->Cancel();
    ASSERT_TRUE(xfers[0]->Wait(10000));
    EXPECT_EQ(xfers[0]->Finish().status, Status::Cancelled);
}

// A bus answers an OUT transfer while a stream flows on IN: with a megabyte
// of IN requests waiting, a command sent while the emulator serves them is
// taken before all of them have been answered.
TEST_P(UsbBus, AnOutTransferIsTakenWhileAStreamIsServed) {
    constexpr int kIns = 64;
    constexpr std::uint32_t kSize = 16 * 1024;
    std::vector<std::unique_ptr<usb::Transfer>> ins;
    std::vector<std::vector<std::uint8_t>> bufs(kIns, std::vector<std::uint8_t>(kSize));
    for (int i = 0; i < kIns; ++i) {
        ins.push_back(m_dev->NewTransfer(Endpoint::BulkIn));
        ASSERT_EQ(ins[i]->Begin(bufs[i].data(), kSize), Status::Ok);
    }
    m_inst->HoldNextStreamRead();
    ASSERT_TRUE(Send({0xEB, 0x90, 0xB7, 0x12}).Ok());  // the stream starts
    ASSERT_TRUE(m_inst->WaitStreamHeld());
    // The command goes out while the emulator is serving the IN requests.
    std::vector<std::uint8_t> command = {0xEB, 0x90, 0xB3, 0x00};
    auto out = m_dev->NewTransfer(Endpoint::BulkOut);
    ASSERT_EQ(out->Begin(command.data(), 4), Status::Ok);
    m_inst->ReleaseStream();
    ASSERT_TRUE(out->Wait(30000));
    EXPECT_TRUE(out->Finish().Ok());
    const auto wordsAtOuts = m_inst->WordsAtOuts();
    ASSERT_EQ(wordsAtOuts.size(), 2u);
    EXPECT_EQ(wordsAtOuts[0], 0u);
    EXPECT_LT(wordsAtOuts[1] * 4, std::uint64_t(kIns) * kSize / 2);
    // The stream itself is whole and in order.
    std::uint32_t next = 0;
    for (int i = 0; i < kIns; ++i) {
        ASSERT_TRUE(ins[i]->Wait(30000));
        const usb::Result r = ins[i]->Finish();
        ASSERT_TRUE(r.Ok());
        ASSERT_EQ(r.transferred, kSize);
        for (std::uint32_t k = 0; k < kSize; k += 4, ++next) {
            const std::uint32_t w = (std::uint32_t(bufs[i][k]) << 24) |
                                    (std::uint32_t(bufs[i][k + 1]) << 16) |
                                    (std::uint32_t(bufs[i][k + 2]) << 8) | bufs[i][k + 3];
            ASSERT_EQ(w, next);
        }
    }
}

// A bus that answers nothing more on IN, cancels included: a synchronous
// transfer gives up and says so (Unanswered) within the device library's
// bound of silence (4 s from its start; the rule is 5 s), a given-up
// overlapped transfer is waited for no more, and a stop in scope of the
// waiting thread ends a wait at once. (On the bridge's kernel bus the
// discard of a transfer reaches the emulator, which does not answer it
// either; the overlapped transfer is checked on the emulator backend.)
TEST_P(UsbBus, AnUnansweredTransferIsGivenUpAndAStopEndsItsWait) {
    using Clock = std::chrono::steady_clock;
    sim::UsbFaultRule rule;
    std::string error;
    ASSERT_TRUE(sim::ParseUsbFaultRule("in-hang", &rule, &error)) << error;
    m_server.AddFault(rule);
    ASSERT_TRUE(Send({0xEB, 0x90, 0xB0, 0xF4}).Ok());  // OUT still goes
    std::uint8_t buf[1024];
    const auto asked = Clock::now();
    const usb::Result unanswered = m_dev->BulkTransfer(Endpoint::BulkIn, buf, sizeof buf, 100);
    const auto givenUp = Clock::now() - asked;
    EXPECT_EQ(unanswered.status, Status::Unanswered);
    EXPECT_LT(givenUp, std::chrono::seconds(5)) << "given up after the bound of silence";
    std::printf(
        "an unanswered transfer was given up after %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(givenUp).count()));
    if (!m_rig.Libusb()) {
        auto x = m_dev->NewTransfer(Endpoint::BulkIn);
        ASSERT_EQ(x->Begin(buf, sizeof buf), Status::Ok);
        x->Cancel();
        EXPECT_FALSE(x->Wait(300));
        x->Abandon(nullptr);
        EXPECT_FALSE(x->Pending());
        const auto start = Clock::now();
        x.reset();  // nothing waits for it any more
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    }
    WaitStop stop;
    std::thread setter([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.Stop();
    });
    const auto start = Clock::now();
    usb::Result r;
    {
        const WaitStop::Scope scope(stop);
        r = m_dev->BulkTransfer(Endpoint::BulkIn, buf, sizeof buf, 20000);
    }
    const auto took = Clock::now() - start;
    setter.join();
    EXPECT_EQ(r.status, Status::Cancelled);
    EXPECT_LT(took, std::chrono::seconds(2));
    // A stop that is set already: nothing is waited for at all.
    const WaitStop::Scope scope(stop);
    const auto again = Clock::now();
    EXPECT_EQ(m_dev->BulkTransfer(Endpoint::BulkIn, buf, sizeof buf, 20000).status, Status::Cancelled);
    EXPECT_LT(Clock::now() - again, std::chrono::seconds(2));
    // Pulled out, the transfers the bus kept come back.
    EXPECT_TRUE(m_server.Detach(m_inst->Serial()));
}

TEST_P(UsbBus, UnplugEndsPendingTransfersAndIsReported) {
    std::atomic<int> arrivals{0}, removals{0};
    const int id = m_backend->AddHotplugListener([&](bool arrived) { (arrived ? arrivals : removals)++; });
    ASSERT_GE(id, 0);
    auto xfer = m_dev->NewTransfer(Endpoint::BulkIn);
    std::vector<std::uint8_t> buf(512);
    ASSERT_EQ(xfer->Begin(buf.data(), 512), Status::Ok);

    ASSERT_TRUE(m_server.Detach(0xA1));
    ASSERT_TRUE(xfer->Wait(10000));
    EXPECT_EQ(xfer->Finish().status, Status::NoDevice);
    ASSERT_TRUE(WaitFor([&] { return removals.load() == 1; }));
    EXPECT_FALSE(m_dev->IsAttached());
    EXPECT_EQ(xfer->Begin(buf.data(), 512), Status::NoDevice);
    std::uint8_t word[4] = {0xEB, 0x90, 0xB0, 0xF4};
    EXPECT_EQ(m_dev->BulkTransfer(Endpoint::BulkOut, word, 4, 100).status, Status::NoDevice);
    EXPECT_TRUE(m_backend->ListInstruments().empty());

    m_server.Attach(std::make_shared<FakeInstrument>(0xA1), 512);
    ASSERT_TRUE(WaitFor([&] { return arrivals.load() == 1; }));
    // The plugged-in instrument is a new device; the old handle stays dead.
    auto list = m_backend->ListInstruments();
    ASSERT_EQ(list.size(), 1u);
    auto fresh = m_backend->Open(list[0]);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, m_dev);
    EXPECT_TRUE(fresh->IsAttached());
    m_backend->RemoveHotplugListener(id);
}

// A handle may be let go on any thread, the backend's event thread
// included: here a transfer is abandoned (its cancellation takes longer than
// the owner waits), the owner lets go of the device, and the late completion
// holds the last reference. The backend goes on serving.
TEST_P(UsbBus, LastReferenceGoesInACompletion) {
    if (m_rig.Libusb()) m_rig.Bridge().HoldCancels(true);
    std::vector<std::uint8_t> buf(512);
    {
        auto xfer = m_dev->NewTransfer(Endpoint::BulkIn);
        ASSERT_EQ(xfer->Begin(buf.data(), 512), Status::Ok);
        // Destroying it cancels and waits a while for the transfer to come back.
    }
    m_dev.reset();
    if (m_rig.Libusb()) {
        m_rig.Bridge().HoldCancels(false);
        // The completion comes and the handle is closed.
        EXPECT_TRUE(WaitFor([&] { return m_rig.Bridge().OpenNodes() == 0; }, std::chrono::seconds(10)));
    }
    // Served: a fresh handle exchanges with the instrument.
    std::shared_ptr<usb::Device> again;
    ASSERT_TRUE(WaitFor([&] { return (again = m_backend->OpenByNumber(0)) != nullptr; }));
    std::uint8_t word[4] = {0xEB, 0x90, 0xB0, 0xF4};
    EXPECT_TRUE(again->BulkTransfer(Endpoint::BulkOut, word, 4, 1000).Ok());
}

// Closing the backend (what UnInitDll does) ends what its handles still do:
// a pending transfer comes back, later transfers and opens fail.
TEST_P(UsbBus, ClosedBackendEndsItsHandles) {
    auto xfer = m_dev->NewTransfer(Endpoint::BulkIn);
    std::vector<std::uint8_t> buf(512);
    ASSERT_EQ(xfer->Begin(buf.data(), 512), Status::Ok);
    m_backend->Close();
    ASSERT_TRUE(xfer->Wait(10000));
    const usb::Result r = xfer->Finish();
    EXPECT_TRUE(r.status == Status::Cancelled || r.status == Status::NoDevice) << usb::StatusText(r.status);
    EXPECT_EQ(xfer->Begin(buf.data(), 512), Status::NoDevice);
    std::uint8_t word[4] = {0xEB, 0x90, 0xB0, 0xF4};
    EXPECT_EQ(m_dev->BulkTransfer(Endpoint::BulkOut, word, 4, 100).status, Status::NoDevice);
    usb::DeviceInfo info;
    info.key = m_dev->Key();
    EXPECT_EQ(m_backend->Open(info), nullptr);
    EXPECT_EQ(m_backend->AddHotplugListener([](bool) {}), -1);
    m_backend->Close();  // twice is fine
}

TEST_P(UsbBus, EmulatorGoneEndsEverything) {
    auto xfer = m_dev->NewTransfer(Endpoint::BulkIn);
    std::vector<std::uint8_t> buf(512);
    ASSERT_EQ(xfer->Begin(buf.data(), 512), Status::Ok);
    m_server.Stop();
    ASSERT_TRUE(xfer->Wait(10000));
    EXPECT_EQ(xfer->Finish().status, Status::NoDevice);
    EXPECT_FALSE(m_dev->IsAttached());
    // The emulator backend has no bus left to read; on a kernel bus the
    // instrument has gone from it.
    std::vector<usb::DeviceInfo> list;
    if (m_rig.Libusb()) {
        EXPECT_TRUE(WaitFor([&] { return m_backend->ListInstruments().empty(); }));
    } else {
        EXPECT_NE(m_backend->Enumerate(list), Status::Ok);
    }
}

}  // namespace
}  // namespace plrn::test
