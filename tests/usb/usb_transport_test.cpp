// The USB transport against a scripted instrument behind the in-process USB
// emulator, over each backend (the emulator backend, and libusb on the
// bridge's kernel bus): exchange bytes, numbered log lines of failures, reads
// and drains, and the receive loop (order, two at once, forced end, unplug,
// bounds).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "PlrnDeviceDriverUSB.h"
#include "UsbPath.h"
#include "UsbTestSupport.h"
#include "UsbTransportFixture.h"
#include "usb/PlrnUsb.h"

namespace plrn::test {
namespace {

// What a failure line of the fixture's transport (device 3) says after its
// numbered text.
constexpr const char* kOf3 = ": USB device 3: ";

std::uint32_t Be(const std::uint8_t* b) {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

// Checks that `all` holds counting words 0, 1, 2, ... and answers how many.
::testing::AssertionResult CountingWords(const Bytes& all, std::size_t* words) {
    if (all.size() % 4 != 0)
        return ::testing::AssertionFailure() << "length " << all.size() << " not a word multiple";
    for (std::size_t i = 0; i < all.size() / 4; ++i)
        if (Be(&all[i * 4]) != static_cast<std::uint32_t>(i))
            return ::testing::AssertionFailure() << "word " << i << " holds " << Be(&all[i * 4]);
    *words = all.size() / 4;
    return ::testing::AssertionSuccess();
}

class UsbTransport : public UsbTransportFixture {};

INSTANTIATE_TEST_SUITE_P(Backends, UsbTransport, PLRN_USB_PATHS);

TEST_P(UsbTransport, ExchangesSendTheRegisterForms) {
    m_inst->SetRegister(0xEB90B09A, 0x12345678);
    m_inst->SetRegister(0xEB90B012, 0x0000BEEF);
    struct Case {
        const char* name;
        std::function<bool(CPlrnDeviceDriver&)> op;
        std::vector<Bytes> sent;
    };
    std::uint32_t value = 0;
    const Case cases[] = {
        {"write with read-back",
         [](CPlrnDeviceDriver& t) { return t.SetReg(0xEB90B089, 300, 2, 0); },
         {{0xEB, 0x92, 0xA0, 0x89, 0x00, 0x00, 0x01, 0x2C}, {0xEB, 0x92, 0xB0, 0x89}}},
        {"read, channel 9",
         [&](CPlrnDeviceDriver& t) { return t.GetReg(0xEB90B00A, &value, 0, 9) && value == 0x12345678; },
         {{0xEB, 0x90, 0xB0, 0x9A}}},
        {"read, second bank",
         [&](CPlrnDeviceDriver& t) { return t.GetRegBank2(0xEB90B002, &value, 0, 9) && value == 0xBEEF; },
         {{0xEB, 0x90, 0xB0, 0x12}}},
        {"command, 4 bytes",
         [](CPlrnDeviceDriver& t) { return t.SendCmd(0xEB90BA00, 1, 3); },
         {{0xEB, 0x91, 0xBA, 0x30}}},
        {"write of the second bank",
         [](CPlrnDeviceDriver& t) { return t.SetRegBank2(0xEB90B002, 7, 1, 9); },
         {{0xEB, 0x91, 0xA0, 0x12, 0, 0, 0, 7}, {0xEB, 0x91, 0xB0, 0x12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = m_inst->Outs().size();
        EXPECT_TRUE(c.op(*m_t));
        const auto outs = m_inst->Outs();
        EXPECT_EQ(std::vector<Bytes>(outs.begin() + static_cast<std::ptrdiff_t>(before), outs.end()), c.sent);
    }
    EXPECT_TRUE(LogLines().empty());
}

// Each failing step writes its own numbered line and answers false.
TEST_P(UsbTransport, FailuresWriteTheirNumberedLogLines) {
    struct Case {
        const char* name;
        std::vector<const char*> faults;
        bool write;        // SetReg, else GetReg
        Bytes strayReply;  // served instead of the instrument's reply
        bool result;
        std::vector<std::string> log;
    };
    // Each line: its numbered text, the device, what happened.
    const auto G = [](const char* n, const char* what) { return std::string("_GetReg ") + n + kOf3 + what; };
    const auto S = [](const char* n, const char* what) {
        return std::string("CPlrnDeviceDriverUSB::_SetReg ") + n + kOf3 + what;
    };
    const std::string readFailed = std::string("Receive line 336") + kOf3 + "the reply read failed (error)";
    const Case cases[] = {
        {"read request not sent",
         {"out-fail,count=1"},
         false,
         {},
         false,
         {G("111111", "the read request was not sent (error)")}},
        {"read request short",
         {"out-short,count=1"},
         false,
         {},
         false,
         {G("222222", "the read request went out short")}},
        {"reply read failed",
         {"in-fail,count=1"},
         false,
         {},
         false,
         {readFailed, G("333333", "no complete reply (error)")}},
        {"reply short",
         {"in-short,count=1"},
         false,
         {},
         false,
         {G("333333", "no complete reply (4 of 8 bytes)")}},
        {"reply echoes another word", {}, false, {0xEB, 0x90, 0xB0, 0x55, 0, 0, 0, 1}, false, {}},
        {"first write send fails, second goes", {"out-fail,count=1"}, true, {}, true, {}},
        {"write not sent twice",
         {"out-fail,count=2"},
         true,
         {},
         false,
         {S("111111", "the write was not sent in two attempts (error)")}},
        {"write short", {"out-short,count=1"}, true, {}, false, {S("222222", "the write went out short")}},
        {"read-back request not sent",
         {"out-fail,skip=1,count=1"},
         true,
         {},
         false,
         {S("333333", "the read-back request was not sent (error)")}},
        {"read-back request short",
         {"out-short,skip=1,count=1"},
         true,
         {},
         false,
         {S("444444", "the read-back request went out short")}},
        {"read-back reply failed",
         {"in-fail,count=1"},
         true,
         {},
         false,
         {readFailed, S("555555", "no complete reply to the read-back (error)")}},
        {"read-back value differs",
         {},
         true,
         {0xEB, 0x90, 0xB0, 0x89, 0, 0, 0, 2},
         false,
         {S("888888", "the value read back differs from the one written")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : c.faults) Fault(f);
        if (!c.strayReply.empty()) {
            m_inst->Mute(true);
            m_inst->QueueRaw(c.strayReply);
        }
        std::uint32_t value = 0xCAFE;
        const bool ok = c.write ? m_t->SetReg(0xEB90B089, 1, 0, 0) : m_t->GetReg(0xEB90B0F4, &value, 0, 0);
        EXPECT_EQ(ok, c.result);
        if (!ok && !c.write) {
            EXPECT_EQ(value, 0xCAFEu);
        }
        EXPECT_EQ(LogLines(), c.log);
        m_inst->Mute(false);
        EXPECT_TRUE(m_t->FlushInput());  // a reply left behind goes
        ClearLog();
    }
}

// A request whose answer comes after the endpoint time-out was still taken:
// it is not sent again, and the exchanges after it stay in step. (On the
// bridge's kernel bus the transfer ends as a time-out that reports the
// bytes taken.)
TEST_P(UsbTransport, ALateAnswerToARequestIsNotARepeat) {
    m_inst->SetRegister(0xEB90B09A, 0x12345678);
    struct Case {
        const char* name;
        const char* fault;
        bool write;
        std::size_t requests;
    };
    const Case cases[] = {
        {"read request answered late", "out-late,count=1,after=400", false, 1},
        {"write answered late", "out-late,count=1,after=400", true, 2},
        {"read-back request answered late", "out-late,skip=1,count=1,after=400", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fault(c.fault);
        const std::size_t before = m_inst->Outs().size();
        std::uint32_t value = 0;
        EXPECT_TRUE(c.write ? m_t->SetReg(0xEB90B089, 300, 2, 0) : m_t->GetReg(0xEB90B00A, &value, 0, 9));
        EXPECT_EQ(m_inst->Outs().size() - before, c.requests);
        EXPECT_TRUE(LogLines().empty());
        value = 0;
        EXPECT_TRUE(m_t->GetReg(0xEB90B00A, &value, 0, 9));
        EXPECT_EQ(value, 0x12345678u);
        ClearLog();
    }
}

TEST_P(UsbTransport, NotConnectedTransportRefusesEverything) {
    CPlrnDeviceDriverUSB closed(0, m_dev, false);
    std::uint32_t value = 0;
    EXPECT_FALSE(closed.GetReg(0xEB90B0F4, &value, 0, 0));
    EXPECT_FALSE(closed.SetReg(0xEB90B089, 1, 0, 0));
    EXPECT_FALSE(closed.SendCmd(0xEB90B712, 0, 0));
    std::uint8_t buf[8];
    std::int32_t len = 8;
    EXPECT_FALSE(closed.Receive(buf, &len));
    EXPECT_EQ(len, 0);
    std::uint32_t rlen = 100;
    EXPECT_FALSE(closed.ReadData(buf, &rlen));
    EXPECT_EQ(rlen, 0u);
    EXPECT_TRUE(closed.FlushInput());
    EXPECT_FALSE(closed.StartRecv(2));  // bounded: the loop never comes up
    EXPECT_FALSE(closed.IsRecving());
    EXPECT_TRUE(closed.StopRecv());
    EXPECT_EQ(
        LogLines(),
        (std::vector<std::string>{
            "_GetReg 111111: USB device 0: the read request was not sent (not open)",
            "CPlrnDeviceDriverUSB::_SetReg 111111: USB device 0: the write was not sent in two attempts "
            "(not open)",
            "Receive line 308: USB device 0 is not open", "Receive line 308: USB device 0 is not open"}));
    EXPECT_TRUE(m_inst->Outs().empty());
}

TEST_P(UsbTransport, ReadDataTakesPiecesAndGivesUpWhenNothingComes) {
    Bytes frame(0x50000);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
    m_inst->QueueRaw(frame);
    Bytes got(frame.size());
    std::uint32_t len = static_cast<std::uint32_t>(got.size());
    EXPECT_TRUE(m_t->ReadData(got.data(), &len));
    EXPECT_EQ(len, frame.size());
    EXPECT_EQ(got, frame);
    EXPECT_EQ(Messages(" IN "), (std::vector<std::string>{"usb A1 IN 262144", "usb A1 IN 65536"}));

    // Nothing arrives: it keeps trying as long as an exchange waits for its
    // reply, then answers false, and the silent instrument is failed.
    ClearMessages();
    m_t->SetSilenceBound(1000);
    len = 100;
    EXPECT_FALSE(m_t->ReadData(got.data(), &len));
    EXPECT_EQ(len, 0u);
    EXPECT_GE(Messages(" IN 100").size(), 2u);
    EXPECT_TRUE(m_t->IsFailed());
}

// What the instrument sends may be shorter than what is asked for (a T1
// frame of fewer bins than the histogram ends at its trailer): the read
// ends where it ends, at a short transfer or, when it ends on a piece
// boundary, at the next transfer that brings nothing; it never waits on.
TEST_P(UsbTransport, ReadDataEndsWhereTheInstrumentStops) {
    struct Case {
        std::size_t sent;
        std::uint32_t asked;
        std::vector<std::string> ins;  // the IN transfers made
    };
    const Case cases[] = {
        {4008, 0x40008, {"usb A1 IN 262144"}},
        {0x40000 + 4, 0x40008, {"usb A1 IN 262144", "usb A1 IN 8"}},
        {0x40000, 0x40008, {"usb A1 IN 262144", "usb A1 IN 8"}},
        {0x4000, 0x10000, {"usb A1 IN 65536"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        ClearMessages();
        Bytes frame(c.sent);
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 13);
        m_inst->QueueRaw(frame);
        Bytes got(c.asked, 0);
        std::uint32_t len = c.asked;
        m_t->ReadData(got.data(), &len);
        EXPECT_EQ(len, c.sent);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), got.begin()));
        EXPECT_EQ(Messages(" IN "), c.ins);
    }
}

TEST_P(UsbTransport, FlushInputIsBoundedAndSkipsWhileReceiving) {
    // Idle: one 1024-byte read that comes back empty.
    EXPECT_TRUE(m_t->FlushInput());
    EXPECT_EQ(Messages(" IN "), (std::vector<std::string>{"usb A1 IN 1024"}));
    // Pending bytes go.
    m_inst->QueueRaw(Bytes(5000, 0x11));
    EXPECT_TRUE(m_t->FlushInput());
    EXPECT_TRUE(m_t->SetReg(0xEB90B089, 5, 0, 0)) << "nothing stale left before the reply";
    // While receiving, the loop owns bulk IN: the flush reads nothing.
    ASSERT_TRUE(m_t->StartRecv(2));
    ClearMessages();
    EXPECT_TRUE(m_t->FlushInput());
    EXPECT_TRUE(Messages(" IN 1024").empty());
    EXPECT_TRUE(m_t->StopRecv());
    // An instrument that never stops sending: the flush still ends.
    EXPECT_TRUE(m_t->SendCmd(0xEB90B712, 0, 0));
    EXPECT_TRUE(m_t->FlushInput());
    EXPECT_GT(m_inst->WordsSent(), 0u);
}

TEST_P(UsbTransport, StreamArrivesCompleteInOrderOneBlockPerTransfer) {
    const std::uint64_t words = (16u << 20) / 4;
    m_inst->SetWordLimit(words);
    ASSERT_TRUE(m_t->StartRecv(2));
    EXPECT_TRUE(m_t->IsRecving());
    ASSERT_TRUE(m_t->SendCmd(0xEB90B712, 0, 0));
    Bytes all;
    std::vector<KvtmDataPtr> blocks;
    ASSERT_TRUE(WaitFor([&] {
        Drain(*m_t, &all, &blocks);
        return all.size() >= words * 4;
    }));
    ASSERT_TRUE(m_t->SendCmd(0xEB90B702, 0, 0));
    ASSERT_TRUE(ReceiveUntilEnd(*m_t, &all, &blocks));
    EXPECT_TRUE(m_t->StopRecv());
    EXPECT_FALSE(m_t->IsRecving());
    std::size_t n = 0;
    EXPECT_TRUE(CountingWords(Bytes(all.begin(), all.end() - 4), &n));
    EXPECT_EQ(n, m_inst->WordsSent());
    for (const auto& b : blocks) {
        EXPECT_LE(b->length, 16 * 512);
        EXPECT_EQ(b->origin, 0);
        EXPECT_EQ(b->deviceIndex, 3);
        EXPECT_EQ(b->board, -1);
    }
    // The end word is the last 4 bytes of its transfer.
    EXPECT_EQ(Be(blocks.back()->data.get() + blocks.back()->length - 4), 0xEEEEDDDDu);
}

TEST_P(UsbTransport, TwoTransportsReceiveAtOnce) {
    std::shared_ptr<usb::Device> dev2;
    auto inst2 = Plug(0xB2, 1024, &dev2);
    ASSERT_NE(dev2, nullptr);
    CPlrnDeviceDriverUSB t2(4, dev2, true);
    const std::size_t target = 8u << 20;
    m_inst->SetWordLimit(target / 4);
    inst2->SetWordLimit(target / 4);
    ASSERT_TRUE(m_t->StartRecv(2));
    ASSERT_TRUE(t2.StartRecv(3));
    ASSERT_TRUE(m_t->SendCmd(0xEB90B712, 0, 0));
    ASSERT_TRUE(t2.SendCmd(0xEB90B712, 0, 0));
    Bytes a, b;
    std::vector<KvtmDataPtr> blocksB;
    ASSERT_TRUE(WaitFor([&] {
        Drain(*m_t, &a);
        Drain(t2, &b, &blocksB);
        return a.size() >= target && b.size() >= target;
    }));
    ASSERT_TRUE(m_t->SendCmd(0xEB90B702, 0, 0));
    ASSERT_TRUE(t2.SendCmd(0xEB90B702, 0, 0));
    ASSERT_TRUE(ReceiveUntilEnd(*m_t, &a));
    ASSERT_TRUE(ReceiveUntilEnd(t2, &b, &blocksB));
    EXPECT_TRUE(m_t->StopRecv());
    EXPECT_TRUE(t2.StopRecv());
    std::size_t na = 0, nb = 0;
    EXPECT_TRUE(CountingWords(Bytes(a.begin(), a.end() - 4), &na));
    EXPECT_TRUE(CountingWords(Bytes(b.begin(), b.end() - 4), &nb));
    EXPECT_EQ(na, m_inst->WordsSent());
    EXPECT_EQ(nb, inst2->WordsSent());
    for (const auto& blk : blocksB) {
        EXPECT_EQ(blk->deviceIndex, 4);
        EXPECT_LE(blk->length, 16 * 1024);
    }
}

// Stalls, failed and short transfers lose nothing of the stream.
TEST_P(UsbTransport, RecoverableFaultsKeepTheStreamIntact) {
    Fault("stall,skip=100,count=1");
    Fault("in-fail,skip=300,count=20");
    Fault("in-short,skip=500,count=50");
    m_inst->SetWordLimit((8u << 20) / 4);
    ASSERT_TRUE(m_t->StartRecv(2));
    ASSERT_TRUE(m_t->SendCmd(0xEB90B712, 0, 0));
    Bytes all;
    ASSERT_TRUE(WaitFor([&] {
        Drain(*m_t, &all);
        return all.size() >= (8u << 20);
    }));
    ASSERT_TRUE(m_t->SendCmd(0xEB90B702, 0, 0));
    ASSERT_TRUE(ReceiveUntilEnd(*m_t, &all));
    EXPECT_TRUE(m_t->IsRecving());
    EXPECT_TRUE(m_t->StopRecv());
    std::size_t n = 0;
    EXPECT_TRUE(CountingWords(Bytes(all.begin(), all.end() - 4), &n));
    EXPECT_EQ(n, m_inst->WordsSent());
    EXPECT_FALSE(Messages("IN stall").empty());
}

// In the TTTR modes the loop gives up after 1,000 consecutive failures with
// the end word; in the ITTR mode it keeps trying; failures between
// successes do not add up. Either way 1,000 failures in a row mark the
// receive as failed (ReceiveFailed), for the run to end on.
// The receive loop gives up on a row of failed transfers after 1000 of them,
// or once they have failed for as long as a silent bus is given, whichever
// comes first: paced by a long pause after each failure, the row is given up
// in time, long before its 1000th failure.
TEST_P(UsbTransport, ForcedEndAfterConsecutiveFailures) {
    struct Case {
        const char* name;
        std::int32_t mode;
        std::vector<const char*> faults;
        bool forcedEnd;
        bool failed;
        bool paced = false;  // 50 ms after each failure, the row's time bound as the library has it
    };
    const Case cases[] = {
        {"T2 gives up", 2, {"in-fail,count=1200"}, true, true},
        {"T3 gives up", 3, {"in-fail,count=1200"}, true, true},
        {"ITTR keeps trying", 0, {"in-fail,count=1100"}, false, true},
        {"failures apart do not add up",
         2,
         {"in-fail,count=700", "in-fail,skip=800,count=700"},
         false,
         false},
        {"T2 gives up in time", 2, {"in-fail"}, true, true, true},
    };
    std::uint32_t serial = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        std::shared_ptr<usb::Device> dev;
        auto inst = Plug(++serial, 512, &dev);
        ASSERT_NE(dev, nullptr);
        for (const char* f : c.faults) Fault(f, serial);
        inst->SetWordLimit((4u << 20) / 4);
        CPlrnDeviceDriverUSB t(0, dev, true);
        if (c.paced) {
            t.SetRetryPause(50);
        } else {
            // The count of failures matters, not their pace.
            t.SetRetryPause(0);
            t.SetFailingRowLimit(3600000);
        }
        ASSERT_TRUE(t.StartRecv(c.mode));
        ASSERT_TRUE(t.SendCmd(0xEB90B712, 0, 0));
        Bytes all;
        std::vector<KvtmDataPtr> blocks;
        if (c.forcedEnd) {
            ASSERT_TRUE(WaitFor([&] { return !t.IsRecving(); }));
            DrainAll(t, &all, &blocks);
            ASSERT_FALSE(blocks.empty());
            EXPECT_EQ(blocks.back()->length, 4);
            EXPECT_EQ(Be(blocks.back()->data.get()), 0xEEEEDDDDu);
            // How many failed in a row: 1000 when counted, fewer when paced.
            const auto log = LogLines();
            int failed = 0;
            EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                    [&](const std::string& l) {
                                        return std::sscanf(l.c_str(),
                                                           "Force FinishDataXfer return: %d transfers in a "
                                                           "row failed",
                                                           &failed) == 1;
                                    }),
                      1);
            if (c.paced) {
                EXPECT_GT(failed, 0);
                EXPECT_LT(failed, 1000);
            } else {
                EXPECT_EQ(failed, 1000);
            }
        } else {
            // Data flows once the failures are over; the loop is still there.
            const std::size_t need = 4u << 20;
            ASSERT_TRUE(WaitFor([&] {
                Drain(t, &all);
                return all.size() >= need && inst->WordsSent() * 4 >= need;
            }));
            EXPECT_TRUE(t.IsRecving());
            const auto log = LogLines();
            EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                    [](const std::string& l) {
                                        return l.rfind("Force FinishDataXfer return", 0) == 0;
                                    }),
                      0);
            std::size_t n = 0;
            EXPECT_TRUE(
                CountingWords(Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(need)), &n));
        }
        EXPECT_EQ(t.ReceiveFailed(), c.failed);
        EXPECT_TRUE(t.StopRecv());
        EXPECT_TRUE(t.IsConnected()) << "failing transfers are no unplug";
        ASSERT_TRUE(t.StartRecv(c.mode));
        EXPECT_FALSE(t.ReceiveFailed()) << "a new receive starts unfailed";
        EXPECT_TRUE(t.StopRecv());
        m_server.Detach(serial);
    }
}

