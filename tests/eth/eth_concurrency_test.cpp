// Several threads on one Ethernet link at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "EthTestLink.h"

using namespace plrn;
using namespace plrn::test;

// Two drivers over one shared holder and a thread doing raw socket exchanges all run at once on
// the same link. Each check compares a reply with a value that only its own request can produce,
// so a reply handed to the wrong caller shows up as a failure.
TEST(EthConcurrency, ThreadsExchangingAtOnceGetTheirOwnAnswers) {
    EthLink link(0);
    // A second transport and the raw probes of discovery share the link.
    CPlrnDeviceDriverEth second(1, link.holder);
    second.SetReplyTimeout(10000);
    CPlrnUdpSocket& raw = *link.holder->m_ptrSocket;
    // Sixteen registers are preset to 0x1000 + r, so each read has a known answer: register
    // 0xEB90B003 must read 0x1003.
    for (std::uint32_t r = 0; r < 16; ++r) link.peer.SetRegister(0xEB90B000 + r, 0x1000 + r);

    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    // Each thread writes a value that depends on the round into its own register and reads it
    // back. Thread a writes i*3+1 into 0xEB90B0C1 and thread b writes i*3+2 into 0xEB90B0C2, so in
    // round 4 a expects 13 and b expects 14. If the threads swapped replies, these values would
    // differ.
    auto reader = [&](CPlrnDeviceDriver* d, std::uint32_t reg, std::uint32_t writeReg) {
        for (int i = 0; i < kRounds; ++i) {
            std::uint32_t v = 0;
            // Failures go into the shared atomic instead of ending the thread. All three threads
            // run their full kRounds, and the total is checked once after the joins.
            if (!d->GetReg(0xEB90B000 + reg, &v, 0, 0) || v != 0x1000 + reg) ++failures;
            const std::uint32_t w = std::uint32_t(i) * 3 + writeReg;
            if (!d->SetReg(0xEB90B0C0 + writeReg, w, 0, 0)) ++failures;
            if (!d->GetReg(0xEB90B0C0 + writeReg, &v, 0, 0) || v != w) ++failures;
        }
    };
    // The prober skips the drivers and uses the socket directly. Its read is the preset register r
    // = 7, which neither reader reads, so its answer must be 0x1007.
    auto prober = [&] {
        const std::uint8_t read[4] = {0xEB, 0x90, 0xB0, 0x07};
        const std::uint8_t write[8] = {0xEB, 0x90, 0xA0, 0x20, 0, 0, 0, 1};
        const std::uint8_t readBack[4] = {0xEB, 0x90, 0xB0, 0x20};
        for (int i = 0; i < kRounds; ++i) {
            std::uint8_t reply[8];
            // The register value is the big-endian word in bytes 4 to 7 of the reply.
            if (!raw.ExchangeRead(read, reply, 10000) || regform::GetBE32(reply + 4) != 0x1007) ++failures;
            // For the raw write only success is checked; its read-back value is not compared.
            if (!raw.ExchangeWrite(write, 8, readBack, reply, 10000)) ++failures;
        }
    };
    std::thread a(reader, link.eth.get(), 3, 1);
    std::thread b(reader, &second, 5, 2);
    std::thread c(prober);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(EthConcurrency, ExchangesWhileAStreamRuns) {
    EthLink link;
    link.peer.SetRegister(0xEB90B088, 0xAB);
    // The start command and the head datagram go out before StartRecv. The head's four-byte mark
    // is not part of the blocks, which is why expected starts with the head word only.
    ASSERT_TRUE(link.eth->SendCmd(regid::kT2Start, 0, 0));
    const ByteVec head = Cat({kMark, {0xEB, 0x90, 0xB7, 0x12}});
    ASSERT_TRUE(link.peer.Send(head));
    ASSERT_TRUE(link.eth->StartRecv(2));

    constexpr std::size_t kDatagrams = 400;
    ByteVec expected = {0xEB, 0x90, 0xB7, 0x12};
    std::vector<ByteVec> stream;
    for (std::size_t i = 0; i < kDatagrams; ++i)
        stream.push_back(DataDatagram(4088, std::uint32_t(i) & 0x3FF));
    // The end word overwrites the last four bytes of the final datagram, which ends the stream.
    // expected then holds 4 + 400 * 4088 = 1,635,204 bytes.
    std::copy(kEndWord.begin(), kEndWord.end(), stream.back().end() - 4);
    for (const ByteVec& d : stream) expected.insert(expected.end(), d.begin(), d.end());

    std::atomic<int> failures{0};
    std::thread sender([&] {
        for (const ByteVec& d : stream) {
            if (!link.peer.Send(d)) ++failures;
        }
    });
    std::thread asker([&] {
        for (int i = 0; i < 50; ++i) {
            std::uint32_t v = 0;
            if (!link.eth->GetReg(0xEB90B088, &v, 0, 0) || v != 0xAB) ++failures;
        }
    });
    // This thread is the consumer.
    const auto blocks = link.TakeBlocks(expected.size(), 60000);
    sender.join();
    asker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Join(blocks), expected);
    link.eth->StopRecv();
}

// While a peer keeps sending, drivers on one shared holder are created, started and destroyed. A
// destroyed driver must no longer be reached by the socket's receive path.
TEST(EthConcurrency, TransportsComeAndGoWhileDataArrives) {
    UdpTestPeer peer;
    auto holder = std::make_shared<CPlrnHandlePacket>(LinkTo(peer));
    // Aiming the peer at the socket's own bound port makes every datagram land on the shared
    // socket.
    peer.SetTarget(holder->m_ptrSocket->LocalEndpoint().port());
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::uint32_t i = 0;
        while (!stop) {
            peer.Send(DataDatagram(512, i++ & 0x3FF));
            // Every eighth datagram is followed by one built with kT1Trail, so T1 input also
            // arrives while drivers come and go.
            if (i % 8 == 0) peer.Send(Cat({{0xEB, 0x90, 0xBA, 0x00}, DataDatagram(60, 1), kT1Trail}));
            if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 30; ++round) {
        // round % 8 cycles through indices 0 to 7, so later rounds reuse an index that an earlier
        // driver on the same holder had (round 9 reuses index 1 of round 1).
        auto eth = std::make_unique<CPlrnDeviceDriverEth>(round % 8, holder);
        eth->SetStartTimeout(20000);
        ASSERT_TRUE(eth->StartRecv(2));
        ASSERT_TRUE(eth->StartT1Recv());
        // Only even rounds stop receiving first. Odd rounds destroy a driver that is still
        // receiving, so both states are checked on teardown.
        if (round % 2 == 0) eth->StopRecv();
        eth.reset();  // the socket must never call into it again
    }
    stop = true;
    sender.join();
    // A positive datagram count shows the socket kept receiving the whole time drivers were
    // replaced.
    EXPECT_GT(holder->m_ptrSocket->GetStats().datagrams, 0u);
}
