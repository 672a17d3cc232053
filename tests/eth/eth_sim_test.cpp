// The Ethernet transport against a running plrnsim on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EthTestLink.h"
#include "SimProcess.h"

using namespace plrn;
using namespace plrn::test;
using plrn::test::SimProcess;

namespace {

// SimLink owns a plrnsim process, a temporary directory where the emulator writes its request log
// and stream copy, and the holder and driver pointed at it.
struct SimLink {
    SimProcess sim;
    std::string dir = plrn::test::MakeTempDir("plrn-eth-sim");
    std::shared_ptr<CPlrnHandlePacket> holder;
    std::unique_ptr<CPlrnDeviceDriverEth> eth;

    // Teardown goes driver first, then holder, then the emulator. The directory is removed last
    // because the emulator writes into it until it stops.
    ~SimLink() {
        eth.reset();
        holder.reset();
        sim.Stop();
        plrn::test::RemoveTree(dir);
    }

    bool Start(std::vector<std::string> extra) {
        // Port 0 lets the system choose the emulator's port. The requests log and stream copy go
        // into dir so the tests can compare against them later.
        std::vector<std::string> args = {"--udp",        "127.0.0.1:0",      "--log", dir + "/requests.log",
                                         "--stream-out", dir + "/stream.bin"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        if (!sim.Start(args, &error)) {
            ADD_FAILURE() << "plrnsim did not start: " << error;
            return false;
        }
        EthLinkSettings s;
        // The device endpoint uses the port the running emulator actually reports, read only after
        // Start succeeded.
        s.device = {boost::asio::ip::address_v4::loopback(), sim.UdpPort()};
        s.bind = {boost::asio::ip::address_v4::loopback(), 0};
        holder = std::make_shared<CPlrnHandlePacket>(s);
        eth = std::make_unique<CPlrnDeviceDriverEth>(0, holder);
        eth->SetReplyTimeout(5000);
        eth->SetStartTimeout(30000);
        eth->SetT1Timeout(30000);
        // The link counts as started only if the shared socket opened.
        return holder->m_ptrSocket->IsOpen();
    }

    std::vector<std::string> Log() { return plrn::test::ReadLines(dir + "/requests.log"); }
};

// The length is compared to 4 before the last four bytes are read. The block matches only when
// those four bytes are the ones listed here.
bool EndsWithEndWord(const KvtmDataPtr& b) {
    const std::uint8_t* p = b->data.get() + b->length - 4;
    return b->length >= 4 && p[0] == 0xEE && p[1] == 0xEE && p[2] == 0xDD && p[3] == 0xDD;
}

}  // namespace

TEST(EthWithSim, Vn48RegistersAndWriteReadBack) {
    SimLink link;
    ASSERT_TRUE(link.Start({"--model", "VN48-16,serial=16001"}));
    std::uint32_t v = 0;
    // The values read back mirror the model argument: "VN48-16" reads 0x16 and "serial=16001"
    // reads 0x16001.
    ASSERT_TRUE(link.eth->GetReg(regid::kModelType, &v, 0, 0));
    EXPECT_EQ(v, 0x16u);
    ASSERT_TRUE(link.eth->GetReg(regid::kSerialNumber, &v, 0, 0));
    EXPECT_EQ(v, 0x16001u);
    ASSERT_TRUE(link.eth->SetReg(regid::kStartThreshold, 300, 0, 0));
    ASSERT_TRUE(link.eth->GetReg(regid::kStartThreshold, &v, 0, 0));
    EXPECT_EQ(v, 300u);
    ASSERT_TRUE(link.eth->SetRegBank2(regid::kBank2StopDelay, 1234, 0, 12));
    ASSERT_TRUE(link.eth->GetRegBank2(regid::kBank2StopDelay, &v, 0, 12));
    EXPECT_EQ(v, 1234u);

    // The six calls produce eight logged requests, since each SetReg and SetRegBank2 logs a write
    // and then a read, and each Get logs one read: 1 + 1 + 2 + 1 + 2 + 1 = 8.
    ASSERT_TRUE(plrn::test::WaitUntil([&] { return link.Log().size() >= 8; }));
    const std::vector<std::string> want = {
        "udp 00016001 EB 90 B0 F0", "udp 00016001 EB 90 B0 F4", "udp 00016001 EB 90 A0 89 00 00 01 2C",
        "udp 00016001 EB 90 B0 89", "udp 00016001 EB 90 B0 89", "udp 00016001 EB 90 A0 42 00 00 04 D2",
        "udp 00016001 EB 90 B0 42", "udp 00016001 EB 90 B0 42",
    };
    const auto log = link.Log();
    ASSERT_GE(log.size(), want.size());
    // Only the first eight lines are compared; any later requests are ignored.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + long(want.size())), want);
}

// A reply lost, late or spoilt is asked for again (the first exchange gets
// its answer), and no later exchange takes a reply of another.
TEST(EthWithSim, ReplyFaultsNeverShiftLaterExchanges) {
    const char* const faults[] = {
        "drop-reply,count=1", "drop-reply,count=3", "late-reply,count=1,delay-ms=700",
        "dup-reply,count=1",  "wrong-echo,count=1",
    };
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        SimLink link;
        ASSERT_TRUE(link.Start({"--model", "VN48-16,serial=16001", "--fault", fault}));
        // A 300 reply timeout makes the faulted first exchange ask again quickly. The longer
        // timeout comes back for the checks that follow.
        link.eth->SetReplyTimeout(300);
        std::uint32_t v = 0;
        EXPECT_TRUE(link.eth->GetReg(regid::kModelType, &v, 0, 0));
        EXPECT_EQ(v, 0x16u);
        link.eth->SetReplyTimeout(5000);
        // Two registers with different values are read in turn. A reply left over from the faulted
        // exchange would show as the other register's value.
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(link.eth->GetReg(regid::kSerialNumber, &v, 0, 0));
            EXPECT_EQ(v, 0x16001u);
            ASSERT_TRUE(link.eth->GetReg(regid::kModelType, &v, 0, 0));
            EXPECT_EQ(v, 0x16u);
        }
    }
}

