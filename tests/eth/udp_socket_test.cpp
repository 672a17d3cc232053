// The link's UDP socket against a stand-in instrument on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "PlrnDeviceDriver.h"
#include "TempDir.h"
#include "UdpTestPeer.h"
#include "eth/PlrnUdpSocket.h"

using namespace plrn;
using namespace plrn::test;
using plrn::test::TempDir;

namespace {

// One hand-off as the sink saw it. t1 tells which callback delivered it, and pos is only
// meaningful for stream pieces.
struct Piece {
    bool t1;
    PacketPos pos;
    ByteVec bytes;
};

class RecordingSink : public CPlrnPacketSink {
public:
    // The bytes are copied into the record, so later checks read the sink's own copy rather than
    // the socket's buffer.
    void OnStreamPiece(const std::uint8_t* d, std::size_t n, PacketPos pos) override {
        Add({false, pos, ByteVec(d, d + n)});
    }
    // T1 pieces carry no position; PP_MIDDLE is stored so both kinds fit one record, and the tests
    // check only t1 and the bytes for them.
    void OnT1Piece(const std::uint8_t* d, std::size_t n) override {
        Add({true, PP_MIDDLE, ByteVec(d, d + n)});
    }

    // Returns false if fewer than n pieces have arrived by the timeout. The predicate form also
    // catches pieces recorded before the call and ignores spurious wakeups.
    bool WaitPieces(std::size_t n, int timeoutMs = 20000) {
        std::unique_lock<std::mutex> lk(m_mutex);
        return m_cond.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_pieces.size() >= n; });
    }
    // Returns a copy taken under the lock, so callers can inspect it while callbacks may still be
    // adding pieces from another thread.
    std::vector<Piece> Pieces() {
        std::lock_guard<std::mutex> lk(m_mutex);
        return m_pieces;
    }

private:
    // The push happens under the lock and the notify after it is released, so a woken waiter does
    // not block at once on the mutex.
    void Add(Piece p) {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_pieces.push_back(std::move(p));
        }
        m_cond.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Piece> m_pieces;
};

// An open socket, a peer and a recording receiver.
struct Link {
    // The peer is declared before the socket, so it already exists when LinkTo(peer) opens the
    // socket and it outlives the socket on destruction.
    UdpTestPeer peer;
    CPlrnUdpSocket sock;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

    // Order matters: the socket must be open before its local port is known, and the peer can only
    // target that port afterwards. Datagrams handled before BindSink are not handed to this sink.
    Link() {
        EXPECT_TRUE(sock.Open(LinkTo(peer)));
        peer.SetTarget(sock.LocalEndpoint().port());
        sock.BindSink(sink);
    }
    // A reply sent after all earlier datagrams marks the point where they
    // have all been handled (the socket handles datagrams in order).
    void Sync() {
        // A read of the register that SetRegister fills just below, so the exchange succeeds
        // regardless of what earlier datagrams were.
        const std::uint8_t rf[4] = {0xEB, 0x90, 0xB0, 0xFF};
        peer.SetRegister(0xEB90B0FF, 0x5EC5);
        std::uint8_t reply[8];
        // A failing ASSERT here returns only from Sync, not from the calling test.
        ASSERT_TRUE(sock.ExchangeRead(rf, reply, 10000));
    }
};

}  // namespace

