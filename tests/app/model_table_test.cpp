// Every answer the program gives about an instrument model, for each model
// code and for codes without a model: names, families, boards and channels,
// the resolution lists of the left panel and the parser's arguments. The
// expected values are written out so that a change of any answer shows.
#include <gtest/gtest.h>

#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>

#include "FakeKvtm.h"
#include "app/core/DevInfo.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/core/TaskTypes.h"
#include "app/views/tttr/TTTRParse.h"
#include "app/window/MainPageWnd.h"

using plrn::test::FakeKvtm;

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
        EXPECT_EQ(modelOf(c.code).family == ModelFamily::Vn48, c.vn48);
        EXPECT_EQ(modelOf(c.code).family == ModelFamily::Rq50x0, c.rq50x0);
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

// The model table gives the same answers as the functions above.
TEST_F(ModelAnswersTest, TheTableGivesTheSameAnswers) {
    for (const ModelAnswers& c : kAnswers) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << c.code);
        const ModelFacts& m = modelOf(c.code);
        EXPECT_EQ(modelDisplayName(c.code, false), QString::fromLatin1(c.name));
        EXPECT_EQ(modelDisplayName(c.code, true), QString::fromLatin1(c.seriesName));
        EXPECT_EQ(m.family == ModelFamily::Vn48, c.vn48);
        EXPECT_EQ(m.family == ModelFamily::Rq50x0, c.rq50x0);
        EXPECT_EQ(isKnownModel(c.code), c.channels > 0);
        EXPECT_EQ(modelChannels(c.code), c.channels);
        EXPECT_EQ(m.channelsPerBoard, c.recordChannels);
        const QStringList bins = modelBinResolutions(c.code);
        EXPECT_EQ(bins, MainPageWnd::binResolutionList(c.code));
        ASSERT_FALSE(bins.isEmpty());
        EXPECT_EQ(bins.first(), QString::number(c.firstBinPs));
        EXPECT_EQ(modelT2Resolutions(c.code).join(','), QString::fromLatin1(c.t2List));
        EXPECT_EQ(QString::number(m.finestPs), QString::fromLatin1(c.parserT2));
        EXPECT_EQ(QString::fromLatin1(familyOf(c.code).parserName), QString::fromLatin1(c.parserFamily));
    }
}

// The facts the windows, views and worker read from the table, as they
// answer today for each code.
struct WindowFacts {
    int code;
    const char* title;  // the title column's model text
    int strategyCap;
    int strategyBoxes;
    bool syncIsChannel;
    int channelMask;
    int gateStep;
    bool ittrTab;
    bool gateAndWindowBack;
    bool boardSelectors;
    bool inputStageRows;
    bool tttrLedLayout;
    bool ittrLed;
    bool oneChannel;       // TTTR enable of the one channel in T2
    int channel11OnBoard;  // row 11 of the channel rows asks this channel of its board
};

// clang-format off
const WindowFacts kWindowFacts[] = {
//   code    title          cap boxes sync   mask    gate ittr   gate/wb boards inputs tttrLed ittrLed one    ch11
    {1,      "VN48 Series", 12, 1,    false, 0xFFFF, 8,   true,  true,   false, true,  true,   true,   true,  11},
    {4,      "VN48 Series", 12, 4,    false, 0xFFFF, 8,   true,  true,   false, true,  true,   true,   false, 11},
    {8,      "VN48 Series", 12, 8,    false, 0xFFFF, 8,   true,  true,   false, true,  true,   true,   false, 11},
    {22,     "VN48 Series", 12, 16,   false, 0xFFFF, 8,   true,  true,   false, true,  true,   true,   false, 11},
    {0x5010, "RQ5010",      1,  2,    true,  0x00FF, 10,  true,  false,  false, true,  false,  false,  true,  11},
    {0x5040, "RQ5040",      12, 4,    false, 0x00FF, 10,  true,  false,  false, true,  false,  false,  false, 11},
    {0x5080, "RQ5080",      12, 8,    false, 0x00FF, 10,  true,  false,  false, true,  false,  false,  false, 11},
    {0x3820, "VN3820",      12, 8,    false, 0x00FF, 10,  false, false,  true,  false, false,  false,  false, 3},
    {0x2C00, "VN48 Series", 12, -1,   false, 0x00FF, 10,  true,  false,  false, true,  true,   false,  false, 11},
    {0,      "VN48 Series", 12, -1,   false, 0x00FF, 10,  true,  false,  false, true,  true,   false,  false, 11},
};
// clang-format on

