// The Ethernet transport against a stand-in instrument on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "EthTestLink.h"

using namespace plrn;
using namespace plrn::test;

TEST(EthTransport, RegisterExchanges) {
    struct Case {
        const char* what;
        std::function<bool(CPlrnDeviceDriver&, std::uint32_t*)> op;
        UdpTestPeer::Faults faults;
        bool ok;
        std::uint32_t storedAt;  // read form where the peer must hold `stored` afterwards (0: none)
        std::uint32_t stored;
        std::uint32_t value;  // value read (for reads that succeed)
    };
    const std::vector<Case> cases = {
        {"type register",
         [](CPlrnDeviceDriver& d, std::uint32_t* v) { return d.GetReg(regid::kModelType, v, 0, 0); },
         {},
         true,
         0,
         0,
         0x16},
        {"write with read-back, board 2",
         [](CPlrnDeviceDriver& d, std::uint32_t* v) {
             return d.SetReg(regid::kStartThreshold, 300, 2, 0) && d.GetReg(regid::kStartThreshold, v, 2, 0);
         },
         {},
         true,
         0xEB92B089,
         300,
         300},
        {"second bank, channel 9",
         [](CPlrnDeviceDriver& d, std::uint32_t* v) {
             return d.SetRegBank2(regid::kBank2StopDelay, 77, 0, 9) &&
                    d.GetRegBank2(regid::kBank2StopDelay, v, 0, 9);
         },
         {},
         true,
         0xEB90B012,
         77,
         77},
        {"channel wraps into byte 3",
         [](CPlrnDeviceDriver& d, std::uint32_t* v) {
             return d.SetReg(regid::kStopDelay, 5, 0, 15) && d.GetReg(regid::kStopDelay, v, 0, 15);
         },
         {},
         true,
         0xEB90B0FA,
         5,
         5},
        {"wrong read-back value",
         [](CPlrnDeviceDriver& d, std::uint32_t*) { return d.SetReg(regid::kGateDelay, 9, 0, 0); },
         {.wrongValue = 1},
         false,
         0,
         0,
         0},
        // A reply that is lost or spoilt is asked for again.
        {"wrong echo on a read",
         [](CPlrnDeviceDriver& d, std::uint32_t* v) { return d.GetReg(regid::kModelType, v, 0, 0); },
         {.wrongEcho = 1},
         true,
         0,
         0,
         0x16},
        {"wrong echo on a write",
         [](CPlrnDeviceDriver& d, std::uint32_t* v) {
             return d.SetReg(regid::kGateDelay, 9, 0, 0) && d.GetReg(regid::kGateDelay, v, 0, 0);
         },
         {.wrongEcho = 1},
         true,
         0,
         0,
         9},
        {"three replies lost",
         [](CPlrnDeviceDriver& d, std::uint32_t* v) { return d.GetReg(regid::kModelType, v, 0, 0); },
         {.dropReplies = 3},
         true,
         0,
         0,
         0x16},
        {"a write's read-back lost",
         [](CPlrnDeviceDriver& d, std::uint32_t* v) {
             return d.SetReg(regid::kGateDelay, 9, 0, 0) && d.GetReg(regid::kGateDelay, v, 0, 0);
         },
         {.dropReplies = 1},
         true,
         0,
         0,
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EthLink link;
        link.peer.SetRegister(0xEB90B0F0, 0x16);
        link.peer.SetFaults(c.faults);
        // A lost reply is asked for again after this.
        if (!c.ok || c.faults.dropReplies > 0 || c.faults.wrongEcho > 0) link.eth->SetReplyTimeout(300);
        std::uint32_t v = 0xFFFFFFFF;
        ASSERT_EQ(c.op(*link.eth, &v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        } else {
            EXPECT_EQ(v, 0xFFFFFFFFu);  // left untouched
        }
        if (c.storedAt != 0) {
            EXPECT_EQ(link.peer.Register(c.storedAt), c.stored);
        }
        // The link is sound afterwards.
        link.peer.SetFaults({});
        link.eth->SetReplyTimeout(10000);
        std::uint32_t type = 0;
        ASSERT_TRUE(link.eth->GetReg(regid::kModelType, &type, 0, 0));
        EXPECT_EQ(type, 0x16u);
    }
}

TEST(EthTransport, CommandsSendTheirFormsOnly) {
    EthLink link;
    ASSERT_TRUE(link.eth->SendCmd(regid::kT2Stop, 0, 0));
    ASSERT_TRUE(link.eth->SendCmd(regid::kT1HistogramRequest, 1, 3));
    ASSERT_TRUE(link.eth->_SendCmd(regform::MakeBoardWriteCommand(regid::kSaveConfig, 0x12345678, 1)));
    ASSERT_TRUE(link.peer.WaitCommands(3));
    const std::vector<ByteVec> want = {
        {0xEB, 0x90, 0xB7, 0x02}, {0xEB, 0x91, 0xBA, 0x30}, {0xEB, 0x91, 0xA0, 0xE0, 0x12, 0x34, 0x56, 0x78}};
    EXPECT_EQ(link.peer.Commands(), want);
    EXPECT_EQ(link.eth->GetLinkKind(), kLinkEthernet);
    EXPECT_TRUE(link.eth->IsConnected());
}

TEST(EthTransport, StreamArrivesAsBlocksInOrder) {
    struct Case {
        const char* what;
        std::size_t middleCount;
        std::size_t middleSize;
        std::vector<std::size_t> blockSizes;  // expected, empty: only the concatenation is checked
    };
    const std::vector<Case> cases = {
        {"1000-byte datagrams", 300, 1000, {12, 201000, 100000}},
        {"4088-byte datagrams", 120, 4088, {}},
        {"datagrams far above 4089 bytes", 24, 60000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EthLink link;
        ASSERT_TRUE(link.eth->SendCmd(regid::kT2Start, 0, 0));
        ASSERT_TRUE(link.peer.WaitCommands(1));
        ByteVec expected;
        const ByteVec head = Cat({kMark, {0xEB, 0x90, 0xB7, 0x12}, DataDatagram(8, 0)});
        ASSERT_TRUE(link.peer.Send(head));
        expected.insert(expected.end(), head.begin() + 4, head.end());
        ASSERT_TRUE(link.eth->StartRecv(2));
        EXPECT_TRUE(link.eth->IsRecving());
        for (std::size_t i = 0; i < c.middleCount; ++i) {
            const ByteVec d = DataDatagram(c.middleSize, std::uint32_t(i + 1));
            expected.insert(expected.end(), d.begin(), d.end());
            ASSERT_TRUE(link.peer.Send(d));
        }
        ByteVec last = DataDatagram(c.middleSize, std::uint32_t(c.middleCount + 1));
        std::copy(kEndWord.begin(), kEndWord.end(), last.end() - 4);
        expected.insert(expected.end(), last.begin(), last.end());
        ASSERT_TRUE(link.peer.Send(last));

        const auto blocks = link.TakeBlocks(expected.size());
        EXPECT_EQ(Join(blocks), expected);
        for (const auto& b : blocks) {
            EXPECT_EQ(b->origin, 0);
            EXPECT_EQ(b->deviceIndex, 0);
            EXPECT_LE(static_cast<std::size_t>(b->length), CPlrnDeviceDriverEth::kTempBufSize);
        }
        if (!c.blockSizes.empty()) {
            std::vector<std::size_t> sizes;
            for (const auto& b : blocks) sizes.push_back(static_cast<std::size_t>(b->length));
            EXPECT_EQ(sizes, c.blockSizes);
        }
        EXPECT_TRUE(link.eth->StopRecv());
        EXPECT_FALSE(link.eth->IsRecving());
    }
}

TEST(EthTransport, EachReceiveStartsClean) {
    EthLink link;
    // ByteVec while nobody receives are dropped.
    ASSERT_TRUE(link.peer.Send(DataDatagram(1000, 1)));
    link.Sync();
    EXPECT_EQ(link.eth->DroppedStreamBytes(), 1000u);
    EXPECT_FALSE(link.eth->IsRecving());

    // A stream that ends without its end word leaves gathered bytes...
    ASSERT_TRUE(link.eth->SendCmd(regid::kT3Start, 0, 0));
    ASSERT_TRUE(link.peer.Send(Cat({kMark, {0xEB, 0x90, 0xB7, 0x13}})));
    ASSERT_TRUE(link.eth->StartRecv(2));
    for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(link.peer.Send(DataDatagram(1000, i)));
    link.Sync();
    ASSERT_TRUE(link.eth->StopRecv());
    // ...and late bytes after the stop: neither reaches the next run.
    ASSERT_TRUE(link.peer.Send(DataDatagram(700, 9)));
    link.Sync();

    // A receive started without a start command opens the window itself.
    std::thread sender([&] {
        // Keep sending until the receive is up: the first piece may come
        // before or after StartRecv opened its window.
        for (std::uint32_t i = 0; i < 2000 && !link.eth->IsRecving(); ++i) {
            link.peer.Send(Cat({DataDatagram(16, i), kEndWord}));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ASSERT_TRUE(link.eth->StartRecv(2));
    sender.join();
    link.Sync();
    KvtmDataPtr b;
    while (link.eth->PopBlock(b)) EXPECT_EQ(b->length, 20);  // fillers only, nothing older
    const ByteVec tail = Cat({DataDatagram(400, 1), kEndWord});
    ASSERT_TRUE(link.peer.Send(tail));
    const auto blocks = link.TakeBlocks(tail.size());
    EXPECT_EQ(Join(blocks), tail);
    link.eth->StopRecv();
}

// An instrument from which nothing comes while it is asked, for the bound of
// silence, no longer answers: the transport is failed (not connected) and
// every later exchange answers false at once, without a request. Lost
// replies within the bound are asked for again; the silence is one clock for
// every wait (an exchange that begins late in it gets only its rest). A
// quiet stream asks the instrument without waiting, and not while it flows
// or something came lately.
TEST(EthTransport, AnInstrumentThatStopsAnsweringIsFailed) {
    using Clock = std::chrono::steady_clock;
    EthLink link;
    link.peer.SetRegister(0xEB90B0F0, 0x16);
    link.eth->SetReplyTimeout(200);
    link.eth->SetSilenceBound(1500);
    std::uint32_t v = 0;
    link.peer.SetFaults({.dropReplies = 4});
    EXPECT_TRUE(link.eth->GetReg(regid::kModelType, &v, 0, 0)) << "asked again within the bound";
    EXPECT_EQ(v, 0x16u);
    EXPECT_TRUE(link.eth->AskIfQuiet(60000)) << "answered lately: nothing asked";
    EXPECT_FALSE(link.eth->IsFailed());

    link.peer.SetFaults({.dropReplies = 1000});
    const std::size_t before = link.peer.Commands().size();
    const auto start = Clock::now();
    EXPECT_FALSE(link.eth->GetReg(regid::kModelType, &v, 0, 0));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1400)) << "asked for the whole bound";
    EXPECT_TRUE(link.eth->IsFailed());
    EXPECT_FALSE(link.eth->IsConnected());
    EXPECT_GE(link.peer.Commands().size(), before + 5) << "asked again every reply wait";
    EXPECT_FALSE(link.eth->AskIfQuiet(0));
    EXPECT_FALSE(link.eth->AwaitAnswer());

    const std::size_t asked = link.peer.Commands().size();
    const auto after = Clock::now();
    EXPECT_FALSE(link.eth->GetReg(regid::kModelType, &v, 0, 0));
    EXPECT_FALSE(link.eth->SetReg(regid::kGateDelay, 9, 0, 0));
    EXPECT_FALSE(link.eth->SendCmd(regid::kIttrTStart, 0, 0));
    EXPECT_FALSE(link.eth->StartRecv(2));
    EXPECT_LT(Clock::now() - after, std::chrono::milliseconds(150));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(link.peer.Commands().size(), asked) << "nothing sent to it";
}

// An exchange asked again because its reply was late gets the late reply;
// the replies to its other asks come after it ended and must not answer a
// later exchange of the same register (they carry the register's old
// value). A reply that was lost instead leaves nothing owed for long: the
// later exchanges each get their own answer with few asks.
TEST(EthTransport, RepliesOfAReaskedExchangeNeverAnswerALaterOne) {
    struct Case {
        const char* what;
        UdpTestPeer::Faults first;  // during the first exchange
        UdpTestPeer::Faults later;  // during the later ones
    };
    const Case cases[] = {
        {"every reply late", {.delayMs = 250}, {.delayMs = 250}},
        {"first reply late", {.delayMs = 250}, {}},
        {"first reply lost", {.dropReplies = 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EthLink link;
        // Asked again every 100 ms: a reply 250 ms late is asked for twice more.
        link.eth->SetReplyTimeout(100);
        link.eth->SetSilenceBound(20000);
        const std::uint32_t ready = 0xEB90B081;
        link.peer.SetRegister(ready, 100);
        link.peer.SetFaults(c.first);
        std::uint32_t v = 0;
        ASSERT_TRUE(link.eth->GetReg(regid::kT1Ready, &v, 0, 0));
        EXPECT_EQ(v, 100u);
        link.peer.SetFaults(c.later);
        for (std::uint32_t i = 1; i <= 6; ++i) {
            link.peer.SetRegister(ready, 100 + i);
            const std::size_t asked = link.peer.Commands().size();
            ASSERT_TRUE(link.eth->GetReg(regid::kT1Ready, &v, 0, 0)) << i;
            EXPECT_EQ(v, 100 + i) << "exchange " << i << " took an answer to an earlier one";
            if (c.later.delayMs == 0) {
                EXPECT_LE(link.peer.Commands().size() - asked, 3u) << i;
            }
        }
        EXPECT_FALSE(link.eth->IsFailed());
    }
}

// A stream that goes quiet: the instrument is asked (a read sent, its reply
// not waited for), and its answer ends the quiet; one that stays silent is
// failed once the bound has passed since its last datagram.
TEST(EthTransport, AQuietStreamAsksAndASilentOneIsFailed) {
    EthLink link;
    link.peer.SetRegister(0xEB90B0F0, 0x16);
    link.eth->SetReplyTimeout(100);
    link.eth->SetSilenceBound(3000);
    ASSERT_TRUE(link.eth->SendCmd(regid::kIttrTStart, 0, 0));
    const ByteVec head = Cat({kMark, {0xEB, 0x90, 0xB1, 0x10}, DataDatagram(28, 0)});
    ASSERT_TRUE(link.peer.Send(head));
    ASSERT_TRUE(link.eth->StartRecv(0));
    EXPECT_TRUE(link.eth->AskIfQuiet(60000)) << "it flows: nothing asked";

    // Quiet, and answering: asked, and never failed.
    std::size_t commands = link.peer.Commands().size();
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(link.eth->AskIfQuiet(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(link.peer.Commands().size(), commands) << "the quiet stream asked";
    EXPECT_FALSE(link.eth->IsFailed());

    // Silent: failed within the bound.
    link.peer.SetFaults({.dropReplies = 1000});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (link.eth->AskIfQuiet(0) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(link.eth->IsFailed());
    link.eth->StopRecv();
}

// A paused stream (told to stop within its open receive) is no longer what
// the instrument is waited for: its silence counts from the first of the
// quiet asks that nothing followed, not from the stream's last datagram.
TEST(EthTransport, APausedStreamCountsSilenceFromItsUnansweredAsks) {
    using Clock = std::chrono::steady_clock;
    EthLink link;
    link.peer.SetRegister(0xEB90B0F0, 0x16);
    link.eth->SetReplyTimeout(100);
    link.eth->SetSilenceBound(1500);
    ASSERT_TRUE(link.eth->SendCmd(regid::kIttrTStart, 0, 0));
    const ByteVec head = Cat({kMark, {0xEB, 0x90, 0xB1, 0x10}, DataDatagram(28, 0)});
    const auto sent = Clock::now();  // the stream's last datagram comes after this
    ASSERT_TRUE(link.peer.Send(head));
    ASSERT_TRUE(link.eth->StartRecv(0));
    ASSERT_TRUE(link.eth->SendCmd(regid::kIttrTStop, 0, 0));
    link.eth->SetStreamPaused(true);
    link.peer.SetFaults({.dropReplies = 1000});
    // Quiet for 500 ms before it asks; failed 1500 ms after that ask.
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (link.eth->AskIfQuiet(500) && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(link.eth->IsFailed());
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(2000))
        << "counted from the stream's last datagram";
    link.eth->StopRecv();
}

TEST(EthTransport, StartWithoutDataGivesUp) {
    EthLink link;
    link.eth->SetStartTimeout(200);
    EXPECT_FALSE(link.eth->StartRecv(2));
    EXPECT_FALSE(link.eth->IsRecving());
    // A later stream still works.
    link.eth->SetStartTimeout(20000);
    ASSERT_TRUE(link.eth->SendCmd(regid::kIttrTStart, 0, 0));
    const ByteVec head = Cat({kMark, {0xEB, 0x90, 0xB1, 0x10}, DataDatagram(28, 0)});
    ASSERT_TRUE(link.peer.Send(head));
    ASSERT_TRUE(link.eth->StartRecv(0));
    const auto blocks = link.TakeBlocks(head.size() - 4);
    EXPECT_EQ(Join(blocks), ByteVec(head.begin() + 4, head.end()));
    link.eth->StopRecv();
}

TEST(EthTransport, WithoutSocketEverythingRefuses) {
    UdpTestPeer peer;
    auto holder = std::make_shared<CPlrnHandlePacket>(LinkTo(peer));
    EthLinkSettings taken = LinkTo(peer);
    taken.bind = holder->m_ptrSocket->LocalEndpoint();
    auto closed = std::make_shared<CPlrnHandlePacket>(taken);  // port in use
    for (auto& h : {closed, std::shared_ptr<CPlrnHandlePacket>()}) {
        CPlrnDeviceDriverEth eth(0, h);
        eth.SetReplyTimeout(100);
        eth.SetStartTimeout(100);
        eth.SetT1Timeout(100);
        std::uint32_t v = 7;
        EXPECT_FALSE(eth.IsConnected());
        EXPECT_FALSE(eth.GetReg(regid::kModelType, &v, 0, 0));
        EXPECT_FALSE(eth.SetReg(regid::kGateDelay, 1, 0, 0));
        EXPECT_FALSE(eth.SendCmd(regid::kT2Start, 0, 0));
        EXPECT_FALSE(eth.StartRecv(2));
        EXPECT_FALSE(eth.StartT1Recv());
        std::uint8_t buf[16];
        EXPECT_FALSE(eth.ReadT1Frame(buf, sizeof buf));
        EXPECT_EQ(v, 7u);
    }
}

namespace {
// A T1 frame as the stand-in sends it: head word, counts, trailer, in
// datagrams of at most `chunk` bytes.
std::vector<ByteVec> T1Datagrams(std::uint8_t board, std::uint8_t channel, std::size_t bytes,
                                 std::size_t chunk, ByteVec* whole) {
    ByteVec f = DataDatagram(bytes, 1, channel);
    f[0] = 0xEB;
    f[1] = std::uint8_t(0x90 + board);
    f[2] = 0xBA;
    f[3] = std::uint8_t(16 * channel);
    std::copy(kT1Trail.begin(), kT1Trail.end(), f.end() - 4);
    *whole = f;
    std::vector<ByteVec> out;
    for (std::size_t at = 0; at < f.size(); at += chunk) {
        out.emplace_back(f.begin() + at, f.begin() + std::min(f.size(), at + chunk));
    }
    return out;
}
}  // namespace

TEST(EthTransport, T1FramesAreJoined) {
    struct Case {
        const char* what;
        std::size_t frameBytes;
        std::size_t chunk;
        std::size_t capacity;
        std::uint8_t board, channel;
    };
    const std::vector<Case> cases = {
        {"pair layout in 0x20000 pieces", 0x40008, 16384, 0x40008, 0, 0},
        {"sequential frame shorter than asked", 4008, 4008, 0x40008, 0, 2},
        {"second board", 8008, 1000, 0x40008, 1, 3},
        {"capacity below the frame", 0x40008, 16384, 0x10000, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EthLink link;
        ASSERT_TRUE(link.eth->StartT1Recv());
        // Pieces of an earlier, unread frame are stale at the next request.
        ByteVec stale;
        for (const ByteVec& d : T1Datagrams(0, 0, 2008, 2008, &stale)) ASSERT_TRUE(link.peer.Send(d));
        link.Sync();
        EXPECT_TRUE(link.eth->IsT1Seen());

        ASSERT_TRUE(link.eth->SendCmd(regid::kT1HistogramRequest, c.board, c.channel));
        EXPECT_EQ(link.eth->PendingT1Pieces(), 0u);
        ByteVec whole;
        for (const ByteVec& d : T1Datagrams(c.board, c.channel, c.frameBytes, c.chunk, &whole)) {
            ASSERT_TRUE(link.peer.Send(d));
        }
        std::vector<std::uint8_t> buf(c.capacity);  // exact size: a write past it is caught
        std::size_t joined = 0;
        ASSERT_TRUE(link.eth->ReadT1FrameUntil(buf.data(), buf.size(), {}, 20000, &joined));
        const std::size_t want = std::min(c.capacity, whole.size());
        ASSERT_EQ(joined, want);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + long(want), whole.begin()));
        // The rest of a frame longer than the buffer may still be on its way.
        link.Sync();
        EXPECT_TRUE(link.eth->ClearT1Seen());
        EXPECT_FALSE(link.eth->IsT1Seen());
    }
}

TEST(EthTransport, T1WaitEndsOnTimeOutOrStop) {
    EthLink link;
    ASSERT_TRUE(link.eth->SendCmd(regid::kT1HistogramRequest, 0, 0));
    std::vector<std::uint8_t> buf(64);
    // Half a frame, then nothing more.
    ASSERT_TRUE(link.peer.Send(ByteVec{0xEB, 0x90, 0xBA, 0x00, 1, 2, 3, 4}));
    EXPECT_FALSE(link.eth->ReadT1FrameUntil(buf.data(), buf.size(), {}, 200, nullptr));

    int asked = 0;
    auto stop = [&] { return ++asked >= 3; };
    EXPECT_FALSE(link.eth->ReadT1FrameUntil(buf.data(), buf.size(), stop, 600000, nullptr));
    EXPECT_GE(asked, 3);

    EXPECT_FALSE(link.eth->ReadT1FrameUntil(nullptr, 8, {}, 10, nullptr));
    EXPECT_FALSE(link.eth->ReadT1FrameUntil(buf.data(), 0, {}, 10, nullptr));
}
