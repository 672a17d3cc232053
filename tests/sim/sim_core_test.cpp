// The emulated instrument's register side: per-model bank, read/write forms,
// wrapped and second-bank addresses, replies, faults, the command line.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "SimOptions.h"
#include "SimTestUtil.h"

namespace plrn::sim {
namespace {

using namespace plrn::test;

// One row of the identity table: the model text to parse, the type code, how many boards answer,
// and the registers and codes that model must report.
struct ModelCase {
    const char* modelText;
    std::uint32_t type;
    int boards;
    std::uint32_t firmwareRegister;  // 0xFB for VN48, 0xFF/0xFE for the rest
    std::uint32_t unitCode;          // T2 unit: 1 << code ps
    std::uint32_t windowCode;        // first entry of the resolution list
};

// Identity registers, and the time steps: the T2 unit's code, and the
// time-window resolution every board starts with (the model's finest).
TEST(SimRegisters, ModelIdentityTable) {
    // RQ5010 and RQ5040 report code 4, RQ5080 and VN3820 code 6, and every VN48 code 0; vn48-8 in
    // lower case checks that the name is matched in any case.
    const ModelCase cases[] = {
        {"RQ5010", 0x5010, 1, 0xFF, 4, 4}, {"RQ5040", 0x5040, 1, 0xFF, 4, 4},
        {"RQ5080", 0x5080, 1, 0xFF, 6, 6}, {"VN3820", 0x3820, 8, 0xFF, 6, 6},
        {"VN48-1", 1, 1, 0xFB, 0, 0},      {"VN48-4", 4, 1, 0xFB, 0, 0},
        {"vn48-8", 8, 1, 0xFB, 0, 0},      {"VN48-16", 22, 1, 0xFB, 0, 0},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.modelText);
        InstrumentConfig cfg;
        std::string error;
        // The model text takes key=value options after the name; serial and part read back as hex,
        // so 1A2B3C4D gives 0x1A2B3C4D and 77 gives 0x77.
        ASSERT_TRUE(ParseInstrumentText(std::string(c.modelText) + ",serial=1A2B3C4D,part=77,ready=1",
                                        InstrumentConfig{}, &cfg, &error))
            << error;
        SimInstrument inst(cfg);
        EXPECT_EQ(Read(inst, WireWord(reg::kTypeCode)), c.type);
        EXPECT_EQ(Read(inst, WireWord(reg::kSerialNumber)), 0x1A2B3C4Du);
        EXPECT_EQ(Read(inst, WireWord(reg::kPartNumber)), 0x77u);
        EXPECT_EQ(Read(inst, WireWord(reg::kResolutionCode)), c.unitCode);
        EXPECT_EQ(Read(inst, WireWord(reg::kReady)), 1u);
        // The firmware register differs by family, so its byte is passed as a register number;
        // only a non-zero value is required.
        EXPECT_NE(Read(inst, WireWord(static_cast<std::uint8_t>(c.firmwareRegister))), 0u);
        // All eight board slots are read: slots below the board count return the identity value
        // and the first resolution code, the rest read 0, so a VN3820 answers on boards 0 to 7 and
        // an RQ model only on board 0.
        for (int b = 0; b < 8; ++b) {
            std::uint32_t want = b < c.boards ? kBoardIdentityValue : 0;
            EXPECT_EQ(Read(inst, WireWord(reg::kIdentity, b)), want) << "board " << b;
            EXPECT_EQ(Read(inst, WireWord(reg::kTimeWindowRes, b)), b < c.boards ? c.windowCode : 0u)
                << "board " << b;
        }
        EXPECT_EQ(Read(inst, WireWord(0x9E)), 0u) << "an unknown register reads 0";
    }
}

// Each row of the model table is the one its model and its command-line
// name find, wherever it stands.
TEST(SimModels, EachRowIsFoundByItsModel) {
    InstrumentConfig cfg;
    std::string error;
    std::set<Model> models;
    std::set<std::uint32_t> codes;
    // Each row must be unique by model and by type code, be the very entry InfoOf returns
    // (addresses are compared, so a copy fails), parse from its name in either case, and make an
    // instrument whose type register reads its code.
    for (const ModelInfo& row : Models()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(models.insert(row.model).second) << "two rows of one model";
        EXPECT_TRUE(codes.insert(row.typeCode).second) << "two rows of one type code";
        EXPECT_EQ(&InfoOf(row.model), &row);
        Model parsed{};
        ASSERT_TRUE(ParseModelName(row.name, &parsed));
        EXPECT_EQ(parsed, row.model);
        std::string lower = row.name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        ASSERT_TRUE(ParseModelName(lower, &parsed));
        EXPECT_EQ(parsed, row.model);
        ASSERT_TRUE(ParseInstrumentText(row.name, InstrumentConfig{}, &cfg, &error)) << error;
        SimInstrument inst(cfg);
        EXPECT_EQ(Read(inst, WireWord(reg::kTypeCode)), row.typeCode);
    }
    // An empty table would let every check in the loop pass without running.
    EXPECT_FALSE(models.empty());
}

// The help and the refusal of an unknown name list every row: the help
// with a line of its own giving its type code.
TEST(SimModels, HelpAndRefusalListEveryRow) {
    const std::string help = SimHelpText();
    // The models line starts at the newline before "Models: " and ends at the next newline; substr
    // clamps when none follows.
    const std::size_t modelsAt = help.find("\nModels: ");
    ASSERT_NE(modelsAt, std::string::npos);
    const std::string modelsLine = help.substr(modelsAt, help.find('\n', modelsAt + 1) - modelsAt);
    InstrumentConfig cfg;
    std::string unknown;
    // VN48-99 names no row, so parsing fails and the error text is kept to check that it lists
    // every model name.
    ASSERT_FALSE(ParseInstrumentText("VN48-99", InstrumentConfig{}, &cfg, &unknown));
    for (const ModelInfo& row : Models()) {
        SCOPED_TRACE(row.name);
        char code[16];
        // Four upper-case hex digits: type code 0x5010 gives "0x5010" and type code 1 gives
        // "0x0001".
        std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(row.typeCode));
        // The two leading spaces and the trailing space make the match whole, so the line of
        // VN48-1 is not taken for the line of VN48-16.
        const std::size_t lineAt = help.find(std::string("\n  ") + row.name + " ");
        ASSERT_NE(lineAt, std::string::npos) << "a line of its own";
        // Only the row's own line, up to its next newline, is searched for the code.
        EXPECT_NE(help.substr(lineAt, help.find('\n', lineAt + 1) - lineAt).find(code), std::string::npos);
        EXPECT_NE(modelsLine.find(std::string(" ") + row.name), std::string::npos) << modelsLine;
        EXPECT_NE(unknown.find(row.name), std::string::npos) << unknown;
    }
}