TEST(EthWithSim, StreamBlocksEqualTheBytesSent) {
    SimLink link;
    ASSERT_TRUE(link.Start({"--model", "VN48-16,serial=16001", "--stream-rate", "20"}));
    ASSERT_TRUE(link.eth->SendCmd(regid::kT2Start, 0, 0));
    ASSERT_TRUE(link.eth->StartRecv(2));

    std::vector<KvtmDataPtr> blocks;
    std::size_t bytes = 0;
    bool stopped = false, ended = false;
    ASSERT_TRUE(plrn::test::WaitUntil(
        [&] {
            KvtmDataPtr b;
            // Each poll drains every block queued so far before deciding anything.
            while (link.eth->PopBlock(b)) {
                bytes += static_cast<std::size_t>(b->length);
                // The end word counts only after the stop has been sent, so an earlier block that
                // happens to end with those bytes does not end the wait.
                ended = ended || (stopped && EndsWithEndWord(b));
                blocks.push_back(std::move(b));
            }
            // stopped takes SendCmd's result, so a stop that fails to send is tried again on the
            // next poll once 2,000,000 bytes have arrived.
            if (!stopped && bytes >= 2000000) stopped = link.eth->SendCmd(regid::kT2Stop, 0, 0);
            return ended;
        },
        std::chrono::seconds(60)));
    link.eth->StopRecv();

    const ByteVec got = Join(blocks);
    // The stream copy is complete only once the emulator has stopped, so it is read after Stop.
    link.sim.Stop();  // the emulator's files are complete once it has ended
    const ByteVec sent = plrn::test::ReadFileBytes(link.dir + "/stream.bin");
    // The emulator records the head word without the frame mark that goes
    // before it on the link, as the blocks carry it.
    ASSERT_GE(sent.size(), 2000000u);
    EXPECT_EQ(ByteVec(sent.begin(), sent.begin() + 4), (ByteVec{0xEB, 0x90, 0xB7, 0x12}));
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    // No sequence gaps means the socket saw every stream datagram in order.
    EXPECT_EQ(link.holder->m_ptrSocket->GetStats().sequenceGaps, 0u);
}