TEST(ModelTable, FactsOfEachModel) {
    for (const WindowFacts& c : kWindowFacts) {
        SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << c.code);
        const ModelFacts& m = modelOf(c.code);
        const FamilyFacts& f = familyOf(c.code);
        EXPECT_EQ(modelTitle(c.code), QString::fromLatin1(c.title));
        EXPECT_EQ(m.strategyCap, c.strategyCap);
        EXPECT_EQ(m.strategyBoxes, c.strategyBoxes);
        EXPECT_EQ(m.syncIsChannel, c.syncIsChannel);
        EXPECT_EQ(int(f.channelMask), c.channelMask);
        EXPECT_EQ(f.gateStep, c.gateStep);
        EXPECT_EQ(f.ittrTab, c.ittrTab);
        EXPECT_EQ(f.gateAndWindowBack, c.gateAndWindowBack);
        EXPECT_EQ(f.boardSelectors, c.boardSelectors);
        EXPECT_EQ(f.inputStageRows, c.inputStageRows);
        EXPECT_EQ(f.tttrLedLayout, c.tttrLedLayout);
        EXPECT_EQ(f.ittrLed, c.ittrLed);
        EXPECT_EQ(isOneChannelModel(c.code), c.oneChannel);
        EXPECT_EQ(channelOnBoard(c.code, 11), c.channel11OnBoard);
        EXPECT_EQ(channelOnBoard(c.code, 5), 5);
    }
}

// A resolution's code from its text, and the code at each position of a
// model's bin list: the list ends at the coarsest code.
TEST(ModelTable, ResolutionCodesOfTheBinLists) {
    for (const auto& [text, code] : {std::pair{"1", 0}, std::pair{"16", 4}, std::pair{"33554432", 25},
                                     std::pair{"1.5", 0}, std::pair{"0.5", -1}, std::pair{"", -1}})
        EXPECT_EQ(resolutionCode(QString::fromLatin1(text)), code) << text;
    for (const ModelFacts& m : modelRows()) {
        const QStringList list = modelBinResolutions(m.code);
        SCOPED_TRACE(m.name);
        for (int p = 0; p < list.size(); ++p) {
            EXPECT_EQ(binResolutionCodeAt(p, list.size()), resolutionCode(list[p]));
            EXPECT_EQ(binResolutionPosition(resolutionCode(list[p]), list.size()), p);
        }
        EXPECT_EQ(resolutionCode(list.last()), kCoarsestResolutionCode);
    }
}

TEST(ModelTable, ChannelRowsOfTheViews) {
    struct Case {
        int code, boards, channels, rows;
    };
    for (const Case& c :
         {Case{0x3820, 1, 8, 8}, Case{0x3820, 2, 8, 16}, Case{0x3820, 3, 8, 16}, Case{0x3820, 0, 8, 8},
          Case{0x5040, 2, 4, 4}, Case{22, 1, 16, 16}, Case{0x5010, 1, 0, 0}, Case{0x2C00, 2, -1, -1}}) {
        DevInfo info;
        info.devType = c.code;
        info.boardCount = c.boards;
        info.channelCount = c.channels;
        EXPECT_EQ(info.shownChannelRows(), c.rows) << c.code << " " << c.boards;
    }
}

TEST(TaskTypes, RecordingKinds) {
    struct Case {
        int type;
        bool tttr, ittr;
    };
    for (const Case& c :
         {Case{task::None, false, false}, Case{task::T1, false, false}, Case{task::T2, true, false},
          Case{task::T3, true, false}, Case{task::Coincidence, false, false}, Case{5, false, false},
          Case{task::IttrTime, false, true}, Case{task::IttrMarker, false, true},
          Case{task::Idle, false, false}, Case{task::CountMonitor, false, false}}) {
        EXPECT_EQ(task::isTttr(c.type), c.tttr) << c.type;
        EXPECT_EQ(task::isIttr(c.type), c.ittr) << c.type;
    }
}

}  // namespace