// res= takes the codes of the model's resolution list only; the boards
// start with it, and the T2 unit does not follow it.
TEST(SimRegisters, ResolutionCodeOfTheModelsList) {
    struct Case {
        const char* modelText;
        bool ok;
    };
    // Accepted codes depend on the model: RQ5040 takes 4 but not 3, RQ5010 25 but not 26, RQ5080 6
    // but not 5, VN3820 7 but not 4, and a non-numeric value is refused.
    const Case cases[] = {
        {"RQ5040,res=4", true},  {"RQ5040,res=3", false}, {"RQ5010,res=25", true}, {"RQ5010,res=26", false},
        {"RQ5080,res=6", true},  {"RQ5080,res=5", false}, {"VN3820,res=7", true},  {"VN3820,res=4", false},
        {"VN48-16,res=0", true}, {"VN48-4,res=25", true}, {"VN48-1,res=x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modelText);
        InstrumentConfig cfg;
        std::string error;
        ASSERT_EQ(ParseInstrumentText(c.modelText, InstrumentConfig{}, &cfg, &error), c.ok) << error;
        if (!c.ok) {
            // A refusal must name the res= option in its error text.
            EXPECT_NE(error.find("res="), std::string::npos) << error;
            continue;
        }
        SimInstrument inst(cfg);
        // Every accepted row gives res=, so windowCode holds a value here, and each present board
        // must start with it.
        const std::uint32_t code = *cfg.windowCode;
        for (int b = 0; b < inst.Info().boards; ++b)
            EXPECT_EQ(Read(inst, WireWord(reg::kTimeWindowRes, b)), code) << "board " << b;
        // The T2 unit code stays the model's own whatever res= chose.
        EXPECT_EQ(Read(inst, WireWord(reg::kResolutionCode)), inst.Info().t2UnitCode);
    }
}

TEST(SimRegisters, AbsentBoardsAndReadyFlag) {
    InstrumentConfig cfg;
    std::string error;
    // boards= lists present boards by index, so 0+1+3 leaves board 2 absent; ready=0 clears the
    // ready flag.
    ASSERT_TRUE(ParseInstrumentText("VN3820,boards=0+1+3,ready=0", InstrumentConfig{}, &cfg, &error))
        << error;
    SimInstrument inst(cfg);
    EXPECT_EQ(Read(inst, WireWord(reg::kIdentity, 1)), kBoardIdentityValue);
    EXPECT_EQ(Read(inst, WireWord(reg::kIdentity, 2)), 0u);
    EXPECT_EQ(Read(inst, WireWord(reg::kIdentity, 3)), kBoardIdentityValue);
    EXPECT_EQ(Read(inst, WireWord(reg::kReady)), 0u);
    // A missing board keeps nothing; a present one stores the write.
    Write(inst, WireWord(0xD1, 2), 9);
    EXPECT_EQ(Read(inst, WireWord(0xD1, 2)), 0u);
    Write(inst, WireWord(0xD1, 3), 9);
    EXPECT_EQ(Read(inst, WireWord(0xD1, 3)), 9u);
}

TEST(SimRegisters, WriteFormsReadBackPerBoardAndChannel) {
    InstrumentConfig cfg;
    cfg.model = Model::VN3820;
    SimInstrument inst(cfg);
    // The library's write of 300 to 0xEB90B089 for board 2: EB 92 A0 89 00 00 01 2C.
    const std::vector<std::uint8_t> write = {0xEB, 0x92, 0xA0, 0x89, 0x00, 0x00, 0x01, 0x2C};
    // 300 is 0x12C, so the value bytes are 00 00 01 2C; byte 1 carries board 2 as 0x90 + 2, and
    // byte 2 is 0xA0 for a write.
    inst.HandleRequest(write.data(), write.size());
    EXPECT_EQ(inst.PendingReplies(), 0u) << "a write alone is not answered";
    // The read uses the same word with byte 2 at 0xB0.
    EXPECT_EQ(Read(inst, 0xEB92B089u), 300u);
    EXPECT_EQ(Read(inst, 0xEB90B089u), 0u) << "board 0 is another register";
    // Per-channel: stop delay of board 1, channel 5 is EB 91 B0 5A.
    Write(inst, 0xEB91B05Au, 1234);
    EXPECT_EQ(Read(inst, 0xEB91B05Au), 1234u);
    // Discovery's probe of the data interface: write 1, read 1.
    Write(inst, 0xEB90B092u, 1);
    EXPECT_EQ(Read(inst, 0xEB90B092u), 1u);
    // The save-configuration command is a write form that expects no reply.
    Write(inst, 0xEB90B0E0u, 5);
    EXPECT_EQ(inst.PendingReplies(), 0u);
}

TEST(SimRegisters, WrappedAndSecondBankAddressesOfSixteenChannels) {
    InstrumentConfig cfg;
    cfg.model = Model::VN48_16;
    // Channel rates run from 1000 Hz for channel 0 to 16000 Hz for channel 15, and the
    // signal-status reads below must return them.
    for (int ch = 0; ch < 16; ++ch) cfg.physics.channelRateHz.push_back(1000.0 * (ch + 1));
    SimInstrument inst(cfg);
    // Stop thresholds through the ordinary form: byte 3 = 0x09 + 16 * channel,
    // so channels 8..15 land on 0x89, 0x99 ... 0xF9.
    for (int ch = 0; ch < 16; ++ch) Write(inst, WireWord(0x09, 0, ch), 100 + ch);
    for (int ch = 0; ch < 16; ++ch) {
        std::uint32_t wire = WireWord(0x09, 0, ch);
        // The mask keeps byte 3 to eight bits; 0x09 + 16 * 15 = 0xF9 still fits below 0xFF.
        EXPECT_EQ(wire & 0xFF, static_cast<std::uint32_t>((0x09 + 16 * ch) & 0xFF));
        EXPECT_EQ(Read(inst, wire), static_cast<std::uint32_t>(100 + ch)) << "channel " << ch;
    }
    // Second bank: byte 3 = register + 16 * channel - 128 (stop delay 0x02).
    for (int ch = 8; ch < 16; ++ch) Write(inst, WireWord(0x02, 0, ch - 8), 500 + ch);
    for (int ch = 8; ch < 16; ++ch)
        EXPECT_EQ(Read(inst, WireWord(0x02, 0, ch - 8)), static_cast<std::uint32_t>(500 + ch));
    // Signal status: channels 0..7 at 0x08 + 16c, channels 8..15 at 16 * (c - 8) in the second bank.
    for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(Read(inst, WireWord(0x08, 0, ch)), 1000u * (ch + 1));
    // Channel 8's status reads 9000 through register 0x00 with channel 0.
    for (int ch = 8; ch < 16; ++ch) EXPECT_EQ(Read(inst, WireWord(0x00, 0, ch - 8)), 1000u * (ch + 1));
}

TEST(SimRegisters, HostBytesSplitAnywhere) {
    InstrumentConfig cfg;
    cfg.model = Model::RQ5080;
    SimInstrument inst(cfg);
    // Sixteen bytes hold three requests: an 8-byte write of 42, then two 4-byte reads.
    const std::vector<std::uint8_t> bytes = {0xEB, 0x90, 0xA0, 0x8A, 0x00, 0x00, 0x00, 0x2A,  // write 42
                                             0xEB, 0x90, 0xB0, 0x8A,                          // read back
                                             0xEB, 0x90, 0xB0, 0xF0};                         // type
    // Each cut from 1 to 15 splits the bytes over two calls, some inside a word. The same
    // instrument serves every cut, and the pops empty its queue. The write gives no reply, so
    // exactly two replies must follow.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        inst.HandleHostBytes(bytes.data(), cut);
        inst.HandleHostBytes(bytes.data() + cut, bytes.size() - cut);
        SimReply r;
        ASSERT_TRUE(inst.PopReply(&r));
        EXPECT_EQ(BE(r.bytes), 0xEB90B08Au);
        EXPECT_EQ(BE(r.bytes + 4), 42u);
        ASSERT_TRUE(inst.PopReply(&r));
        // The type read of an RQ5080 returns 0x5080.
        EXPECT_EQ(BE(r.bytes + 4), 0x5080u);
        EXPECT_FALSE(inst.PopReply(&r));
    }
}