TEST(EthWithSim, T1FrameOfEachLayout) {
    struct Case {
        const char* model;
        std::size_t capacity;  // bins * 4 + 8
    };
    // Both layouts allow 65536 * 4 + 8 = 262,152 bytes.
    const Case cases[] = {
        {"RQ5010,serial=5010", 65536 * 4 + 8},
        {"VN48-4,serial=4001", 65536 * 4 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SimLink link;
        ASSERT_TRUE(link.Start({"--model", c.model}));
        ASSERT_TRUE(link.eth->StartT1Recv());
        ASSERT_TRUE(link.eth->SendCmd(regid::kT1HistogramRequest, 0, 1));
        std::vector<std::uint8_t> frame(c.capacity);
        std::size_t joined = 0;
        // The empty stop predicate leaves only the 30000 bound to end the wait, and joined
        // receives the number of bytes gathered.
        ASSERT_TRUE(link.eth->ReadT1FrameUntil(frame.data(), frame.size(), {}, 30000, &joined));
        ASSERT_GE(joined, 8u);
        // The joined frame must end with kT1Trail and then equal byte for byte what the emulator
        // recorded.
        EXPECT_EQ(ByteVec(frame.begin() + long(joined) - 4, frame.begin() + long(joined)), kT1Trail);
        link.sim.Stop();
        const ByteVec sent = plrn::test::ReadFileBytes(link.dir + "/stream.bin");
        EXPECT_TRUE(ByteVec(frame.begin(), frame.begin() + long(joined)) == sent);
    }
}

// A register polled every 10 ms whose replies get lost now and then (one
// at a time, or every ninth reply): each lost reply costs at most two more
// asks, whatever was lost before, and the reads go back to one ask each
// once the lost replies' asks have lapsed.
TEST(EthWithSim, LostRepliesOfAPolledRegisterCostOnceEach) {
    struct Row {
        int losses;
        int every;
    };
    // Each row is {losses, every}. {1, 1} loses one reply, while {5, 9} and {20, 9} lose every
    // ninth reply 5 or 20 times.
    const Row rows[] = {{1, 1}, {5, 9}, {20, 9}};
    constexpr int kSkip = 30;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.losses) + " lost");
        SimLink link;
        const std::string fault = "drop-reply,word=EB90B088,skip=" + std::to_string(kSkip) +
                                  ",every=" + std::to_string(row.every) +
                                  ",count=" + std::to_string(row.losses);
        ASSERT_TRUE(link.Start({"--model", "VN48-16,serial=16001", "--fault", fault}));
        link.eth->SetReplyTimeout(CPlrnDeviceDriverEth::kReplyTimeoutMs);
        auto asked = [&link] {
            std::size_t n = 0;
            for (const std::string& line : link.Log())
                if (line == "udp 00016001 EB 90 B0 88") ++n;
            return n;
        };
        // The ask (counted from 0) whose reply is lost last.
        const std::size_t lastLost = kSkip + std::size_t(row.every) * std::size_t(row.losses - 1);
        using Clock = std::chrono::steady_clock;
        struct Read {
            Clock::time_point at;
            std::size_t asks;
        };
        std::vector<Read> reads;
        std::optional<Clock::time_point> lostAt;
        std::size_t total = 0;
        // Polling goes on until 3.5 s after the first read whose ask count passed lastLost.
        while (!lostAt || Clock::now() - *lostAt < std::chrono::milliseconds(3500)) {
            const Clock::time_point at = Clock::now();
            std::uint32_t v = 0;
            ASSERT_TRUE(link.eth->GetReg(regid::kSyncStatus, &v, 0, 0)) << "read " << reads.size();
            EXPECT_EQ(v, 10000000u);
            const std::size_t now = asked();
            // Each read records how many asks it took: the growth in logged asks since the
            // previous read.
            reads.push_back({at, now - total});
            if (!lostAt && now > lastLost) lostAt = at;
            total = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(link.eth->IsFailed());
        // Each loss allows at most two extra asks, so 20 losses allow 40 asks beyond one per read.
        EXPECT_LE(total, reads.size() + 2 * std::size_t(row.losses)) << reads.size() << " reads";
        std::size_t after = 0;
        for (const Read& r : reads) {
            // Reads in the first 2 s after the last loss are skipped. From then on each read must
            // cost exactly one ask, and at least 50 such reads are required.
            if (r.at - *lostAt < std::chrono::seconds(2)) continue;
            ++after;
            EXPECT_EQ(r.asks, 1u) << "a read " << std::chrono::duration<double>(r.at - *lostAt).count()
                                  << " s after the last loss";
        }
        EXPECT_GE(after, 50u);
        std::cout << row.losses << " replies lost: " << reads.size() << " reads, " << total << " asks\n";
    }
}