TEST_P(UsbTransport, UnplugMidStreamEndsTheLoop) {
    for (std::int32_t mode : {2, 0}) {
        SCOPED_TRACE(mode);
        std::shared_ptr<usb::Device> dev;
        auto inst = Plug(0x200u + static_cast<std::uint32_t>(mode), 512, &dev);
        inst->SetWordLimit((4u << 20) / 4);  // still streaming when pulled out
        ASSERT_NE(dev, nullptr);
        CPlrnDeviceDriverUSB t(1, dev, true);
        ASSERT_TRUE(t.StartRecv(mode));
        ASSERT_TRUE(t.SendCmd(0xEB90B712, 0, 0));
        Bytes all;
        std::vector<KvtmDataPtr> blocks;
        ASSERT_TRUE(WaitFor([&] {
            Drain(t, &all, &blocks);
            return all.size() >= (2u << 20);
        }));
        ASSERT_TRUE(m_server.Detach(inst->Serial()));
        ASSERT_TRUE(WaitFor([&] { return !t.IsRecving(); }));
        // Not connected from the moment the loop saw it, whenever the bus's
        // own notice comes.
        EXPECT_FALSE(t.IsConnected());
        DrainAll(t, &all, &blocks);
        std::size_t n = 0;
        if (mode == 2) {
            // The TTTR task learns the end from the end word.
            EXPECT_EQ(Be(blocks.back()->data.get()), 0xEEEEDDDDu);
            EXPECT_EQ(blocks.back()->length, 4);
            all.resize(all.size() - 4);
        }
        EXPECT_TRUE(CountingWords(all, &n));
        EXPECT_TRUE(t.StopRecv());
        EXPECT_FALSE(t.ReceiveFailed()) << "an unplug is no transfer failure";
        // Nothing to receive from any more: the start answers false at once.
        EXPECT_FALSE(t.StartRecv(mode));
        std::uint32_t value;
        EXPECT_FALSE(t.GetReg(0xEB90B0F4, &value, 0, 0));
        // Asked again and again (DevConnected drains idle instruments), a
        // gone instrument is not read and fills no log.
        ClearLog();
        for (int i = 0; i < 20; ++i) EXPECT_FALSE(t.FlushInput());
        const auto log = LogLines();
        EXPECT_EQ(std::count(log.begin(), log.end(), "Receive line 336"), 0);
    }
}