TEST(SimRegisters, RequestLogLines) {
    InstrumentConfig cfg;
    cfg.model = Model::VN48_1;
    cfg.serial = 0xAB;
    SimInstrument inst(cfg);
    std::vector<std::string> lines;
    // The callback gets one line per request: the face name, the serial as eight hex digits (0xAB
    // becomes 000000AB), and the request bytes in spaced hex.
    inst.SetRequestLog([&](const std::string& l) { lines.push_back(l); });
    inst.SetFaceName("usb");
    Write(inst, 0xEB90B092u, 1);
    Read(inst, 0xEB90B092u);
    Command(inst, 0xEB90BA30u);
    // Three requests give three lines; the reply to the read adds none.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "usb 000000AB EB 90 A0 92 00 00 00 01");
    EXPECT_EQ(lines[1], "usb 000000AB EB 90 B0 92");
    EXPECT_EQ(lines[2], "usb 000000AB EB 90 BA 30");
}

struct ReplyFaultCase {
    const char* rule;
    std::uint32_t wire;  // the read sent three times
    int repliesWanted;   // replies after three reads
    bool wrongEcho;      // the second reply's echo differs
    bool wrongValue;     // the second reply's value differs
};

TEST(SimFaults, ReplyFaults) {
    // Each rule acts on three identical reads of the type register. skip=1,count=1 picks the
    // second read. A word= naming another register matches none, so all three replies arrive.
    // dup-reply makes four. every=2 leaves the second reply's value at the model's 0x5040.
    const ReplyFaultCase cases[] = {
        {"drop-reply,skip=1,count=1", 0xEB90B0F0, 2, false, false},
        {"drop-reply,word=EB90B0F1", 0xEB90B0F0, 3, false, false},
        {"dup-reply,skip=1,count=1", 0xEB90B0F0, 4, false, false},
        {"wrong-echo,skip=1,count=1", 0xEB90B0F0, 3, true, false},
        {"wrong-value,word=0xEB90B0F0,skip=1,count=1", 0xEB90B0F0, 3, false, true},
        {"wrong-value,every=2", 0xEB90B0F0, 3, false, false},
    };
    for (const ReplyFaultCase& c : cases) {
        SCOPED_TRACE(c.rule);
        InstrumentConfig cfg;
        cfg.model = Model::RQ5040;
        FaultRule rule;
        std::string error;
        ASSERT_TRUE(ParseFaultRule(c.rule, &rule, &error)) << error;
        cfg.faults.rules.push_back(rule);
        SimInstrument inst(cfg);
        for (int i = 0; i < 3; ++i) Command(inst, c.wire);
        std::vector<SimReply> replies;
        SimReply r;
        while (inst.PopReply(&r)) replies.push_back(r);
        ASSERT_EQ(static_cast<int>(replies.size()), c.repliesWanted);
        EXPECT_EQ(BE(replies[0].bytes), c.wire);
        EXPECT_EQ(BE(replies[1].bytes) != c.wire, c.wrongEcho);
        EXPECT_EQ(BE(replies[1].bytes + 4) != 0x5040u, c.wrongValue);
    }
}

