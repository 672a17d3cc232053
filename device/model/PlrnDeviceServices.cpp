// The device manager's parameter services: each resolves the device index to
// a model object of the current table and asks the model, which writes the
// instrument and keeps its caches.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "PlrnCommandTable.h"
#include "PlrnLog.h"
#include "model/PlrnDeviceManager.h"
#include "usb/PlrnDeviceDriverUSB.h"

namespace plrn {

// =============================================================================
// Identity, geometry and status

bool CPlrnDeviceManager::IsDeviceConnected(std::int32_t index) {
    // Only SlotState::Ok counts as connected; an index out of range, an empty slot and a model
    // whose transport is not connected all answer false.
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok;
}

// Answers null unless the slot resolves to Ok. The shared pointer keeps the model alive after a
// later discovery publishes another table, but the caller then holds a model that is no longer in
// any slot.
std::shared_ptr<CPlrnDevice> CPlrnDeviceManager::GetDevice(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok ? d : nullptr;
}

// Unlike GetBoardConnCached, this asks the instrument through ReadBoardIdentity, so the answer
// reflects the board as it answers now. It is false when the exchange fails as well as when the
// board is missing.
bool CPlrnDeviceManager::GetBoardConn(std::int32_t index, std::int32_t board) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok && d->ReadBoardIdentity(board);
}

// The range check comes first, so IsBoardPresent is only asked about boards the model has. A board
// beyond them answers false rather than reaching the model.
bool CPlrnDeviceManager::GetBoardConnCached(std::int32_t index, std::int32_t board) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || !d->IsBoardInRange(board)) return false;
    return d->IsBoardPresent(board);
}

// Relies on the caller having got past Resolve's OutOfRange case, so that index is within the
// kSlots flags. exchange(true) answers the old flag, so only the first loss after a found state
// writes the line.
void CPlrnDeviceManager::NoteLost(std::int32_t index, const char* line) {
    if (!m_bLostLogged[static_cast<std::size_t>(index)].exchange(true)) WriteLog(line);
}

// Logs only when the flag was set, so the "answers again" line follows exactly one earlier lost
// line for the same slot.
void CPlrnDeviceManager::NoteFound(std::int32_t index) {
    if (m_bLostLogged[static_cast<std::size_t>(index)].exchange(false))
        WriteLogF("CPlrnDeviceManager DeviceType device %d answers again", index);
}

// Trace for one slot: if the read fails, fails again and then succeeds, the first failure writes
// the model's line and the manager's line. The second failure writes nothing, and the success
// writes "answers again" and clears the flag. A Missing slot shares the same flag, so it and a
// failed read log only once between them.
std::int32_t CPlrnDeviceManager::DeviceType(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    switch (Resolve(index, &d)) {
        // Out of range and not connected return 0 silently; only a Missing slot goes through
        // NoteLost.
        case SlotState::OutOfRange:
        case SlotState::NotConnected:
            return 0;
        case SlotState::Missing:
            NoteLost(index, "CPlrnDeviceManager DeviceType Device is nullptr");
            return 0;
        case SlotState::Ok:
            break;
    }
    // An instrument that stopped answering (an Ethernet link lost) is
    // reported once too, the model's own line first.
    const bool reported = m_bLostLogged[static_cast<std::size_t>(index)].load();
    // The flag is read before NoteLost sets it, so the model-style line is written only on the
    // first failure.
    std::int32_t code = 0;
    if (!d->ReadModelCode(&code)) {
        if (!reported) WriteLog("CPlrnDevice LoadDeviceType GetReg Error");
        NoteLost(index, "CPlrnDeviceManager DeviceType LoadDeviceType Error");
        return 0;
    }
    // The slot counts as answering even when the code differs below: a different instrument
    // answering still clears the lost state.
    NoteFound(index);
    // GetDeviceType is the code from identification. A mismatch fails the slot's transport through
    // NoteAnotherInstrument and answers 0, as an absent instrument would.
    if (code != d->GetDeviceType()) {
        char what[64];
        std::snprintf(what, sizeof what, "model code 0x%X", static_cast<unsigned>(code));
        NoteAnotherInstrument(index, *d, what);
        return 0;
    }
    return code;
}