TEST(UdpSocket, CommandFramesAndReplyCapture) {
    Link link;
    link.peer.SetRegister(0xEB90B0F0, 0x16);
    // The effective buffer is read back from the open socket; a non-positive value would mean the
    // receive buffer size could not be determined.
    EXPECT_GT(link.sock.EffectiveReceiveBuffer(), 0);

    const std::uint8_t read[4] = {0xEB, 0x90, 0xB0, 0xF0};
    std::uint8_t reply[8] = {};
    // The reply is 8 bytes: an echo of the 4 command bytes, then the value big-endian, so 0x16
    // lands in byte 7.
    ASSERT_TRUE(link.sock.ExchangeRead(read, reply, 10000));
    EXPECT_EQ(0, std::memcmp(reply, read, 4));
    EXPECT_EQ(reply[7], 0x16);

    // The write carries the value 0x0000012C, that is 300, after the 4 command bytes;
    // ExchangeWrite then reads the register back through readBack.
    const std::uint8_t write[8] = {0xEB, 0x92, 0xA0, 0x89, 0x00, 0x00, 0x01, 0x2C};
    const std::uint8_t readBack[4] = {0xEB, 0x92, 0xB0, 0x89};
    ASSERT_TRUE(link.sock.ExchangeWrite(write, 8, readBack, reply, 10000));
    EXPECT_EQ(link.peer.Register(0xEB92B089), 300u);

    const std::uint8_t cmd[4] = {0xEB, 0x90, 0xB7, 0x12};
    // SendCommand does not wait for an answer, so the test waits until the peer has received all
    // four commands (read, write, read-back, command) before inspecting the frames.
    ASSERT_TRUE(link.sock.SendCommand(cmd, 4));
    ASSERT_TRUE(link.peer.WaitCommands(4));

    // Every frame is 42 bytes, zero but for the command from byte 34.
    const std::vector<ByteVec> expected = {ByteVec(read, read + 4), ByteVec(write, write + 8),
                                           ByteVec(readBack, readBack + 4), ByteVec(cmd, cmd + 4)};
    const auto frames = link.peer.Frames();
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(frames[i].size(), 42u);
        ByteVec want(42, 0);
        // The expected frame is 42 zero bytes with the command copied in from byte 34, in the
        // order the commands were sent.
        std::copy(expected[i].begin(), expected[i].end(), want.begin() + 34);
        EXPECT_EQ(frames[i], want);
    }

    // Invalid commands never go out.
    EXPECT_FALSE(link.sock.SendCommand(nullptr, 4));
    EXPECT_FALSE(link.sock.SendCommand(cmd, 0));
    const std::uint8_t nine[9] = {};
    // Nine bytes is one more than the 8-byte write used above.
    EXPECT_FALSE(link.sock.SendCommand(nine, 9));
}

TEST(UdpSocket, RawReplyAfterItsTimeOutGoesToTheNextWait) {
    Link link;
    const std::uint8_t read[4] = {0xEB, 0x90, 0xB0, 0x97};
    link.peer.SetRegister(0xEB90B097, 1);
    // The peer holds its reply for 1500, far beyond the 100 given to the first wait.
    link.peer.SetFaults({.delayMs = 1500});
    // Holding the exchange lock across WriteCmd and both waits keeps any other exchange from
    // claiming the late reply in between.
    auto lock = link.sock.LockExchange();
    ASSERT_TRUE(link.sock.WriteCmd(read, 4));
    std::uint8_t out[8] = {};
    std::uint16_t len = 0;
    EXPECT_FALSE(link.sock.WaitReply(out, &len, 100));
    // The late reply stays captured and is claimed by the next wait.
    ASSERT_TRUE(link.sock.WaitReply(out, &len, 20000));
    EXPECT_EQ(len, 8);
    EXPECT_EQ(0, std::memcmp(out, read, 4));
    EXPECT_EQ(out[7], 1);
}