TEST(SimFaults, LateReplyHoldsTheQueue) {
    InstrumentConfig cfg;
    cfg.model = Model::VN48_16;
    FaultRule rule;
    std::string error;
    // late-reply delays one reply by 600 ms and the reply behind it waits too, so NextReplyDue
    // gives the delayed reply's time.
    ASSERT_TRUE(ParseFaultRule("late-reply,count=1,delay-ms=600", &rule, &error)) << error;
    cfg.faults.rules.push_back(rule);
    SimInstrument inst(cfg);
    Command(inst, WireWord(reg::kTypeCode));
    Command(inst, WireWord(reg::kSerialNumber));
    auto due = inst.NextReplyDue();
    ASSERT_TRUE(due.has_value());
    SimReply r;
    // One millisecond before the due time nothing may be taken; at the due time both replies come
    // out in the order asked.
    EXPECT_FALSE(inst.PopReply(&r, *due - std::chrono::milliseconds(1)));
    ASSERT_TRUE(inst.PopReply(&r, *due));
    EXPECT_EQ(BE(r.bytes), WireWord(reg::kTypeCode));
    ASSERT_TRUE(inst.PopReply(&r, *due));
    EXPECT_EQ(BE(r.bytes), WireWord(reg::kSerialNumber));
}

// hold-reply keeps one reply back while the later ones pass; chance= fires
// a rule on about that share of its matches, the same ones for a seed.
TEST(SimFaults, HeldReplyLetsTheLaterOnesPassAndChanceDrawsAShare) {
    InstrumentConfig cfg;
    cfg.model = Model::VN48_16;
    FaultRule rule;
    std::string error;
    // hold-reply delays only its own reply: the serial reply, sent second, is taken at once, and
    // the type reply only at its due time.
    ASSERT_TRUE(ParseFaultRule("hold-reply,count=1,delay-ms=600", &rule, &error)) << error;
    cfg.faults.rules.push_back(rule);
    SimInstrument inst(cfg);
    Command(inst, WireWord(reg::kTypeCode));
    Command(inst, WireWord(reg::kSerialNumber));
    const auto now = Clock::now();
    SimReply r;
    ASSERT_TRUE(inst.PopReply(&r, now));
    EXPECT_EQ(BE(r.bytes), WireWord(reg::kSerialNumber));
    EXPECT_FALSE(inst.PopReply(&r, now));
    const auto due = inst.NextReplyDue();
    ASSERT_TRUE(due.has_value());
    ASSERT_TRUE(inst.PopReply(&r, *due));
    EXPECT_EQ(BE(r.bytes), WireWord(reg::kTypeCode));

    // chance= refuses 1.5 and a non-number.
    EXPECT_FALSE(ParseFaultRule("drop-reply,chance=1.5", &rule, &error));
    EXPECT_FALSE(ParseFaultRule("drop-reply,chance=x", &rule, &error));
    ASSERT_TRUE(ParseFaultRule("drop-reply,chance=0.1", &rule, &error)) << error;
    auto dropped = [&rule](std::uint64_t seed) {
        InstrumentConfig c;
        c.model = Model::VN48_16;
        c.seed = seed;
        c.faults.rules.push_back(rule);
        SimInstrument one(c);
        // 2000 reads at a 0.1 chance drop about 200 replies. The bounds 140 and 260 allow 60
        // either way, and the same seed must drop the same number again.
        for (int i = 0; i < 2000; ++i) Command(one, WireWord(reg::kTypeCode));
        return 2000 - static_cast<int>(one.PendingReplies());
    };
    const int n = dropped(7);
    EXPECT_GT(n, 140);
    EXPECT_LT(n, 260);
    EXPECT_EQ(dropped(7), n);
}