// Walks all kSlots slots. Slots that are not Ok, have no driver, or whose driver is not an
// Ethernet link are skipped, because a USB instrument cannot be replaced behind the same transport
// this way.
bool CPlrnDeviceManager::CheckEthernetIdentities() {
    bool another = false;
    for (std::int32_t i = 0; i < kSlots; ++i) {
        std::shared_ptr<CPlrnDevice> d;
        if (Resolve(i, &d) != SlotState::Ok || !d->Driver() || d->Driver()->GetLinkKind() != kLinkEthernet)
            continue;
        std::uint32_t serial = 0;
        // Silence is the loss's to judge, not this check's.
        if (!d->ReadSerialNumber(&serial) || serial == d->GetSerialNumber()) continue;
        char what[64];
        std::snprintf(what, sizeof what, "serial number %08X", serial);
        NoteAnotherInstrument(i, *d, what);
        // The loop goes on after a mismatch, so every replaced Ethernet instrument in the table is
        // noted in one call.
        another = true;
    }
    return another;
}

void CPlrnDeviceManager::NoteAnotherInstrument(std::int32_t index, CPlrnDevice& device,
                                               const std::string& what) {
    // The log line is written only when the model has a driver and MarkFailed returns true.
    // Otherwise nothing is logged here and the driver's state is left to MarkFailed.
    if (!device.Driver() || !device.Driver()->MarkFailed()) return;
    WriteLogF(
        "CPlrnDeviceManager: another instrument (%s) answers in the place of device %d (%s, serial number "
        "%08X); it is looked for as a new one",
        what.c_str(), index, device.GetDeviceName().c_str(), device.GetSerialNumber());
}

// No exchange: returns the code stored at identification, or 0 for any slot that is not Ok.
std::int32_t CPlrnDeviceManager::CachedDeviceType(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok ? d->GetDeviceType() : 0;
}

// LoadDeviceType is an exchange that refreshes the model's identification before the name is read.
// A failed load answers an empty string, not a stale name.
std::string CPlrnDeviceManager::DeviceName(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok) return std::string();
    if (!d->LoadDeviceType()) return std::string();
    return d->GetDeviceName();
}

std::uint32_t CPlrnDeviceManager::GetSerialNumber(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok ? d->GetSerialNumber() : 0;
}

std::uint32_t CPlrnDeviceManager::GetPartNumber(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok ? d->GetPartNumber() : 0;
}

// Empty string for a bad slot or a board beyond the model's boards. Otherwise the firmware text
// the model holds for that board.
std::string CPlrnDeviceManager::GetFPGAVersion(std::int32_t index, std::int32_t board) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || !d->IsBoardInRange(board)) return std::string();
    return d->Firmware(board);
}

// The model's board count; 0 for a slot that is not Ok, so callers looping over boards do nothing.
std::int32_t CPlrnDeviceManager::GetBoardCount(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok ? static_cast<std::int32_t>(d->BoardCount()) : 0;
}

// All three conditions must hold. A board the model does not have, or a slot without an
// instrument, is not reported absent.
bool CPlrnDeviceManager::IsBoardAbsent(std::int32_t index, std::int32_t board) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok && d->IsBoardInRange(board) && d->IsBoardAbsent(board);
}

std::int32_t CPlrnDeviceManager::GetChannelSlots(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok ? static_cast<std::int32_t>(d->ChannelSlots()) : 0;
}

// The board range is checked here before the model is asked; 0 stands for every refused case.
std::int32_t CPlrnDeviceManager::GetSyncStatus(std::int32_t index, std::int32_t board) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || !d->IsBoardInRange(board)) return 0;
    return d->GetSyncStatus(board);
}