// A bus that stops answering, cancels included, holds the end of a receive
// for one bound, not for a wait per transfer.
TEST_P(UsbTransport, AHungBusHoldsTheStopForOneBound) {
    std::shared_ptr<usb::Device> dev;
    auto inst = Plug(0x300, 512, &dev);
    ASSERT_NE(dev, nullptr);
    inst->SetWordLimit((64u << 20) / 4);
    Fault("in-hang,skip=64", inst->Serial());
    CPlrnDeviceDriverUSB t(2, dev, true);
    ASSERT_TRUE(t.StartRecv(2));
    ASSERT_TRUE(t.SendCmd(0xEB90B712, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return !Messages("IN hang").empty(); }));
    ClearLog();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.StopRecv());
    const auto held = std::chrono::steady_clock::now() - start;
    EXPECT_LT(held, std::chrono::seconds(30)) << "a wait per transfer would be 32 x 10 s";
    const auto log = LogLines();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.find("did not come back after their cancel") != std::string::npos;
                            }),
              1);
    // Pulled out, the instrument's pending transfers come back.
    ASSERT_TRUE(m_server.Detach(inst->Serial()));
    EXPECT_TRUE(WaitFor([&] { return !t.IsConnected() || !t.IsRecving(); }));
}

// An instrument whose bus answers nothing more on IN, not even cancels: the
// exchange that meets it gives up once, within its bound (over libusb on the
// bridge's kernel bus as well), and the transport counts as failed, said in
// one line. From then on nothing is sent, every
// call answers false at once and nothing more is logged.
TEST_P(UsbTransport, AnInstrumentThatStopsAnsweringIsFailedAndLeftAlone) {
    Fault("in-hang");
    std::uint32_t value = 0;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_t->GetReg(0xEB90B0F4, &value, 0, 0));
    const auto failed = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(failed, std::chrono::seconds(5)) << "failed within the bound of silence";
    std::printf(
        "failed %lld ms after the read was asked\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(failed).count()));
    EXPECT_TRUE(m_t->IsFailed());
    EXPECT_FALSE(m_t->IsConnected());
    const auto failedLines = LogLines();
    EXPECT_EQ(
        std::count_if(failedLines.begin(), failedLines.end(),
                      [](const std::string& l) { return l.find("stopped answering") != std::string::npos; }),
        1);
    ClearLog();
    ClearMessages();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(m_t->GetReg(0xEB90B0F4, &value, 0, 0));
        EXPECT_FALSE(m_t->SetReg(0xEB90B089, 1, 0, 0));
        EXPECT_FALSE(m_t->SendCmd(0xEB90B702, 0, 0));
        EXPECT_FALSE(m_t->FlushInput());
    }
    std::uint8_t buf[64];
    std::uint32_t len = sizeof buf;
    EXPECT_FALSE(m_t->ReadData(buf, &len));
    EXPECT_FALSE(m_t->StartRecv(2));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(Messages("usb A1").empty()) << "nothing sent to it";
}

