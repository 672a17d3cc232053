// How long a USB register exchange waits on its instrument. A live
// instrument that holds an exchange (a request not taken, an answer held:
// plrnsim's out-hold and in-hold) is waited for within the bound of silence:
// what it did not take is sent again, a reply read reads on for the same
// reply, and each request is taken once. One that stays silent fails the
// transport at the bound, said in one line. An unplug or a stop ends the wait
// at once. A send that went out in part goes on with its rest (a scripted
// device, as a bus can end a transfer after some of its packets).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "PlrnDeviceDriverUSB.h"
#include "UsbTransportFixture.h"
#include "WaitStop.h"
#include "usb/PlrnUsb.h"

namespace plrn::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class UsbExchangeWait : public UsbTransportFixture {
protected:
    // Log lines that say a transport stopped answering.
    std::size_t FailureLines() {
        const auto log = LogLines();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const std::string& l) {
            return l.find("stopped answering (asked, for") != std::string::npos;
        }));
    }
};

INSTANTIATE_TEST_SUITE_P(Backends, UsbExchangeWait, PLRN_USB_PATHS);

// Holds shorter than the bound: every exchange gets its own answer, the
// instrument took each request once, nothing is logged.
TEST_P(UsbExchangeWait, AHoldWithinTheBoundIsWaitedFor) {
    m_inst->SetRegister(0xEB90B0F4, 0x1234);
    m_t->SetSilenceBound(2000);
    struct Case {
        const char* name;
        const char* fault;
        int op;  // 0 read, 1 write with read-back, 2 command
        std::size_t requests;
        const char* waited;  // emulator messages that show the exchange went on meanwhile
    };
    const Case cases[] = {
        {"read request not taken", "out-hold,word=EB90B0F4,count=1,after=600", 0, 1, "OUT held"},
        {"read's reply held", "in-hold,word=EB90B0F4,count=1,after=600", 0, 1, " IN 1024"},
        {"write not taken", "out-hold,word=EB90A089,count=1,after=600", 1, 2, "OUT held"},
        {"read-back request not taken", "out-hold,word=EB90B089,count=1,after=600", 1, 2, "OUT held"},
        {"read-back's reply held", "in-hold,word=EB90B089,count=1,after=600", 1, 2, " IN 1024"},
        {"command not taken", "out-hold,word=EB90BA30,count=1,after=600", 2, 1, "OUT held"},
    };
    std::uint32_t written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fault(c.fault);
        ClearMessages();
        const std::size_t before = m_inst->Outs().size();
        std::uint32_t value = 0;
        switch (c.op) {
            case 0:
                EXPECT_TRUE(m_t->GetReg(0xEB90B0F4, &value, 0, 0));
                EXPECT_EQ(value, 0x1234u);
                break;
            case 1:
                EXPECT_TRUE(m_t->SetReg(0xEB90B089, ++written, 0, 0));
                EXPECT_TRUE(m_t->GetReg(0xEB90B089, &value, 0, 0));
                EXPECT_EQ(value, written);
                break;
            default:
                EXPECT_TRUE(m_t->SendCmd(0xEB90BA00, 0, 3));
                break;
        }
        EXPECT_EQ(Messages("holds").size(), 1u) << "the hold landed";
        EXPECT_GE(Messages(c.waited).size(), 2u);
        // Taken once each (the read-back case reads once more, above).
        EXPECT_EQ(m_inst->Outs().size() - before, c.requests + (c.op == 1 ? 1 : 0));
        EXPECT_FALSE(m_t->IsFailed());
        EXPECT_TRUE(LogLines().empty());
    }
}

// A hold that never ends, of either pipe: the exchange waits out the bound
// and fails, the transport is failed with one line, and from then on nothing
// is sent to it and every call answers at once.
TEST_P(UsbExchangeWait, AnInstrumentSilentForTheBoundIsFailed) {
    struct Case {
        const char* name;
        const char* fault;
    };
    const Case cases[] = {
        {"request never taken", "out-hold,word=EB90B0F4,count=1"},
        {"reply held for good", "in-hold,word=EB90B0F4,count=1"},
    };
    std::uint32_t serial = 0x400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        std::shared_ptr<usb::Device> dev;
        Plug(++serial, 512, &dev);
        ASSERT_NE(dev, nullptr);
        Fault(c.fault, serial);
        CPlrnDeviceDriverUSB t(3, dev, true);
        t.SetSilenceBound(1000);
        std::uint32_t value = 0;
        const auto start = Clock::now();
        EXPECT_FALSE(t.GetReg(0xEB90B0F4, &value, 0, 0));
        EXPECT_GE(Clock::now() - start, 1000ms) << "asked for the whole bound";
        EXPECT_TRUE(t.IsFailed());
        EXPECT_FALSE(t.IsConnected());
        EXPECT_EQ(FailureLines(), 1u);
        EXPECT_EQ(LogLines().size(), 1u) << "the failure's line alone";
        ClearMessages();
        const auto after = Clock::now();
        EXPECT_FALSE(t.GetReg(0xEB90B0F4, &value, 0, 0));
        EXPECT_FALSE(t.SetReg(0xEB90B089, 1, 0, 0));
        EXPECT_FALSE(t.SendCmd(0xEB90BA00, 0, 0));
        EXPECT_LT(Clock::now() - after, 500ms);
        EXPECT_TRUE(Messages(" OUT").empty()) << "nothing sent to it";
        m_server.Detach(serial);
    }
}