TEST(SimOptionsTest, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    const Case cases[] = {
        {{"--udp", "127.0.0.1:0", "--model", "VN48-16"}, true},
        {{"--udp", "127.0.0.2:2368", "--model", "VN48-16,serial=ABCD"}, true},
        {{"--udp", "192.168.1.10:2368", "--model", "VN48-16"}, false},
        {{"--udp", "0.0.0.0:2368", "--model", "VN48-16"}, false},
        {{"--udp", "localhost:2368", "--model", "VN48-16"}, false},
        {{"--udp", "127.0.0.1:70000", "--model", "VN48-16"}, false},
        {{"--udp", "127.0.0.1:0"}, false},
        {{"--model", "VN48-16"}, false},
        {{"--udp", "127.0.0.1:0", "--model", "VN48-32"}, false},
        {{"--udp", "127.0.0.1:0", "--model", "VN3820,boards=0+1+3"}, true},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010,boards=1"}, false},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010,color=red"}, false},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--datagram", "4090"}, false},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--datagram", "8192"}, true},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--fault", "late-reply,delay-ms=900"}, true},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--fault", "slow-reply"}, false},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--fault", "hold-reply,chance=0.25"}, true},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--t1-ready-at-target"}, true},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--pair", "0:1:2500:1e4", "--rate", "3=5e5"}, true},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--pair", "0:1:2500"}, false},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--stream-rate", "fast"}, false},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--seed"}, false},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--storage-mb", "64"}, true},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--storage-mb", "0"}, false},
        {{"--udp", "127.0.0.1:0", "--model", "RQ5010", "--storage-mb", "lots"}, false},
        {{"--help"}, true},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        SimOptions o;
        std::string error;
        // A refusal must explain itself in error.
        EXPECT_EQ(ParseSimArgs(c.args, &o, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
    SimOptions o;
    std::string error;
    // --stream-rate max runs unthrottled with replay bytes above zero, until --truth-out sets them
    // to zero.
    ASSERT_TRUE(
        ParseSimArgs({"--udp", "127.0.0.1:0", "--model", "RQ5010", "--stream-rate", "max"}, &o, &error));
    EXPECT_EQ(o.defaults.shape.rate, RateMode::Unthrottled);
    EXPECT_GT(o.defaults.shape.replayBytes, 0u);
    ASSERT_TRUE(ParseSimArgs(
        {"--udp", "127.0.0.1:0", "--model", "RQ5010", "--stream-rate", "max", "--truth-out", "x.txt"}, &o,
        &error));
    EXPECT_EQ(o.defaults.shape.replayBytes, 0u) << "ground truth needs every event generated";
    // --storage-mb counts mebibytes: 3 becomes 3 << 20 = 3145728 bytes.
    ASSERT_TRUE(ParseSimArgs({"--udp", "127.0.0.1:0", "--model", "RQ5010", "--storage-mb", "3"}, &o, &error));
    EXPECT_EQ(o.defaults.shape.storageBytes, std::size_t(3) << 20);
}

}  // namespace
}  // namespace plrn::sim