// Unlike GetSyncStatus, board and channel go to the model unchecked, so the model's own handling
// of bad indices decides the result.
std::int32_t CPlrnDeviceManager::GetSignalStatus(std::int32_t index, std::int32_t board,
                                                 std::int32_t channel) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok) return 0;
    return d->GetSignalStatus(board, channel);
}

// LoadSyncStatus fills the caches that GetSyncStatus and GetSignalStatus answer from. False when
// the slot is not Ok or the read fails.
bool CPlrnDeviceManager::RefreshInputStatus(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok) return false;
    return d->LoadSyncStatus();
}

// =============================================================================
// Input stages

bool CPlrnDeviceManager::SetStartThreshold(std::int32_t index, std::int32_t board, std::int32_t value) {
    // Board-level setters check IsBoardInRange and channel-level setters check ChannelIndex >= 0
    // before anything is written. An invalid target is refused without an exchange.
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || !d->IsBoardInRange(board)) return false;
    return d->SetStartThreshold(board, value);
}

bool CPlrnDeviceManager::SetStopThreshold(std::int32_t index, std::int32_t board, std::int32_t channel,
                                          std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || d->ChannelIndex(board, channel) < 0) return false;
    return d->SetStopThreshold(board, channel, value);
}

bool CPlrnDeviceManager::GetStartStopThreshold(std::int32_t index, std::int32_t board, std::int32_t channel,
                                               std::int32_t* start, std::int32_t* stop) {
    // Only OutOfRange and Missing are refused, so a model that is not connected is still asked for
    // both values. Both out-pointers are checked before either is written, so on false neither is
    // touched.
    std::shared_ptr<CPlrnDevice> d;
    const SlotState s = Resolve(index, &d);
    if (s == SlotState::OutOfRange || s == SlotState::Missing) return false;
    if (start == nullptr || stop == nullptr || d->ChannelIndex(board, channel) < 0) return false;
    *start = d->GetStartThreshold(board);
    *stop = d->GetStopThreshold(board, channel);
    return true;
}

bool CPlrnDeviceManager::SetStartDelay(std::int32_t index, std::int32_t board, std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || !d->IsBoardInRange(board)) return false;
    return d->SetStartDelay(board, value);
}

bool CPlrnDeviceManager::SetStopDelay(std::int32_t index, std::int32_t board, std::int32_t channel,
                                      std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || d->ChannelIndex(board, channel) < 0) return false;
    return d->SetStopDelay(board, channel, value);
}

// Fallbacks differ by case: 0 for an index out of range, 2000 for any other refusal or a failed
// LoadStopDelays. A caller cannot tell 2000 from a stored value of 2000.
std::int32_t CPlrnDeviceManager::GetStopDelay(std::int32_t index, std::int32_t board, std::int32_t channel) {
    std::shared_ptr<CPlrnDevice> d;
    const SlotState s = Resolve(index, &d);
    if (s == SlotState::OutOfRange) return 0;
    if (s != SlotState::Ok || d->ChannelIndex(board, channel) < 0) return 2000;
    // The delays are reloaded from the instrument before the cached value for this channel is
    // answered.
    if (!d->LoadStopDelays()) return 2000;
    return d->GetStopDelay(board, channel);
}

bool CPlrnDeviceManager::SetStartImpedence(std::int32_t index, std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok && d->SetStartImpedance(value);
}

// Every refusal and every failed load answers 3, which the caller cannot tell from a stored value
// of 3.
std::int32_t CPlrnDeviceManager::GetStartImpedence(std::int32_t index, std::int32_t board) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || !d->IsBoardInRange(board)) return 3;
    if (!d->LoadStartImpedance()) return 3;
    return d->GetStartImpedance(board);
}

bool CPlrnDeviceManager::SetStopImpedence(std::int32_t index, std::int32_t board, std::int32_t channel,
                                          std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || d->ChannelIndex(board, channel) < 0) return false;
    return d->SetStopImpedance(board, channel, value);
}