// Exchanges that keep failing while the instrument sends nothing back write
// each failure line once; the first reply says how many were left out.
TEST_P(UsbTransport, RepeatedFailureLinesAreWrittenOnce) {
    Fault("in-fail,count=20");
    std::uint32_t value = 0;
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(m_t->GetReg(0xEB90B0F4, &value, 0, 0));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              std::string("Receive line 336") + kOf3 + "the reply read failed (error)",
                              std::string("_GetReg 333333") + kOf3 + "no complete reply (error)"}));
    ClearLog();
    EXPECT_TRUE(WaitFor([&] { return m_t->GetReg(0xEB90B0F4, &value, 0, 0); }));
    const auto log = LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("answers again"), std::string::npos) << log.back();
    EXPECT_FALSE(m_t->IsFailed()) << "an instrument that answers with errors is still there";
}

// A receive whose stream goes quiet asks the instrument (a register read):
// one that answers is left receiving past the bound, its replies are no
// part of the stream, and the stream that comes later arrives whole and in
// order; a bus that does not answer ends the receive within the bound, and
// the transport is failed.
TEST_P(UsbTransport, AQuietReceiveAsksTheBus) {
    m_inst->SetWordLimit(16);
    ASSERT_TRUE(m_t->StartRecv(2));
    ASSERT_TRUE(m_t->SendCmd(0xEB90B712, 0, 0));
    Bytes all;
    ASSERT_TRUE(WaitFor([&] {
        Drain(*m_t, &all);
        return all.size() >= 16 * 4;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(CPlrnDeviceDriver::kSilenceBoundMs + 500));
    EXPECT_GE(Messages("OUT EB 90 B0 F0").size(), 2u) << "asked while quiet";
    EXPECT_EQ(m_t->AnswersWhileStreaming(), CPlrnUsbQuietWatch::Answers::Yes);
    EXPECT_TRUE(m_t->IsRecving());
    EXPECT_FALSE(m_t->IsFailed());
    EXPECT_EQ(m_t->QueuedBlocks(), 0u);
    m_inst->SetWordLimit((1u << 20) / 4);
    ASSERT_TRUE(WaitFor([&] {
        Drain(*m_t, &all);
        return all.size() >= (1u << 20);
    }));
    ASSERT_TRUE(m_t->SendCmd(0xEB90B702, 0, 0));
    ASSERT_TRUE(ReceiveUntilEnd(*m_t, &all));
    EXPECT_TRUE(m_t->StopRecv());
    std::size_t n = 0;
    EXPECT_TRUE(CountingWords(Bytes(all.begin(), all.end() - 4), &n));
    EXPECT_EQ(n, m_inst->WordsSent());

    if (m_rig.Libusb()) return;  // there the kernel answers the cancel itself
    std::shared_ptr<usb::Device> dev;
    auto inst = Plug(0x301, 512, &dev);
    ASSERT_NE(dev, nullptr);
    inst->SetWordLimit((64u << 20) / 4);
    Fault("in-hang,skip=64", inst->Serial());
    CPlrnDeviceDriverUSB t(2, dev, true);
    ASSERT_TRUE(t.StartRecv(2));
    ASSERT_TRUE(t.SendCmd(0xEB90B712, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return !Messages("IN hang").empty(); }));
    const auto hung = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] {
        Bytes ignored;
        Drain(t, &ignored);
        return !t.IsRecving();
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - hung,
              std::chrono::milliseconds(CPlrnDeviceDriverUSB::kQuietProbeMs +
                                        CPlrnDeviceDriverUSB::kProbeAnswerMs + 3000));
    EXPECT_TRUE(t.IsFailed());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.StopRecv());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
        << "nothing waited for again";
}

