// The asks of a quiet USB stream on the transport, over each backend: how a
// reply is told from the stream's bytes wherever it lands among them, and a
// receive whose instrument puts its replies there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
// transfers. The words arrive whole and in order, and every ask is
// answered.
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
}

}  // namespace
}  // namespace plrn::test