// Here NotConnected answers 0, while OutOfRange and Missing fall through to 3, so the fallback
// tells a not-connected model apart.
std::int32_t CPlrnDeviceManager::GetStopImpedence(std::int32_t index, std::int32_t board,
                                                  std::int32_t channel) {
    std::shared_ptr<CPlrnDevice> d;
    const SlotState s = Resolve(index, &d);
    if (s == SlotState::NotConnected) return 0;
    if (s != SlotState::Ok || d->ChannelIndex(board, channel) < 0) return 3;
    if (!d->LoadStopImpedances()) return 3;
    return d->GetStopImpedance(board, channel);
}

bool CPlrnDeviceManager::SetStartEdge(std::int32_t index, std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok && d->SetStartEdge(value);
}

// Same pattern as the impedance getters: reload all start edges, then answer this board's. 3 is
// the fallback for every refusal.
std::int32_t CPlrnDeviceManager::GetStartEdge(std::int32_t index, std::int32_t board) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || !d->IsBoardInRange(board)) return 3;
    if (!d->LoadStartEdges()) return 3;
    return d->GetStartEdge(board);
}

bool CPlrnDeviceManager::SetStopEdge(std::int32_t index, std::int32_t board, std::int32_t channel,
                                     std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || d->ChannelIndex(board, channel) < 0) return false;
    return d->SetStopEdge(board, channel, value);
}

std::int32_t CPlrnDeviceManager::GetStopEdge(std::int32_t index, std::int32_t board, std::int32_t channel) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || d->ChannelIndex(board, channel) < 0) return 3;
    if (!d->LoadStopEdges()) return 3;
    return d->GetStopEdge(board, channel);
}

bool CPlrnDeviceManager::SetStartFreqDiv(std::int32_t index, std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok && d->SetStartFreqDiv(value);
}

// No reload: the value answered is whatever the model already holds for the board. value is
// written only after all checks pass.
bool CPlrnDeviceManager::GetStartFreqDiv(std::int32_t index, std::int32_t board, std::int32_t* value) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || !d->IsBoardInRange(board) || value == nullptr) return false;
    *value = d->GetStartFreqDiv(board);
    return true;
}

// =============================================================================
// Timing, gate and overflow

bool CPlrnDeviceManager::SetTimeWindowRes(std::int32_t index, std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok && d->SetTimeWindowRes(value);
}

// Like GetStopDelay: 0 for an index out of range, 2000 for other refusals or a failed
// LoadTimeWindowRes.
std::int32_t CPlrnDeviceManager::GetTimeWindowRes(std::int32_t index, std::int32_t board) {
    std::shared_ptr<CPlrnDevice> d;
    const SlotState s = Resolve(index, &d);
    if (s == SlotState::OutOfRange) return 0;
    if (s != SlotState::Ok || !d->IsBoardInRange(board)) return 2000;
    if (!d->LoadTimeWindowRes()) return 2000;
    return d->GetTimeWindowRes(board);
}

// Board 0's cached resolution with no reload and no board check. 0 when the slot is not Ok.
std::int32_t CPlrnDeviceManager::GetBaseTimeWindowRes(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok ? d->GetTimeWindowRes(0) : 0;
}

bool CPlrnDeviceManager::SetBlockedWindow(std::int32_t index, std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok && d->SetBlockedWindow(value);
}

bool CPlrnDeviceManager::SetGateHLWidth(std::int32_t index, std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok && d->SetGateHLWidth(value);
}

// Each exchange getter for the gate reloads first and answers 0 both when the slot is not Ok and
// when the load fails.
std::int32_t CPlrnDeviceManager::GetGateHLWidth(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok) return 0;
    return d->LoadGateHLWidth() ? d->GetGateHLWidth() : 0;
}

bool CPlrnDeviceManager::SetGateDelay(std::int32_t index, std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok && d->SetGateDelay(value);
}

std::int32_t CPlrnDeviceManager::GetGateDelay(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok) return 0;
    return d->LoadGateDelay() ? d->GetGateDelay() : 0;
}

