// Every answer the program gives about an instrument model, for each model
// code and for codes without a model: names, families, boards and channels,
// the resolution lists of the left panel and the parser's arguments. The
// expected values are written out so that a change of any answer shows.
#include <gtest/gtest.h>

#include <QStringList>
#include <cstdint>
#include <optional>

#include "DevInfo.h"
#include "FakeKvtm.h"
#include "MainPageWnd.h"
#include "SettingsHelpers.h"
#include "TTTRParse.h"

namespace {

struct ModelAnswers {
    int code;
    const char* name;        // deviceModelName without the series flag
    const char* seriesName;  // deviceModelName with it
    bool vn48;
    bool rq50x0;
    int channels;              // channelsForType
    int boards;                // boardsForType while boards 0 and 2 answer
    int boardMask;             // presentBoardMask likewise
    int recordChannels;        // channel count of the record the identity reader makes
    int firstBinPs;            // the bin resolution list runs from here to 2^25 ps
    const char* t2List;        // the T2 resolution list, joined by ","
    const char* parserT2;      // the parser's T2 resolution argument
    const char* parserFamily;  // the parser's family argument
};

const ModelAnswers kAnswers[] = {
    {1, "VN48(1x)", "VN48(1x)", true, false, 1, 1, 0x01, 1, 1, "1,16,64", "1", "VN48"},
    {4, "VN48(4x)", "VN48(4x)", true, false, 4, 1, 0x01, 4, 1, "1,16,64", "1", "VN48"},
    {8, "VN48(8x)", "VN48(8x)", true, false, 8, 1, 0x01, 8, 1, "1,16,64", "1", "VN48"},
    {22, "VN48(16x)", "VN48 Series", true, false, 16, 1, 0x01, 16, 1, "1,16,64", "1", "VN48"},
    {0x5010, "RQ5010", "RQ5010", false, true, 1, 1, 0x01, 1, 16, "16,64", "16", "RQ50X0"},
    {0x5040, "RQ5040", "RQ5040", false, true, 4, 1, 0x01, 4, 16, "16,64", "16", "RQ50X0"},
    {0x5080, "RQ5080", "RQ5080", false, true, 8, 1, 0x01, 8, 64, "64", "64", "RQ50X0"},
    {0x3820, "VN3820", "VN3820", false, false, 64, 2, 0x05, 8, 64, "64", "64", "VN3820"},
    {0x2C00, "", "", false, false, -1, -1, 0x00, -1, 16, "16,64", "16", "RQ50X0"},
    {0, "", "", false, false, -1, -1, 0x00, -1, 16, "16,64", "16", "RQ50X0"},
};

class ModelAnswersTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.install();
        FAKE_ON(fake, GetBoardConn, [](unsigned, int board) { return board == 0 || board == 2; });
        devInfoList.clear();
    }
    void TearDown() override { devInfoList.clear(); }

    // The record the identity reader appends for a code (none: nullopt).
    std::optional<DevInfo> recordOf(int code) {
        devInfoList.clear();
        FAKE_ON(fake, GetDevType, [code](unsigned, unsigned* t) {
            *t = unsigned(code);
            return 0;
        });
        MyThreadDevInfo reader;
        reader.start();
        EXPECT_TRUE(reader.wait(10000));
        if (devInfoList.isEmpty()) return std::nullopt;
        return devInfoList.first();
    }

    FakeKvtm& fake = FakeKvtm::instance();
};

TEST_F(ModelAnswersTest, NamesFamiliesBoardsAndChannels) {
    for (const ModelAnswers& c : kAnswers) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << c.code);
        EXPECT_EQ(deviceModelName(c.code, false), QString::fromLatin1(c.name));
        EXPECT_EQ(deviceModelName(c.code, true), QString::fromLatin1(c.seriesName));
        EXPECT_EQ(isVn48Type(c.code), c.vn48);
        EXPECT_EQ(isRq50x0Type(c.code), c.rq50x0);
        EXPECT_EQ(channelsForType(c.code), c.channels);
        EXPECT_EQ(boardsForType(c.code), c.boards);
        EXPECT_EQ(int(presentBoardMask(c.code)), c.boardMask);
        const std::optional<DevInfo> record = recordOf(c.code);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->channelCount, c.recordChannels);
        EXPECT_EQ(record->boardCount, c.boards);
        EXPECT_EQ(int(record->presentBoards), c.boardMask);
    }
}

TEST_F(ModelAnswersTest, ResolutionListsAndParserArguments) {
    for (const ModelAnswers& c : kAnswers) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << c.code);
        const QStringList bins = MainPageWnd::binResolutionList(c.code);
        ASSERT_FALSE(bins.isEmpty());
        EXPECT_EQ(bins.first(), QString::number(c.firstBinPs));
        EXPECT_EQ(bins.last(), QStringLiteral("33554432"));
        for (int i = 1; i < bins.size(); ++i) EXPECT_EQ(bins[i].toLongLong(), 2 * bins[i - 1].toLongLong());
        EXPECT_EQ(MainPageWnd::t2ResolutionList(c.code).join(','), QString::fromLatin1(c.t2List));
        EXPECT_EQ(tttrparse::modeArguments(2, c.code, 512),
                  (QStringList{QStringLiteral("T2"), QString::fromLatin1(c.parserT2),
                               QString::fromLatin1(c.parserFamily)}));
        EXPECT_EQ(
            tttrparse::modeArguments(3, c.code, 512),
            (QStringList{QStringLiteral("T3"), QStringLiteral("512"), QString::fromLatin1(c.parserFamily)}));
    }
}

}  // namespace
