/*
 * Checks the byte forms the register request builders produce, and that the driver's public
 * entries hand those forms to its exchanges. Each builder yields a 4-byte read word and a write
 * form of 8 bytes for registers or 4 for commands. RecordingDriver logs each form as hex and
 * accepts a reply only when it echoes what was sent, so a read or a write's read-back can be made
 * to pass or fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PlrnDeviceDriver.h"

using namespace plrn;

namespace {
// Formats bytes as upper-case hex pairs separated by single spaces; for example, {0xEB, 0x90}
// gives "EB 90".
std::string Hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// A transport that records what the builders hand to the exchanges and
// answers from a scripted reply.
class RecordingDriver : public CPlrnDeviceDriver {
public:
    std::vector<std::string> sent;
    // Bytes 0..3 must echo a request's read word; bytes 4..7 carry its big-endian value.
    std::uint8_t reply[8] = {};

    void ReceiveProc() override {}
    bool _GetReg(const RegisterRequest& r, std::uint32_t* value) override {
        sent.push_back(Hex(r.readWord, static_cast<std::size_t>(r.sendLen)));
        // A reply for another register is refused before value is written, so the caller's
        // variable keeps its old content.
        if (std::memcmp(reply, r.readWord, 4) != 0) return false;
        *value = regform::GetBE32(reply + 4);
        return true;
    }
    bool _SetReg(const RegisterRequest& r) override {
        sent.push_back(Hex(r.WriteBytes(), static_cast<std::size_t>(r.writeLen)));
        sent.push_back(Hex(r.readWord, static_cast<std::size_t>(r.sendLen)));
        // A write counts as done only when the value read back equals the one written.
        return std::memcmp(reply + 4, r.value, 4) == 0;
    }
    bool _SendCmd(const RegisterRequest& r) override {
        sent.push_back(Hex(r.WriteBytes(), static_cast<std::size_t>(r.writeLen)));
        return true;
    }
    bool StartRecv(std::int32_t) override { return true; }
    bool StopRecv() override { return true; }
    bool IsRecving() override { return false; }
    std::int32_t GetLinkKind() override { return kLinkUsb; }
    bool IsConnected() override { return true; }
};
}  // namespace

TEST(RegisterForms, ByteFormsOfEachShape) {
    struct Case {
        const char* what;
        RegisterRequest req;
        const char* read;
        const char* write;
        int writeLen;
    };
    // Worked forms: board 2 adds 2 to byte 1 (0x90 to 0x92), a write turns byte 2 from B0 to A0,
    // and 300 becomes 00 00 01 2C. Channel ch adds 16 * ch to byte 3 modulo 256 (0x0A + 0x90 =
    // 0x9A), bank 2 counts from channel 8 (ch 12 adds 0x40), and commands put board and channel
    // only into their write form.
    const Case cases[] = {
        {"write board 2", regform::MakeWrite(0xEB90B089, 300, 2, 0), "EB 92 B0 89", "EB 92 A0 89 00 00 01 2C",
         8},
        {"read ch 9 lands in board range", regform::MakeRead(0xEB90B00A, 0, 9), "EB 90 B0 9A",
         "EB 90 B0 0A 00 00 00 00", 8},
        {"read bank 2 ch 9", regform::MakeReadBank2(0xEB90B002, 0, 9), "EB 90 B0 12",
         "EB 90 B0 02 00 00 00 00", 8},
        {"channel 16 wraps to channel 0", regform::MakeRead(0xEB90B005, 0, 16), "EB 90 B0 05",
         "EB 90 B0 05 00 00 00 00", 8},
        {"board and channel wrap", regform::MakeRead(0xEBF0B0F5, 0x20, 1), "EB 10 B0 05",
         "EB F0 B0 F5 00 00 00 00", 8},
        {"command", regform::MakeCommand(0xEB90B712, 0, 0), "EB 90 B7 12", "EB 90 B7 12", 4},
        {"T1 request", regform::MakeCommand(0xEB90BA00, 1, 3), "EB 90 BA 00", "EB 91 BA 30", 4},
        {"write bank 2 ch 12", regform::MakeWriteBank2(0xEB90B003, 1, 0, 12), "EB 90 B0 43",
         "EB 90 A0 43 00 00 00 01", 8},
        {"board write command", regform::MakeBoardWriteCommand(0xEB90B0A5, 0x10, 3), "EB 93 B0 A5",
         "EB 93 A0 A5 00 00 00 10", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.req.sendLen, 4);
        EXPECT_EQ(c.req.replyLen, 8);
        EXPECT_EQ(c.req.writeLen, c.writeLen);
        EXPECT_EQ(Hex(c.req.readWord, 4), c.read);
        EXPECT_EQ(Hex(c.req.WriteBytes(), static_cast<std::size_t>(c.writeLen)), c.write);
    }
}

TEST(RegisterForms, WrappedVn48ChannelAddresses) {
    // Channels 8..15 of a register at byte 3 = 0x09 read 0x89, 0x99 ... 0xF9.
    for (int ch = 8; ch < 16; ++ch) {
        const RegisterRequest r = regform::MakeRead(0xEB90B009, 0, ch);
        EXPECT_EQ(r.readWord[3], static_cast<std::uint8_t>(0x09 + 16 * ch));
    }
}

TEST(RegisterForms, BuildersHandTheFormsToTheExchanges) {
    RecordingDriver d;
    // The scripted reply echoes the board-2 read word and carries the value 300 (0x12C).
    const std::uint8_t ok[8] = {0xEB, 0x92, 0xB0, 0x89, 0x00, 0x00, 0x01, 0x2C};
    std::memcpy(d.reply, ok, 8);
    EXPECT_TRUE(d.SetReg(0xEB90B089, 300, 2, 0));
    ASSERT_EQ(d.sent.size(), 2u);
    // The write form goes out before the read word that checks it.
    EXPECT_EQ(d.sent[0], "EB 92 A0 89 00 00 01 2C");
    EXPECT_EQ(d.sent[1], "EB 92 B0 89");
    EXPECT_FALSE(d.SetReg(0xEB90B089, 301, 2, 0));  // another value read back

    std::uint32_t v = 7;
    // The value comes from reply bytes 4..7.
    EXPECT_TRUE(d.GetReg(0xEB90B089, &v, 2, 0));
    EXPECT_EQ(v, 300u);
    v = 7;
    EXPECT_FALSE(d.GetReg(0xEB90B08A, &v, 2, 0));  // echo of another register
    EXPECT_EQ(v, 7u);

    // Cleared so that only the command's own form is left to check.
    d.sent.clear();
    EXPECT_TRUE(d.SendCmd(0xEB90B712, 0, 0));
    ASSERT_EQ(d.sent.size(), 1u);
    // A command sends only its 4-byte write form, with no read-back.
    EXPECT_EQ(d.sent[0], "EB 90 B7 12");
}