bool CPlrnDeviceManager::SetGateControl(std::int32_t index, std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok && d->SetGateControl(value);
}

std::int32_t CPlrnDeviceManager::GetGateControl(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok) return 0;
    return d->LoadGateControl() ? d->GetGateControl() : 0;
}

// The cached variants skip the load, so they never touch the transport while a run streams. They
// answer the last loaded or set value.
std::int32_t CPlrnDeviceManager::GetGateDelayCached(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok ? d->GetGateDelay() : 0;
}

std::int32_t CPlrnDeviceManager::GetGateControlCached(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok ? d->GetGateControl() : 0;
}

// The board is not range-checked here; SetPulseCycle receives it as given.
bool CPlrnDeviceManager::SetPulseCycle(std::int32_t index, std::int32_t board, std::int32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok && d->SetPulseCycle(board, value);
}

// Like SaveConfigParam and GetIttrDataOverflow, only OutOfRange and Missing are refused, so a
// not-connected model is still asked. A failed load answers 0, the same as a zero count.
std::int32_t CPlrnDeviceManager::GetTttrDataOverflow(std::int32_t index, std::int32_t board) {
    std::shared_ptr<CPlrnDevice> d;
    const SlotState s = Resolve(index, &d);
    if (s == SlotState::OutOfRange || s == SlotState::Missing) return 0;
    std::int32_t v = 0;
    return d->LoadTttrDataOverflow(board, &v) ? v : 0;
}

bool CPlrnDeviceManager::GetIttrDataOverflow(std::int32_t index, std::int32_t board, std::int32_t* value) {
    std::shared_ptr<CPlrnDevice> d;
    const SlotState s = Resolve(index, &d);
    if (s == SlotState::OutOfRange || s == SlotState::Missing || value == nullptr) return false;
    return d->LoadIttrDataOverflow(board, value);
}

// =============================================================================
// Mode masks

bool CPlrnDeviceManager::SetT1ChannelEnable(std::int32_t index, std::int32_t board, std::uint64_t mask) {
    // The mask setters answer true once the slot and board pass. The Enable call returns nothing
    // that is checked, and the getters below answer the model's mask without a board argument.
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || !d->IsBoardInRange(board)) return false;
    d->EnableT1(board, mask);
    return true;
}

std::uint64_t CPlrnDeviceManager::GetT1ChannelEnable(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok ? d->T1ChannelMask() : 0;
}

bool CPlrnDeviceManager::SetTttrChannelEnable(std::int32_t index, std::int32_t board, std::uint64_t mask) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || !d->IsBoardInRange(board)) return false;
    d->EnableTttr(board, mask);
    return true;
}

std::uint64_t CPlrnDeviceManager::GetTttrChannelEnable(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok ? d->TttrChannelMask() : 0;
}

bool CPlrnDeviceManager::SetIttrChannelEnable(std::int32_t index, std::int32_t board, std::uint64_t mask) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || !d->IsBoardInRange(board)) return false;
    d->EnableIttr(board, mask);
    return true;
}

std::uint64_t CPlrnDeviceManager::GetIttrChannelEnable(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) == SlotState::Ok ? d->IttrChannelMask() : 0;
}

// =============================================================================
// VN48 settings and instrument commands

bool CPlrnDeviceManager::SetT1BinSize(std::int32_t index, std::uint32_t value) {
    // A Missing slot also writes a console line; every state other than Ok then answers false.
    std::shared_ptr<CPlrnDevice> d;
    const SlotState s = Resolve(index, &d);
    if (s == SlotState::Missing) {
        WriteConsole("SetT1BinLength::SetBinSiz");
    }
    if (s != SlotState::Ok) return false;
    return d->SetT1BinSize(value);
}

std::uint32_t CPlrnDeviceManager::GetT1BinSize(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    const SlotState s = Resolve(index, &d);
    // NotConnected answers 0x10000, while OutOfRange, Missing and a failed LoadT1BinSize answer 0.
    if (s == SlotState::NotConnected) return 0x10000;
    if (s != SlotState::Ok) return 0;
    if (!d->LoadT1BinSize()) return 0;
    return d->GetT1BinSize();
}

