// The asks of a quiet USB stream on the transport, over each backend: how a
// reply is told from the stream's bytes wherever it lands among them, and a
// receive whose instrument puts its replies there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlrnDeviceDriverUSB.h"
#include "PlrnUsbStreamAsk.h"
#include "UsbPath.h"
#include "UsbTransportFixture.h"

namespace plrn::test {
namespace {

class UsbStreamAsk : public UsbTransportFixture {};

INSTANTIATE_TEST_SUITE_P(Backends, UsbStreamAsk, PLRN_USB_PATHS);

// Words of the stream (counting), a reply (the model code 0x5040) and its
// halves, as one transfer's bytes.
Bytes Words(std::initializer_list<std::uint32_t> words) {
    Bytes b;
    for (std::uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(w >> s));
    return b;
}
constexpr std::uint32_t kForm = 0xEB90B0F0;
constexpr std::uint32_t kCode = 0x5040;

// Each row: the transfers that come with `asks` asks open, what the stream
// keeps of them (in order, with the bytes a transfer held back) and how
// many replies were taken out.
TEST_P(UsbStreamAsk, AReplyIsTakenWhereverItLandsAndOnlyThen) {
    struct Row {
        const char* name;
        int asks;
        std::vector<Bytes> transfers;
        Bytes stream;
        std::uint32_t replies;
        std::uint32_t open;  // asks still open after them
    };
    const Row rows[] = {
        {"a transfer of its own", 1, {Words({kForm, kCode})}, {}, 1, 0},
        {"behind a partial packet", 1, {Words({1, 2, 3, kForm, kCode})}, Words({1, 2, 3}), 1, 0},
        {"in front of data", 1, {Words({kForm, kCode, 1, 2})}, Words({1, 2}), 1, 0},
        {"between words", 1, {Words({1, kForm, kCode, 2})}, Words({1, 2}), 1, 0},
        {"split 4 + 4", 1, {Words({1, 2, kForm}), Words({kCode, 3})}, Words({1, 2, 3}), 1, 0},
        {"split, the second half alone", 1, {Words({kForm}), Words({kCode}), Words({4})}, Words({4}), 1, 0},
        {"a word like the first half that is the stream's",
         1,
         {Words({1, kForm}), Words({2, 3})},
         Words({1, kForm, 2, 3}),
         0,
         1},
        {"two asks, two replies in one transfer",
         2,
         {Words({kForm, kCode, 1, kForm, kCode})},
         Words({1}),
         2,
         0},
        {"no ask open: the stream's", 0, {Words({1, kForm, kCode, 2})}, Words({1, kForm, kCode, 2}), 0, 0},
        {"another value: the stream's",
         1,
         {Words({kForm, 0x5041, kForm})},
         Words({kForm, 0x5041, kForm}),
         0,
         1},
        {"not whole words: as it came",
         1,
         {{0xEB, 0x90, 0xB0, 0xF0, 0, 0, 0x50, 0x40, 0x01}},
         {0xEB, 0x90, 0xB0, 0xF0, 0, 0, 0x50, 0x40, 0x01},
         0,
         1},
    };
    std::mutex exchange;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CPlrnUsbStreamAsk ask;
        ask.SetModelCode(kCode);
        ask.Begin(*m_dev);
        for (int i = 0; i < row.asks; ++i) {
            ASSERT_TRUE(WaitFor([&] { return ask.Ask(exchange); })) << "ask " << i;
            ASSERT_TRUE(WaitFor([&] { return ask.Delivered(); }));
        }
        Bytes kept;
        std::uint32_t replies = 0;
        for (Bytes t : row.transfers) {
            std::uint32_t n = static_cast<std::uint32_t>(t.size());
            const CPlrnUsbStreamAsk::Sorted sorted = ask.Sort(t.data(), &n);
            kept.insert(kept.end(), sorted.releasedBytes, sorted.releasedBytes + sorted.released);
            kept.insert(kept.end(), t.begin(), t.begin() + n);
            replies += sorted.replies;
        }
        std::uint8_t held[4];
        const std::uint32_t h = ask.Release(held);
        kept.insert(kept.end(), held, held + h);
        EXPECT_EQ(kept, row.stream);
        EXPECT_EQ(replies, row.replies);
        EXPECT_EQ(ask.Open(), row.open);
        ask.End();
        // The instrument's own replies to these asks: not read here.
        m_t->FlushInput();
    }
}

// A stream that goes quiet after every few words, asked each time, from an
// instrument that puts its replies among its words as its FIFO cuts them: a
// transfer of their own, behind or in front of data, split over two
// transfers. The words arrive whole and in order, every ask is answered,
// and the transport learnt that the instrument answers while it streams.
TEST_P(UsbStreamAsk, RepliesAmongTheStreamLeaveItWholeAndAnswerEveryAsk) {
    using P = sim::UsbReplyPlace;
    m_t->SetModelCode(0x5040);
    m_inst->SetRegister(kForm, 0x5040);
    std::uint64_t words = 0;
    for (P place : {P::Own, P::Behind, P::Front, P::Split}) {
        SCOPED_TRACE(static_cast<int>(place));
        std::vector<std::string> placed;
        std::mutex placedMutex;
        m_server.SetReplyPlace(place, [&](const std::string& line) {
            std::lock_guard<std::mutex> lock(placedMutex);
            placed.push_back(line);
        });
        const std::uint64_t asked = m_t->AsksSent();
        const std::uint64_t answered = m_t->AsksAnswered();
        const std::uint64_t first = words;
        m_inst->SetWordLimit(words += 16);
        ASSERT_TRUE(m_t->StartRecv(2));
        ASSERT_TRUE(m_t->SendCmd(0xEB90B712, 0, 0));
        Bytes all;
        for (int burst = 0; burst < 4; ++burst) {
            const std::uint64_t want = (words - first) * 4;
            ASSERT_TRUE(WaitFor([&] {
                Drain(*m_t, &all);
                return all.size() >= want;
            }));
            // Quiet: asked; a reply that waits for data goes with the next.
            std::this_thread::sleep_for(std::chrono::milliseconds(CPlrnDeviceDriverUSB::kQuietProbeMs + 200));
            m_inst->SetWordLimit(words += 16);
        }
        ASSERT_TRUE(m_t->SendCmd(0xEB90B702, 0, 0));
        ASSERT_TRUE(ReceiveUntilEnd(*m_t, &all));
        EXPECT_TRUE(m_t->StopRecv());
        ASSERT_EQ(all.size(), (m_inst->WordsSent() - first) * 4 + 4);
        for (std::size_t i = 0; i + 4 < all.size(); i += 4) {
            std::uint32_t w = 0;
            for (int k = 0; k < 4; ++k) w = (w << 8) | all[i + k];
            ASSERT_EQ(w, first + i / 4) << "word " << i / 4;
        }
        EXPECT_GE(m_t->AsksSent() - asked, 4u);
        EXPECT_EQ(m_t->AsksAnswered() - answered, m_t->AsksSent() - asked) << "every ask answered";
        if (place != P::Own) {
            std::lock_guard<std::mutex> lock(placedMutex);
            EXPECT_GE(placed.size(), 4u);
        }
        EXPECT_FALSE(m_t->IsFailed());
        words = m_inst->WordsSent();
    }
    EXPECT_EQ(m_t->AnswersWhileStreaming(), CPlrnUsbQuietWatch::Answers::Yes);
}

// How the quiet watch learns whether an instrument answers while it streams,
// on a clock of the test's own: each row a sequence of events at times (ms
// from the receive's start), then what was learnt.
TEST(UsbQuietWatch, LearnsFromAnAskSentWhileTheStreamRuns) {
    using A = CPlrnUsbQuietWatch::Answers;
    using Ms = std::chrono::milliseconds;
    struct Row {
        const char* name;
        std::function<void(CPlrnUsbQuietWatch&, CPlrnUsbQuietWatch::Clock::time_point)> events;
        A learnt;
    };
    const auto at = [](CPlrnUsbQuietWatch::Clock::time_point t0, int ms) { return t0 + Ms(ms); };
    const Row rows[] = {
        {"no stream yet: no ask",
         [&](CPlrnUsbQuietWatch& w, auto t0) { EXPECT_FALSE(w.AskToLearn(at(t0, 2000), 0)); }, A::Unknown},
        {"its reply comes while the stream runs",
         [&](CPlrnUsbQuietWatch& w, auto t0) {
             w.Heard(at(t0, 10), true, false, t0);
             ASSERT_TRUE(w.AskToLearn(at(t0, 10), 0));
             w.Asked(at(t0, 10));
             EXPECT_TRUE(w.Replied(at(t0, 20), 1, false));
         },
         A::Yes},
        {"its reply comes behind the stream's end word only",
         [&](CPlrnUsbQuietWatch& w, auto t0) {
             w.Heard(at(t0, 10), true, false, t0);
             w.Asked(at(t0, 10));
             EXPECT_FALSE(w.Replied(at(t0, 900), 1, true));
         },
         A::Unknown},
        {"the stream goes on for long after the ask, no reply",
         [&](CPlrnUsbQuietWatch& w, auto t0) {
             w.Heard(at(t0, 10), true, false, t0);
             w.Asked(at(t0, 10));
             w.Look(at(t0, 2500), 1);  // caught up with the stream
             EXPECT_TRUE(w.Heard(at(t0, 6000), true, true, t0));
         },
         A::No},
        {"bytes the receive had not caught up with",
         [&](CPlrnUsbQuietWatch& w, auto t0) {
             w.Heard(at(t0, 10), true, false, t0);
             w.Asked(at(t0, 10));
             w.Look(at(t0, 500), 1);
             EXPECT_FALSE(w.Heard(at(t0, 6000), true, true, at(t0, 1500)));
         },
         A::Unknown},
        {"in a transfer begun long after the ask",
         [&](CPlrnUsbQuietWatch& w, auto t0) {
             w.Heard(at(t0, 10), true, false, t0);
             w.Asked(at(t0, 10));
             EXPECT_TRUE(w.Heard(at(t0, 2600), true, true, at(t0, 2500)));
         },
         A::No},
        {"an ask that never reached it",
         [&](CPlrnUsbQuietWatch& w, auto t0) {
             w.Heard(at(t0, 10), true, false, t0);
             w.Asked(at(t0, 10));
             w.Look(at(t0, 5000), 1);
             EXPECT_FALSE(w.Heard(at(t0, 6000), true, false, t0));
         },
         A::Unknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CPlrnUsbQuietWatch w;
        const auto t0 = CPlrnUsbQuietWatch::Clock::now();
        w.Begin(t0, Ms(4000), Ms(3500));
        row.events(w, t0);
        EXPECT_EQ(w.Learned(), row.learnt);
    }
}

// What a quiet stream costs: one that answers is asked and lost at the
// bound after its last answer; one judged by its bus has a transfer
// cancelled, and is lost when the cancel stays unanswered, or when a
// command it took brings nothing back for the bound.
TEST(UsbQuietWatch, JudgesAQuietStreamByItsAnswersOrByItsBus) {
    using Ms = std::chrono::milliseconds;
    const auto t0 = CPlrnUsbQuietWatch::Clock::now();
    const auto at = [&](int ms) { return t0 + Ms(ms); };
    {
        SCOPED_TRACE("answers while it streams");
        CPlrnUsbQuietWatch w;
        w.Begin(t0, Ms(4000), Ms(3500));
        w.Heard(at(10), true, false, t0);
        w.Asked(at(10));
        w.Replied(at(20), 1, false);
        EXPECT_FALSE(w.Look(at(400), 0).ask);
        ASSERT_TRUE(w.Look(at(520), 0).ask);
        w.Asked(at(520));
        EXPECT_FALSE(w.Look(at(1000), 1).ask) << "one open ask is asked again a second later";
        EXPECT_TRUE(w.Look(at(1520), 1).ask);
        w.Replied(at(1600), 1, false);
        EXPECT_FALSE(w.Look(at(5500), 0).fail);
        const auto lost = w.Look(at(5600), 0);
        EXPECT_TRUE(lost.fail);
        EXPECT_FALSE(lost.probe);
    }
    {
        SCOPED_TRACE("judged by its bus, which answers");
        CPlrnUsbQuietWatch w;
        w.Begin(t0, Ms(4000), Ms(3500));
        w.Heard(at(10), true, false, t0);
        EXPECT_FALSE(w.Look(at(400), 1).probe);
        EXPECT_TRUE(w.Look(at(520), 1).probe);
        EXPECT_FALSE(w.Look(at(600), 1).probe) << "one cancel at a time";
        for (int ms = 700; ms < 20000; ms += 500) {
            w.BusAnswered(at(ms));
            const auto step = w.Look(at(ms + 10), 1);
            ASSERT_FALSE(step.fail) << ms;
            ASSERT_FALSE(step.ask) << ms;
        }
    }
    {
        SCOPED_TRACE("judged by its bus, which does not answer");
        CPlrnUsbQuietWatch w;
        w.Begin(t0, Ms(4000), Ms(3500));
        w.Heard(at(10), true, false, t0);
        EXPECT_TRUE(w.Look(at(520), 1).probe);
        EXPECT_FALSE(w.Look(at(3990), 1).fail);
        EXPECT_TRUE(w.Look(at(4030), 1).fail);
    }
    {
        SCOPED_TRACE("judged by its bus, a command that brings nothing");
        CPlrnUsbQuietWatch w;
        w.Begin(t0, Ms(4000), Ms(3500));
        w.Heard(at(10), true, false, t0);
        w.Commanded(at(8000));
        w.Heard(at(8010), false, false, t0);  // its end word
        for (int ms = 8500; ms < 14000; ms += 500) {
            w.BusAnswered(at(ms));
            ASSERT_FALSE(w.Look(at(ms + 10), 1).fail) << "answered; " << ms;
        }
        // A pause's end word came before the look that sees its command.
        w.Heard(at(14010), false, false, t0);
        w.Commanded(at(14000));
        w.BusAnswered(at(18500));
        ASSERT_FALSE(w.Look(at(18510), 1).fail) << "answered before it was seen";
        w.Commanded(at(19000));
        for (int ms = 19000; ms < 23000; ms += 500) {
            w.BusAnswered(at(ms));
            ASSERT_FALSE(w.Look(at(ms + 10), 1).fail) << ms;
        }
        w.BusAnswered(at(23000));
        EXPECT_TRUE(w.Look(at(23010), 1).fail);
    }
}

}  // namespace
}  // namespace plrn::test
