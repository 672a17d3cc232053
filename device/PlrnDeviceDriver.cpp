/*
 * Encodes register requests as big-endian byte words and keeps the driver's queue bookkeeping. The
 * regform builders fill a RegisterRequest by folding board and channel into the identifier's
 * bytes. The CPlrnDeviceDriver wrappers pair each builder with the matching pure-virtual exchange
 * of the transport. NoteHalfFull and NoteDrained share m_bQueueHalfFull so that each half-full
 * line is followed by one drained line.
 */
#include "PlrnDeviceDriver.h"

#include "PlrnLog.h"

namespace plrn {
namespace regform {

void PutBE32(std::uint8_t* out, std::uint32_t v) {
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t GetBE32(const std::uint8_t* in) {
    return (std::uint32_t(in[0]) << 24) | (std::uint32_t(in[1]) << 16) | (std::uint32_t(in[2]) << 8) |
           std::uint32_t(in[3]);
}

void IdBytes(std::uint8_t out[4], RegisterId id) { PutBE32(out, id); }

namespace {
// The additions wrap within eight bits and never carry into the neighbouring byte. Example:
// kStopDelay 0xEB90B00A with board 2 and channel 3 gives EB 92 B0 3A. With bankOffset -128,
// kBank2StopDelay on channel 9 gives 0x02 + 144 - 128 = 0x12.
void Form(std::uint8_t out[4], RegisterId id, std::int32_t board, std::int32_t channel, int bankOffset) {
    PutBE32(out, id);
    out[1] = static_cast<std::uint8_t>(out[1] + static_cast<std::uint32_t>(board));
    out[3] = static_cast<std::uint8_t>(out[3] + 16u * static_cast<std::uint32_t>(channel) +
                                       static_cast<std::uint32_t>(bankOffset));
}
}  // namespace

void ReadForm(std::uint8_t out[4], RegisterId id, std::int32_t board, std::int32_t channel) {
    Form(out, id, board, channel, 0);
}

void WriteForm(std::uint8_t out[4], RegisterId id, std::int32_t board, std::int32_t channel) {
    Form(out, id, board, channel, 0);
    // This must follow Form, which sets byte 2 from the identifier, so the 0xB0 there becomes
    // 0xA0.
    out[2] = kWriteClass;
}

void ReadFormBank2(std::uint8_t out[4], RegisterId id, std::int32_t board, std::int32_t channel) {
    Form(out, id, board, channel, -128);
}

void WriteFormBank2(std::uint8_t out[4], RegisterId id, std::int32_t board, std::int32_t channel) {
    Form(out, id, board, channel, -128);
    out[2] = kWriteClass;
}

// The read form goes into readWord and the bare identifier into writeWord, while value stays zero.
RegisterRequest MakeRead(RegisterId id, std::int32_t board, std::int32_t channel) {
    RegisterRequest r;
    r.id = id;
    ReadForm(r.readWord, id, board, channel);
    IdBytes(r.writeWord, id);
    r.writeLen = 8;
    return r;
}

RegisterRequest MakeReadBank2(RegisterId id, std::int32_t board, std::int32_t channel) {
    // Only readWord takes the bank offset; writeWord keeps the bare identifier set by MakeRead.
    RegisterRequest r = MakeRead(id, board, channel);
    ReadFormBank2(r.readWord, id, board, channel);
    return r;
}

RegisterRequest MakeWrite(RegisterId id, std::uint32_t value, std::int32_t board, std::int32_t channel) {
    RegisterRequest r;
    r.id = id;
    // readWord holds the read form for the read-back. writeWord and value go out together as eight
    // bytes.
    ReadForm(r.readWord, id, board, channel);
    WriteForm(r.writeWord, id, board, channel);
    PutBE32(r.value, value);
    r.writeLen = 8;
    return r;
}

RegisterRequest MakeWriteBank2(RegisterId id, std::uint32_t value, std::int32_t board, std::int32_t channel) {
    RegisterRequest r;
    r.id = id;
    ReadFormBank2(r.readWord, id, board, channel);
    WriteFormBank2(r.writeWord, id, board, channel);
    PutBE32(r.value, value);
    r.writeLen = 8;
    return r;
}

RegisterRequest MakeCommand(RegisterId id, std::int32_t board, std::int32_t channel) {
    RegisterRequest r;
    r.id = id;
    // The roles swap here: the read form, without the write class, is what gets sent, and writeLen
    // 4 sends no value bytes.
    IdBytes(r.readWord, id);
    ReadForm(r.writeWord, id, board, channel);
    r.writeLen = 4;
    return r;
}

RegisterRequest MakeBoardWriteCommand(RegisterId id, std::uint32_t value, std::int32_t board) {
    RegisterRequest r;
    r.id = id;
    // Channel 0 leaves byte 3 as the identifier has it.
    ReadForm(r.readWord, id, board, 0);
    WriteForm(r.writeWord, id, board, 0);
    PutBE32(r.value, value);
    r.writeLen = 8;
    return r;
}

}  // namespace regform

bool CPlrnDeviceDriver::SendCmd(RegisterId id, std::int32_t board, std::int32_t channel) {
    // Each wrapper builds its request on the stack and leaves the exchange itself to the
    // transport's override.
    const RegisterRequest r = regform::MakeCommand(id, board, channel);
    return _SendCmd(r);
}

bool CPlrnDeviceDriver::SetReg(RegisterId id, std::uint32_t value, std::int32_t board, std::int32_t channel) {
    const RegisterRequest r = regform::MakeWrite(id, value, board, channel);
    return _SetReg(r);
}

bool CPlrnDeviceDriver::SetRegBank2(RegisterId id, std::uint32_t value, std::int32_t board,
                                    std::int32_t channel) {
    const RegisterRequest r = regform::MakeWriteBank2(id, value, board, channel);
    return _SetReg(r);
}

bool CPlrnDeviceDriver::GetReg(RegisterId id, std::uint32_t* value, std::int32_t board,
                               std::int32_t channel) {
    const RegisterRequest r = regform::MakeRead(id, board, channel);
    return _GetReg(r, value);
}

bool CPlrnDeviceDriver::GetRegBank2(RegisterId id, std::uint32_t* value, std::int32_t board,
                                    std::int32_t channel) {
    const RegisterRequest r = regform::MakeReadBank2(id, board, channel);
    return _GetReg(r, value);
}

void CPlrnDeviceDriver::NoteHalfFull(std::size_t queued) {
    // Logged before the mark is set, so that the drained line always follows.
    WriteLogF("Data queue more than half full (%zu of %zu blocks): the data is taken slower than it comes",
              queued, kQueueBound);
    m_bQueueHalfFull.store(true);
}

void CPlrnDeviceDriver::NoteDrained() {
    // exchange clears the mark and returns its old value, so only the first drain after a
    // half-full line logs, whether it comes through ClearBlocks or a pop that empties the queue.
    if (m_bQueueHalfFull.exchange(false)) WriteLog("Data queue drained");
}

}  // namespace plrn