bool CPlrnDeviceManager::StartChannelMapping(std::int32_t index, std::int32_t board, std::int32_t flag) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok || !d->IsBoardInRange(board)) return false;
    // Only the low 8 bits of flag reach the model. For example 0x1FF and -1 both become 0xFF, and
    // 0x100 becomes 0.
    return d->SetChannelMapping(board, static_cast<std::uint32_t>(flag) & 0xFF);
}

bool CPlrnDeviceManager::SetT1T3WindowBack(std::int32_t index, std::int32_t board, std::uint32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    // The board goes to the model without a range check. The getter below answers one value for
    // the instrument, not per board.
    if (Resolve(index, &d) != SlotState::Ok) return false;
    return d->SetT1T3WindowBack(board, value);
}

std::uint16_t CPlrnDeviceManager::GetT1T3WindowBack(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    if (Resolve(index, &d) != SlotState::Ok) return 0;
    if (!d->LoadT1T3WindowBack()) return 0;
    return d->GetT1T3WindowBack();
}

bool CPlrnDeviceManager::SaveConfigParam(std::int32_t index, std::int32_t board, std::uint32_t value) {
    std::shared_ptr<CPlrnDevice> d;
    const SlotState s = Resolve(index, &d);
    if (s == SlotState::OutOfRange || s == SlotState::Missing) return false;
    return d->SaveConfigParam(board, value);
}

// Works on one snapshot, so a discovery publishing a new table meanwhile does not change which
// models are stopped. Empty and not-connected slots are skipped.
void CPlrnDeviceManager::StopAllDevices() {
    const auto table = Snapshot();
    for (const auto& d : table->slots)
        if (d && d->IsConnected()) d->StopAllModes();
}

// Iterates the drivers map, not the slots, so every USB transport in the table is drained, whether
// or not its slot resolves. A transport whose receive loop is running is left alone so its data is
// not stolen.
void CPlrnDeviceManager::DrainUsbInput() {
    const auto table = Snapshot();
    for (const auto& [serial, driver] : table->drivers) {
        (void)serial;
        if (driver && driver->GetLinkKind() == kLinkUsb && !driver->IsRecving()) driver->FlushInput();
    }
}

// Answers nothing when there is no USB backend or the enumeration fails, so a bus that cannot be
// read never marks instruments gone. Only entries that IsInstrument accepts count as listed.
std::vector<std::int32_t> CPlrnDeviceManager::NoteRemovedUsbInstruments() {
    std::vector<std::int32_t> gone;
    const auto backend = UsbBackend();
    if (!backend) return gone;
    std::vector<usb::DeviceInfo> all;
    if (backend->Enumerate(all) != usb::Status::Ok) return gone;
    std::set<std::string> listed;
    for (const usb::DeviceInfo& info : all)
        if (info.IsInstrument()) listed.insert(info.key);
    const auto table = Snapshot();
    for (std::int32_t i = 0; i < kSlots; ++i) {
        const auto& d = table->slots[static_cast<std::size_t>(i)];
        if (!d || !d->IsConnected()) continue;
        // Slots whose driver is not a USB transport, such as Ethernet ones, give a null cast and
        // are skipped. The slot indices returned are in ascending order.
        auto* driver = dynamic_cast<CPlrnDeviceDriverUSB*>(d->Driver().get());
        if (driver == nullptr || listed.count(driver->DeviceKey()) != 0) continue;
        driver->MarkGone();
        gone.push_back(i);
    }
    return gone;
}

// A slot that is not Ok answers true, so an index without a connected instrument does not make
// preparation fail. Only a connected model's own PrepareForRun can answer false.
bool CPlrnDeviceManager::PrepareForRun(std::int32_t index) {
    std::shared_ptr<CPlrnDevice> d;
    return Resolve(index, &d) != SlotState::Ok || d->PrepareForRun();
}

}  // namespace plrn