// The answer to a quiet stream's ask that comes only after the receive has
// ended (the instrument held it) is no reply of the next exchange: that one
// reads on for its own, and nothing fails.
TEST_P(UsbTransport, AnAskAnsweredAfterItsReceiveIsNoLaterExchangesReply) {
    m_inst->SetRegister(0xEB90B0F4, 0x00C0FFEE);
    m_inst->SetWordLimit(16);
    Fault("in-hold,word=EB90B0F0,count=1,after=1500");
    ASSERT_TRUE(m_t->StartRecv(2));
    ASSERT_TRUE(m_t->SendCmd(0xEB90B712, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return !Messages("OUT EB 90 B0 F0").empty(); }));
    EXPECT_TRUE(m_t->StopRecv());
    ClearLog();
    std::uint32_t value = 0;
    EXPECT_TRUE(m_t->GetReg(0xEB90B0F4, &value, 0, 0));
    EXPECT_EQ(value, 0x00C0FFEEu);
    EXPECT_TRUE(m_t->GetReg(0xEB90B0F4, &value, 0, 0)) << "the next exchange reads its own reply";
    EXPECT_TRUE(LogLines().empty());
    EXPECT_FALSE(m_t->IsFailed());
}

TEST_P(UsbTransport, QueueKeptAtTheEndClearedAtTheNextStart) {
    m_inst->SetWordLimit((1u << 20) / 4);
    ASSERT_TRUE(m_t->StartRecv(2));
    EXPECT_FALSE(m_t->StartRecv(2)) << "a second start while receiving is refused";
    ASSERT_TRUE(m_t->SendCmd(0xEB90B712, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return m_t->QueuedBlocks() >= 10; }));
    ASSERT_TRUE(m_t->SendCmd(0xEB90B702, 0, 0));
    EXPECT_TRUE(m_t->StopRecv());
    EXPECT_TRUE(m_t->StopRecv());
    // The blocks the task did not take are all still there, in order.
    Bytes all;
    std::vector<KvtmDataPtr> blocks;
    DrainAll(*m_t, &all, &blocks);
    ASSERT_GE(blocks.size(), 10u);
    std::size_t n = 0;
    const bool ended = all.size() >= 4 && std::equal(all.end() - 4, all.end(), kEnd);
    EXPECT_TRUE(CountingWords(Bytes(all.begin(), ended ? all.end() - 4 : all.end()), &n));
    // Left on the queue, they go at the next start.
    std::vector<std::weak_ptr<KvtmData>> watch;
    for (auto& b : blocks) {
        watch.push_back(b);
        m_t->PushBlock(std::move(b));
    }
    blocks.clear();
    ASSERT_TRUE(m_t->StartRecv(2));
    for (const auto& w : watch) EXPECT_TRUE(w.expired());
    EXPECT_TRUE(m_t->StopRecv());
}

}  // namespace
}  // namespace plrn::test