// An unplug, or a stop of the waits (the library's shutdown), ends an
// exchange that waits on a held instrument at once, not at the bound; the
// transport is not failed for it (an unplugged one is not connected).
TEST_P(UsbExchangeWait, AnUnplugOrAStopEndsTheWaitAtOnce) {
    for (const bool unplug : {true, false}) {
        SCOPED_TRACE(unplug ? "unplug" : "stop");
        ClearMessages();
        std::shared_ptr<usb::Device> dev;
        const std::uint32_t serial = unplug ? 0x501 : 0x502;
        Plug(serial, 512, &dev);
        ASSERT_NE(dev, nullptr);
        Fault("in-hold,word=EB90B0F4,count=1", serial);
        CPlrnDeviceDriverUSB t(3, dev, true);
        t.SetSilenceBound(60000);  // only the unplug or the stop ends the wait
        WaitStop stop;
        std::thread ender([&] {
            WaitFor([&] { return !Messages("holds").empty(); });
            if (unplug)
                m_server.Detach(serial);
            else
                stop.Stop();
        });
        std::uint32_t value = 0;
        bool answered = true;
        const auto start = Clock::now();
        {
            const WaitStop::Scope scope(stop);
            answered = t.GetReg(0xEB90B0F4, &value, 0, 0);
        }
        const auto took = Clock::now() - start;
        ender.join();
        EXPECT_FALSE(answered);
        EXPECT_LT(took, 30s) << "waited for the bound";
        EXPECT_FALSE(t.IsFailed());
        EXPECT_EQ(t.IsConnected(), !unplug);
        if (!unplug) m_server.Detach(serial);
    }
}

// A scripted device: each bulk OUT transfer answers the next result of its
// script (the bytes it reports taken are taken), and what it was given is
// kept. IN transfers run out of time.
class ScriptedDevice final : public usb::Device {
public:
    explicit ScriptedDevice(std::deque<usb::Result> outs) : m_outs(std::move(outs)) {}
    std::uint16_t VendorId() const override { return usb::kInstrumentVendorId; }
    std::uint16_t ProductId() const override { return usb::kInstrumentProductId; }
    const std::string& Key() const override { return m_key; }
    bool HasEndpoint(usb::Endpoint) const override { return true; }
    std::uint32_t MaxPacketSize(usb::Endpoint) const override { return 512; }
    bool IsAttached() const override { return true; }
    usb::Result BulkTransfer(usb::Endpoint ep, std::uint8_t* data, std::uint32_t length,
                             std::uint32_t) override {
        usb::Result r{usb::Status::TimedOut, 0};
        if (ep == usb::Endpoint::BulkOut && !m_outs.empty()) {
            r = m_outs.front();
            m_outs.pop_front();
        }
        // A transfer that runs out of time takes a while.
        if (r.status == usb::Status::TimedOut) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ep == usb::Endpoint::BulkIn) return r;
        m_given.emplace_back(data, data + length);
        m_taken.insert(m_taken.end(), data, data + std::min(r.transferred, length));
        return r;
    }
    std::unique_ptr<usb::Transfer> NewTransfer(usb::Endpoint) override { return nullptr; }
    void Abort(usb::Endpoint) override {}
    usb::Status Reset(usb::Endpoint) override { return usb::Status::Ok; }

    std::vector<Bytes> Given() const { return m_given; }
    Bytes Taken() const { return m_taken; }

private:
    std::string m_key = "scripted";
    std::deque<usb::Result> m_outs;
    std::vector<Bytes> m_given;
    Bytes m_taken;
};

class UsbSends : public UsbTestDir {};

// The T1 start command (8 bytes, no reply) as the bus ends its transfers:
// what the device did not take goes again, what it took never does.
TEST_F(UsbSends, ASendGoesOnWithWhatTheDeviceDidNotTake) {
    using usb::Status;
    struct Case {
        const char* name;
        std::deque<usb::Result> outs;
        bool sent;
        std::vector<std::size_t> given;  // the length of each transfer made
    };
    const Case cases[] = {
        {"nothing taken, then all", {{Status::TimedOut, 0}, {Status::Ok, 8}}, true, {8, 8}},
        {"part taken, then the rest",
         {{Status::TimedOut, 3}, {Status::TimedOut, 0}, {Status::Ok, 5}},
         true,
         {8, 5, 5}},
        {"all taken, its end late", {{Status::TimedOut, 8}}, true, {8}},
        {"failed", {{Status::Error, 0}}, false, {8}},
    };
    const RegisterRequest req = regform::MakeBoardWriteCommand(0xEB90B080, 0x3, 0);
    const Bytes command(req.WriteBytes(), req.WriteBytes() + 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dev = std::make_shared<ScriptedDevice>(c.outs);
        CPlrnDeviceDriverUSB t(0, dev, true);
        EXPECT_EQ(t._SendCmd(req), c.sent);
        std::vector<std::size_t> given;
        for (const Bytes& g : dev->Given()) given.push_back(g.size());
        EXPECT_EQ(given, c.given);
        // Each transfer began where the device's taking ended.
        std::size_t at = 0;
        for (const Bytes& g : dev->Given()) {
            at = command.size() - g.size();
            EXPECT_TRUE(std::equal(g.begin(), g.end(), command.begin() + static_cast<std::ptrdiff_t>(at)));
        }
        if (c.sent) {
            EXPECT_EQ(dev->Taken(), command);
        }
        EXPECT_FALSE(t.IsFailed());
    }
    // A device that never takes anything: sent again until the bound, then
    // failed.
    auto silent = std::make_shared<ScriptedDevice>(std::deque<usb::Result>{});
    CPlrnDeviceDriverUSB t(0, silent, true);
    t.SetSilenceBound(300);
    EXPECT_FALSE(t._SendCmd(req));
    EXPECT_GE(silent->Given().size(), 2u);
    EXPECT_TRUE(silent->Taken().empty());
    EXPECT_TRUE(t.IsFailed());
}

}  // namespace
}  // namespace plrn::test