TEST(UdpSocket, StaleRepliesNeverShiftLaterExchanges) {
    struct Case {
        const char* what;
        UdpTestPeer::Faults faults;
        bool firstOk;
    };
    const Case cases[] = {
        {"late reply", {.delayMs = 400}, false},
        {"dropped reply", {.dropReplies = 1}, false},
        {"duplicated reply", {.duplicate = 1}, true},
        {"wrong echo", {.wrongEcho = 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Link link;
        link.peer.SetRegister(0xEB90B0F0, 0x16);
        link.peer.SetRegister(0xEB90B0F4, 0x1234ABCD);
        const std::uint8_t type[4] = {0xEB, 0x90, 0xB0, 0xF0};
        const std::uint8_t serial[4] = {0xEB, 0x90, 0xB0, 0xF4};
        std::uint8_t reply[8] = {};
        link.peer.SetFaults(c.faults);
        // A first exchange that should succeed gets 10000. The delayed one gets 50, well under the
        // peer's 400 delay, so it times out before its reply comes. The other faulty cases get
        // 300.
        const std::uint16_t firstWait = c.firstOk ? 10000 : (c.faults.delayMs > 0 ? 50 : 300);
        const bool first = link.sock.ExchangeRead(type, reply, firstWait);
        if (c.firstOk) {
            EXPECT_TRUE(first);
        } else if (c.faults.delayMs == 0) {
            EXPECT_FALSE(first);
        }
        // Faults are cleared so that only the first exchange is disturbed and every later one is
        // answered normally.
        link.peer.SetFaults({});
        // Give a late or duplicated reply time to arrive before the next
        // exchanges: whatever it is, they must get their own answers.
        if (c.faults.delayMs > 0) {
            ASSERT_TRUE(link.peer.WaitCommands(1));
        }
        // The two registers hold clearly different values, so a stale type reply taken by a serial
        // read (or the reverse) would show as a wrong value in the very next check. The reads
        // alternate five times.
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(link.sock.ExchangeRead(serial, reply, 10000));
            EXPECT_EQ(0, std::memcmp(reply, serial, 4));
            EXPECT_EQ(regform::GetBE32(reply + 4), 0x1234ABCDu);
            ASSERT_TRUE(link.sock.ExchangeRead(type, reply, 10000));
            EXPECT_EQ(regform::GetBE32(reply + 4), 0x16u);
        }
    }
}

TEST(UdpSocket, WriteChecksEchoAndValue) {
    struct Case {
        const char* what;
        UdpTestPeer::Faults faults;
        bool ok;
    };
    const Case cases[] = {
        {"plain", {}, true},
        {"wrong read-back value", {.wrongValue = 1}, false},
        {"wrong echo", {.wrongEcho = 1}, false},
        {"duplicated answer", {.duplicate = 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Link link;
        link.peer.SetFaults(c.faults);
        const std::uint8_t write[8] = {0xEB, 0x90, 0xA0, 0x92, 0x00, 0x00, 0x00, 0x01};
        const std::uint8_t read[4] = {0xEB, 0x90, 0xB0, 0x92};
        std::uint8_t reply[8] = {};
        // Failing cases get a short limit so each one ends quickly. A duplicated answer must still
        // count as success, since its first copy matches.
        const std::uint16_t wait = c.ok ? 10000 : 300;
        EXPECT_EQ(link.sock.ExchangeWrite(write, 8, read, reply, wait), c.ok);
    }
}

TEST(UdpSocket, ClassifiesStreamPieces) {
    const ByteVec data1000 = DataDatagram(1000, 5);
    ByteVec ending = DataDatagram(1000, 6);
    // The end word overwrites the datagram's last 4 bytes, so the size stays 1000.
    std::copy(kEndWord.begin(), kEndWord.end(), ending.end() - 4);
    ByteVec markEnd = DataDatagram(1000, 7);
    std::copy(kMark.begin(), kMark.end(), markEnd.end() - 4);
    // Two marks follow the end word here; the expected piece drops exactly these 8 bytes and keeps
    // the end word.
    ByteVec endThenMarks = Cat({DataDatagram(96, 8), kEndWord, kMark, kMark});
    const ByteVec endOfStream = Cat({kEndWord, kMark, kMark, kMark, kMark, kMark});
    // Head datagrams start with a mark and then a head word. The expected pieces for the TTTR and
    // ITTR heads begin 4 bytes in, so the mark is removed and the head word is kept.
    const ByteVec tttrHead = Cat({kMark, {0xEB, 0x90, 0xB7, 0x12}, DataDatagram(40, 1)});
    const ByteVec ittrHead = Cat({kMark, {0xEB, 0x93, 0xB1, 0x10}, DataDatagram(28, 2)});
    // The same layout with a different last byte in the word is expected whole and as PP_MIDDLE,
    // so the mark is stripped only before a head.
    const ByteVec notHead = Cat({kMark, {0xEB, 0x90, 0xB7, 0x02}, DataDatagram(40, 3)});
    const ByteVec big = DataDatagram(30000, 9);
    const ByteVec huge = DataDatagram(65000, 10);

    struct Case {
        const char* what;
        ByteVec datagram;
        PacketPos pos;
        ByteVec handed;
    };
    const std::vector<Case> cases = {
        {"TTTR head without its mark", tttrHead, PP_BEGIN, ByteVec(tttrHead.begin() + 4, tttrHead.end())},
        {"ITTR head", ittrHead, PP_BEGIN, ByteVec(ittrHead.begin() + 4, ittrHead.end())},
        {"stop echo is no head", notHead, PP_MIDDLE, notHead},
        {"plain data", data1000, PP_MIDDLE, data1000},
        {"data ending in the end word", ending, PP_END, ending},
        {"end word followed by marks", endThenMarks, PP_END,
         ByteVec(endThenMarks.begin(), endThenMarks.end() - 8)},
        {"end-of-stream datagram", endOfStream, PP_END, kEndWord},
        {"data ending like a mark stays data", markEnd, PP_MIDDLE, markEnd},
        {"datagram above the old receive size", big, PP_MIDDLE, big},
        {"largest datagram", huge, PP_MIDDLE, huge},
    };
    Link link;
    // All datagrams come from the one peer back to back; the pieces are compared by index, so they
    // must be handed on in sending order.
    for (const Case& c : cases) ASSERT_TRUE(link.peer.Send(c.datagram)) << c.what;
    ASSERT_TRUE(link.sink->WaitPieces(cases.size()));
    // After WaitPieces has seen enough pieces, Sync makes sure no surplus piece from these
    // datagrams is still on its way, so the size check below is meaningful.
    link.Sync();
    const auto pieces = link.sink->Pieces();
    ASSERT_EQ(pieces.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_FALSE(pieces[i].t1);
        EXPECT_EQ(pieces[i].pos, cases[i].pos);
        EXPECT_EQ(pieces[i].bytes, cases[i].handed);
    }
}

TEST(UdpSocket, ReplyIsRecognisedWhileAT1FrameIsGathered) {
    Link link;
    // A T1 frame has begun and is still being gathered...
    ASSERT_TRUE(link.peer.Send(Cat({{0xEB, 0x90, 0xBA, 0x00}, DataDatagram(4084, 1)})));
    // ...when a register exchange runs: its reply is still a reply.
    link.Sync();
    // The trailer is 4 bytes, so this second datagram is 1004 bytes.
    ASSERT_TRUE(link.peer.Send(Cat({DataDatagram(1000, 2), kT1Trail})));
    ASSERT_TRUE(link.sink->WaitPieces(1));
    const auto pieces = link.sink->Pieces();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(pieces[0].t1);
    // Exactly both datagrams' bytes form the one piece, so the reply exchanged between them was
    // not taken into the frame.
    EXPECT_EQ(pieces[0].bytes.size(), 4088u + 1004u);
}

TEST(UdpSocket, T1FramesAreHandedOnInPieces) {
    struct Case {
        const char* what;
        std::vector<std::size_t> datagrams;  // sizes; the first carries the head, the last the trailer
        std::vector<std::size_t> pieces;
        std::uint8_t board;
    };
    // The expected sizes match a piece being handed on at the first datagram boundary where at
    // least 0x20000 bytes are gathered. Eight 16384-byte datagrams make 0x20000 exactly, and three
    // of 50000 make 150000, past 131072. The rest goes out at the trailer.
    const std::vector<Case> cases = {
        {"pair layout",
         {16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384,
          16384, 16384, 8},
         {0x20000, 0x20000, 8},
         0},
        {"short frame in one datagram", {4008}, {4008}, 0},
        {"short frame of a second board", {1000, 1000}, {2000}, 3},
        {"pieces that do not add up", {50000, 50000, 50000, 50000, 12}, {150000, 50012}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Link link;
        ByteVec all;
        for (std::size_t i = 0; i < c.datagrams.size(); ++i) {
            ByteVec d = DataDatagram(c.datagrams[i], std::uint32_t(i), 3);
            if (i == 0) {
                d[0] = 0xEB;
                // The board number is added to the second head byte, so board 3 gives 0x93.
                d[1] = std::uint8_t(0x90 + c.board);
                d[2] = 0xBA;
                d[3] = 0x10;
            }
            // The trailer overwrites the last 4 bytes of the final datagram, so each datagram
            // keeps its listed size.
            if (i + 1 == c.datagrams.size()) std::copy(kT1Trail.begin(), kT1Trail.end(), d.end() - 4);
            // all holds exactly the bytes sent. The joined pieces must equal it, so nothing is
            // dropped, reordered or stripped, head and trailer included.
            all.insert(all.end(), d.begin(), d.end());
            ASSERT_TRUE(link.peer.Send(d));
        }
        ASSERT_TRUE(link.sink->WaitPieces(c.pieces.size()));
        link.Sync();
        const auto pieces = link.sink->Pieces();
        ASSERT_EQ(pieces.size(), c.pieces.size());
        ByteVec joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_TRUE(pieces[i].t1);
            EXPECT_EQ(pieces[i].bytes.size(), c.pieces[i]) << i;
            joined.insert(joined.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
        }
        EXPECT_EQ(joined, all);
    }
}

TEST(UdpSocket, SequenceNumbersAndWraps) {
    struct Case {
        const char* what;
        std::size_t size;
        std::vector<std::uint32_t> seqs;
        std::uint64_t count;
        std::int64_t highest;
        std::uint64_t gaps;
    };
    // The highest number is unwrapped: after 1023, 0 counts as 1024 and 1 as 1025. In the third
    // row, 12 is skipped, which gives one gap.
    const std::vector<Case> cases = {
        {"short datagrams, bytes 2 and 3", 1000, {1, 2, 3}, 3, 3, 0},
        {"long datagrams, bytes 10 and 11", 8000, {1021, 1022, 1023, 0, 1}, 5, 1025, 0},
        {"a missing number", 4088, {10, 11, 13}, 3, 13, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Link link;
        for (std::uint32_t s : c.seqs) ASSERT_TRUE(link.peer.Send(DataDatagram(c.size, s)));
        // The end-of-stream datagram comes last and is waited for as the extra piece, so every
        // numbered datagram has been handled before the counts are read.
        ASSERT_TRUE(link.peer.Send(Cat({kEndWord, kMark, kMark, kMark, kMark, kMark})));
        ASSERT_TRUE(link.sink->WaitPieces(c.seqs.size() + 1));
        EXPECT_EQ(link.sock.LastStreamDatagrams(), c.count);
        EXPECT_EQ(link.sock.LastStreamHighest(), c.highest);
        EXPECT_EQ(link.sock.GetStats().sequenceGaps, c.gaps);
    }
}

TEST(UdpSocket, DatagramsFromOtherSendersAreIgnored) {
    Link link;
    // The stranger sends from its own port, so its datagrams come from a sender other than the
    // configured device.
    UdpTestPeer stranger;
    stranger.SetTarget(link.sock.LocalEndpoint().port());
    const std::uint8_t read[4] = {0xEB, 0x90, 0xB0, 0xF0};
    // A forged reply and forged stream data from another port.
    ASSERT_TRUE(stranger.Send(UdpTestPeer::Reply(read, 0xBAD)));
    ASSERT_TRUE(stranger.Send(DataDatagram(1000, 1)));
    link.peer.SetRegister(0xEB90B0F0, 0x16);
    ASSERT_TRUE(link.peer.Send(DataDatagram(1000, 2)));
    // Sync comes after the forged datagrams and the real one, so all three have been handled
    // before anything is checked.
    link.Sync();
    std::uint8_t reply[8] = {};
    ASSERT_TRUE(link.sock.ExchangeRead(read, reply, 10000));
    // The value set on the real peer is read, not the forged 0xBAD.
    EXPECT_EQ(regform::GetBE32(reply + 4), 0x16u);
    const auto pieces = link.sink->Pieces();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].bytes, DataDatagram(1000, 2));
    // Both of the stranger's datagrams are counted as foreign, the forged reply and the forged
    // data alike.
    EXPECT_EQ(link.sock.GetStats().foreign, 2u);
    // Commands still go to the configured device only.
    EXPECT_TRUE(stranger.Frames().empty());
}

TEST(UdpSocket, ReceivingGoesOnAfterAReceiveError) {
    auto gone = std::make_unique<UdpTestPeer>();
    // The port is saved so a new peer can later listen on the very address the socket still sends
    // to.
    const std::uint16_t port = gone->Port();
    CPlrnUdpSocket sock;
    ASSERT_TRUE(sock.Open(LinkTo(*gone)));
    gone.reset();  // nobody listens at the device's port any more
    // Ask the system to report ICMP errors on this socket, then provoke one.
    int on = 1;
    // IP_RECVERR is a Linux option that makes ICMP errors for sent datagrams show up as errors on
    // this socket.
    ASSERT_EQ(setsockopt(sock.NativeHandle(), IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
    const std::uint8_t read[4] = {0xEB, 0x90, 0xB0, 0xF0};
    std::uint8_t reply[8];
    // The read goes to a port where nothing listens, which provokes the error; the exchange itself
    // simply fails.
    EXPECT_FALSE(sock.ExchangeRead(read, reply, 200));
    ASSERT_TRUE(WaitFor([&] { return sock.GetStats().receiveErrors > 0; }));
    // The instrument comes back on the same port: exchanges work again.
    std::unique_ptr<UdpTestPeer> back;
    // Another process may bind the freed port in the meantime; the test is then skipped rather
    // than failed.
    try {
        back = std::make_unique<UdpTestPeer>(port);
    } catch (const std::exception&) {
        GTEST_SKIP() << "port " << port << " was taken in between";
    }
    back->SetRegister(0xEB90B0F0, 0x16);
    // This succeeds only if receiving went on after the error was counted.
    ASSERT_TRUE(sock.ExchangeRead(read, reply, 10000));
    EXPECT_EQ(reply[7], 0x16);
}

TEST(UdpSocket, NothingIsHandedToAnUnboundReceiver) {
    Link link;
    // While unbound, the 1000-byte datagram has no receiver; Sync makes sure it has been handled
    // before the sink is bound again.
    link.sock.UnbindSink(link.sink.get());
    ASSERT_TRUE(link.peer.Send(DataDatagram(1000, 1)));
    link.Sync();
    link.sock.BindSink(link.sink);
    ASSERT_TRUE(link.peer.Send(DataDatagram(500, 2)));
    ASSERT_TRUE(link.sink->WaitPieces(1));
    link.Sync();
    const auto pieces = link.sink->Pieces();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].bytes.size(), 500u);
    // Only the bytes that arrived while unbound count as dropped, and they are never delivered
    // later.
    EXPECT_EQ(link.sock.GetStats().droppedBytes, 1000u);
}

TEST(UdpSocket, PortInUseLeavesTheLinkClosedWithoutThrowing) {
    Link link;
    EthLinkSettings taken = LinkTo(link.peer);
    // Binding to the endpoint the first link already holds makes the second Open fail.
    taken.bind = link.sock.LocalEndpoint();
    CPlrnUdpSocket second;
    EXPECT_FALSE(second.Open(taken));
    EXPECT_FALSE(second.IsOpen());
    const std::uint8_t read[4] = {0xEB, 0x90, 0xB0, 0xF0};
    std::uint8_t reply[8];
    // The closed socket refuses exchanges and commands, returning false instead of throwing.
    EXPECT_FALSE(second.ExchangeRead(read, reply, 100));
    EXPECT_FALSE(second.SendCommand(read, 4));

    // Even when it cannot open, the holder still creates its socket object, which stays closed.
    CPlrnHandlePacket holder(taken);
    ASSERT_TRUE(holder.m_ptrSocket);
    EXPECT_FALSE(holder.m_ptrSocket->IsOpen());
}

TEST(UdpSocket, CloseWakesAWaitingExchange) {
    UdpTestPeer peer;
    CPlrnUdpSocket sock;
    ASSERT_TRUE(sock.Open(LinkTo(peer)));
    // The peer drops its one reply, so the wait below can only end through the close.
    peer.SetFaults({.dropReplies = 1});
    std::thread closer([&] {
        peer.WaitCommands(1);
        sock.Close();
    });
    const std::uint8_t read[4] = {0xEB, 0x90, 0xB0, 0xF0};
    std::uint8_t reply[8];
    // No limit on the wait: only the close can end it.
    auto lock = sock.LockExchange();
    ASSERT_TRUE(sock.WriteCmd(read, 4));
    std::uint16_t len = 0;
    lock.unlock();  // Close takes the exchange lock to release the socket
    // A limit of 0 means the wait has no end of its own. Close wakes it, and it returns false.
    EXPECT_FALSE(sock.WaitReply(reply, &len, 0));
    closer.join();
    EXPECT_FALSE(sock.IsOpen());
}

TEST(EthSettings, EndpointsFromText) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        unsigned port;
    };
    // Only a dotted IPv4 address followed by a decimal port from 0 to 65535 is accepted. Host
    // names, IPv6, an empty part, a sign or trailing characters are all rejected.
    const Case cases[] = {
        {"127.0.0.1:2368", true, "127.0.0.1", 2368},
        {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"10.1.2.3:65535", true, "10.1.2.3", 65535},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"localhost:2368", false, "", 0},
        {"::1:2368", false, "", 0},
        {":2368", false, "", 0},
        {"1.2.3.4:", false, "", 0},
        {"1.2.3.4:12a", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        boost::asio::ip::udp::endpoint ep;
        ASSERT_EQ(ParseIpv4Endpoint(c.text, &ep), c.ok);
        // On failure the endpoint's contents are not checked.
        if (!c.ok) continue;
        EXPECT_EQ(ep.address().to_string(), c.address);
        EXPECT_EQ(ep.port(), c.port);
    }
}

TEST(EthSettings, FromEnvironmentWithDefaults) {
    struct Case {
        const char* device;
        const char* bind;
        std::string wantDevice;
        std::string wantBind;
    };
    const std::string defDevice = std::string(PLRN_DEFAULT_DEVICE_ADDRESS) + ":2368";
    const Case cases[] = {
        {nullptr, nullptr, defDevice, "0.0.0.0:2368"},
        {"127.0.0.1:4000", "127.0.0.1:0", "127.0.0.1:4000", "127.0.0.1:0"},
        {"", "", defDevice, "0.0.0.0:2368"},
    };
    for (const Case& c : cases) {
        if (c.device)
            setenv("PLRN_ETH_DEVICE", c.device, 1);
        else
            unsetenv("PLRN_ETH_DEVICE");
        if (c.bind)
            setenv("PLRN_ETH_BIND", c.bind, 1);
        else
            unsetenv("PLRN_ETH_BIND");
        const EthLinkSettings s = EthLinkSettings::FromEnvironment();
        auto text = [](const boost::asio::ip::udp::endpoint& e) {
            return e.address().to_string() + ":" + std::to_string(e.port());
        };
        EXPECT_EQ(text(s.device), c.wantDevice);
        EXPECT_EQ(text(s.bind), c.wantBind);
        EXPECT_EQ(s.problem, "");
    }
    // The variables are process-wide, so they are removed to keep later tests from picking them
    // up.
    unsetenv("PLRN_ETH_DEVICE");
    unsetenv("PLRN_ETH_BIND");
}

// A malformed address never widens the link to every interface or another
// instrument: the link stays closed and the log names the setting.
TEST(EthSettings, MalformedAddressLeavesTheLinkClosed) {
    const TempDir dir("plrn-eth-env");
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    // log.txt is read by a relative path, so the test works inside its own temporary directory and
    // returns to the saved one at the end.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    struct Case {
        const char* device;
        const char* bind;
        const char* named;  // the setting the log line names
    };
    const Case cases[] = {
        {"127.0.0.1:9", "nor:this", "PLRN_ETH_BIND"},
        {"127.0.0.1:9", "127.0.0.1", "PLRN_ETH_BIND"},
        {"127.0.0.1:9", "127.0.0.1:65536", "PLRN_ETH_BIND"},
        {"127.0.0.1:9", "localhost:0", "PLRN_ETH_BIND"},
        {"127.0.0.1:9", " 127.0.0.1:0", "PLRN_ETH_BIND"},
        {"127.0.0.1:9", "127.0.0.1:0 ", "PLRN_ETH_BIND"},
        {"127.0.0.1:9", ":0", "PLRN_ETH_BIND"},
        {"not an address", "127.0.0.1:0", "PLRN_ETH_DEVICE"},
        {"127.0.0.1:", "127.0.0.1:0", "PLRN_ETH_DEVICE"},
        {"127.0.0.1:-9", "127.0.0.1:0", "PLRN_ETH_DEVICE"},
        {"127.0.0.1:9x", "127.0.0.1:0", "PLRN_ETH_DEVICE"},
        {"127.0.0.256:9", "127.0.0.1:0", "PLRN_ETH_DEVICE"},
        {"nowhere", "nor:this", "PLRN_ETH_DEVICE"},
        {"nowhere", "nor:this", "PLRN_ETH_BIND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " / " + c.bind);
        // The old log is removed so that only this case's line can be found.
        std::filesystem::remove("log.txt");
        setenv("PLRN_ETH_DEVICE", c.device, 1);
        setenv("PLRN_ETH_BIND", c.bind, 1);
        EXPECT_NE(EthLinkSettings::FromEnvironment().problem.find(c.named), std::string::npos);
        // Built with no settings, the holder takes them from the variables just set, which is why
        // its socket must stay closed here.
        CPlrnHandlePacket holder;
        ASSERT_TRUE(holder.m_ptrSocket);
        EXPECT_FALSE(holder.m_ptrSocket->IsOpen());
        std::ifstream in("log.txt");
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t at = log.find("Ethernet link unavailable");
        ASSERT_NE(at, std::string::npos) << log;
        // When the line has no newline after it, find returns npos, and substr then takes the rest
        // of the log.
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(c.named), std::string::npos) << line;
    }
    // Well-formed values open the link as before.
    setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
    // Port 0 lets the system choose any free local port, so opening the link cannot clash with
    // other sockets.
    setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
    {
        CPlrnHandlePacket holder;
        EXPECT_TRUE(holder.m_ptrSocket->IsOpen());
    }
    unsetenv("PLRN_ETH_DEVICE");
    unsetenv("PLRN_ETH_BIND");
    ASSERT_EQ(::chdir(here), 0);
}
