/*
 * Keeps an instrument's identity and settings in atomic caches and moves them to and from the
 * instrument through the device driver's register calls. Open runs Init at most once: Init reads
 * the model type first, takes the board count, channel count, slots per board and mask width from
 * that model's traits, finds the present boards, and then fills the per-board and per-channel
 * caches. Each Load method reads registers into a cache, each Set method writes a register and
 * updates the cache only when the write succeeded, and each Get method reads the cache alone.
 * Boards found missing by Init are skipped by most exchanges.
 */
#include "PlrnDevice.h"

#include <utility>

#include "PlrnCommandTable.h"
#include "PlrnHelpers.h"
#include "PlrnLog.h"
#include "SysInfo.h"

namespace plrn {

// The connected flag comes from the driver at construction; with a null driver it starts false and
// every register helper below answers false.
CPlrnDevice::CPlrnDevice(std::int32_t index, std::shared_ptr<CPlrnDeviceDriver> driver)
    : m_ptrDeviceDriver(std::move(driver)), m_nIndex(index) {
    m_bConnected.store(m_ptrDeviceDriver != nullptr && m_ptrDeviceDriver->IsConnected());
}

CPlrnDevice::~CPlrnDevice() = default;

// A second call returns the current connection state without identifying again, even when the
// first Init failed, because m_bOpened stays set.
bool CPlrnDevice::Open() {
    if (m_bOpened) return IsConnected();
    m_bOpened = true;
    const bool identified = Init();
    // A failed identification marks the device disconnected before OnOpened learns the result, so
    // IsConnected is false from then on.
    if (!identified) m_bConnected.store(false, std::memory_order_release);
    OnOpened(identified);
    return IsConnected();
}

// ---- helpers ----------------------------------------------------------------

bool CPlrnDevice::Supported(RegisterId id) const { return IsRegisterSupported(id, GetDeviceType()); }

// A null driver answers false and leaves *out unchanged.
bool CPlrnDevice::ReadReg(RegisterId id, std::uint32_t* out, std::int32_t board, std::int32_t channel) {
    if (!m_ptrDeviceDriver) return false;
    return m_ptrDeviceDriver->GetReg(id, out, board, channel);
}

bool CPlrnDevice::WriteReg(RegisterId id, std::uint32_t value, std::int32_t board, std::int32_t channel) {
    if (!m_ptrDeviceDriver) return false;
    return m_ptrDeviceDriver->SetReg(id, value, board, channel);
}

bool CPlrnDevice::SendCommand(RegisterId id) {
    if (!m_ptrDeviceDriver) return false;
    return m_ptrDeviceDriver->SendCmd(id, 0, 0);
}

// Flattens board and channel into one cache index, board * slots + channel; with 8 slots, board 2
// channel 3 gives 19. A negative value, a board at or past the board count, a channel at or past
// the slot count, or an index at or past kChannelEntries gives -1.
int CPlrnDevice::ChannelIndex(std::int32_t board, std::int32_t channel) const {
    if (board < 0 || channel < 0) return -1;
    if (static_cast<std::uint64_t>(board) >= m_nBoardCount) return -1;
    if (static_cast<std::uint64_t>(channel) >= m_nChannelSlots) return -1;
    const std::uint64_t idx =
        static_cast<std::uint64_t>(board) * m_nChannelSlots + static_cast<std::uint64_t>(channel);
    if (idx >= static_cast<std::uint64_t>(kChannelEntries)) return -1;
    return static_cast<int>(idx);
}

bool CPlrnDevice::IsBoardInRange(std::int32_t board) const {
    // Both the model's board count and kMaxBoards bound the index, so it is usable with the
    // per-board caches.
    return board >= 0 && static_cast<std::uint64_t>(board) < m_nBoardCount && board < kMaxBoards;
}

bool CPlrnDevice::IsBoardPresent(std::int32_t board) const {
    if (board < 0 || board >= kMaxBoards) return false;
    // Reads bit `board` of the mask built by Init; a board outside 0..kMaxBoards-1 is never
    // present.
    return (m_PresentBoards.load() >> board) & 1u;
}

bool CPlrnDevice::IsBoardAbsent(std::int32_t board) const {
    const std::uint8_t present = m_PresentBoards.load();
    // An empty mask makes every board count as not absent, so calls before detection still try
    // each board. With mask 0b0101, board 1 is absent and board 2 is not.
    return present != 0 && !IsBoardPresent(board);
}

bool CPlrnDevice::LoadPerChannel(RegisterId id, std::atomic<std::int32_t>* cache) {
    const std::uint64_t slots = m_nChannelSlots;
    // Walks flat indices up to the channel count; with 8 slots, index 13 is board 1, channel 5.
    for (std::uint64_t i = 0; i < m_nChannelCount && i < static_cast<std::uint64_t>(kChannelEntries); ++i) {
        const auto board = static_cast<std::int32_t>(i / slots);
        if (IsBoardAbsent(board)) continue;  // nothing answers for it
        std::uint32_t v = 0;
        // The first failed read ends the load with false; entries stored before it keep their new
        // values, later ones their old ones.
        if (!ReadReg(id, &v, board, static_cast<std::int32_t>(i % slots))) return false;
        cache[i].store(static_cast<std::int32_t>(v));
    }
    return true;
}

bool CPlrnDevice::SetPerChannel(RegisterId id, std::atomic<std::int32_t>* cache, std::int32_t board,
                                std::int32_t channel, std::int32_t value) {
    const int idx = ChannelIndex(board, channel);
    // An out-of-range pair or a missing board is refused before anything is sent.
    if (idx < 0 || IsBoardAbsent(board)) return false;
    if (!WriteReg(id, static_cast<std::uint32_t>(value), board, channel)) return false;
    // The cache changes only after the instrument took the write.
    cache[idx].store(value);
    return true;
}

std::int32_t CPlrnDevice::Boards() const {
    // The model's board count, clamped to kMaxBoards so loops over the per-board caches stay
    // inside them.
    return m_nBoardCount < static_cast<std::uint64_t>(kMaxBoards) ? static_cast<std::int32_t>(m_nBoardCount)
                                                                  : kMaxBoards;
}

bool CPlrnDevice::LoadPerBoard(RegisterId id, std::atomic<std::int32_t>* cache) {
    for (std::int32_t b = 0; b < Boards(); ++b) {
        if (IsBoardAbsent(b)) continue;  // nothing answers for it
        std::uint32_t v = 0;
        // Per-board registers are read at channel 0; the first failure ends the load.
        if (!ReadReg(id, &v, b, 0)) return false;
        cache[b].store(static_cast<std::int32_t>(v));
    }
    return true;
}

// Unlike the per-channel forms, a failed board does not stop the loop: every present board is
// written and the result is false when any write failed. A null cache writes without caching.
bool CPlrnDevice::SetPerBoard(RegisterId id, std::atomic<std::int32_t>* cache, std::int32_t value) {
    bool all = true;
    for (std::int32_t b = 0; b < Boards(); ++b) {
        if (IsBoardAbsent(b)) continue;
        if (WriteReg(id, static_cast<std::uint32_t>(value), b, 0)) {
            if (cache != nullptr) cache[b].store(value);
        } else {
            all = false;
        }
    }
    return all;
}

void CPlrnDevice::MergeMask(std::atomic<std::uint64_t>& target, std::int32_t board, std::uint64_t mask) {
    const std::uint64_t s = m_nChannelSlots;
    // Slot counts of 0 or above 16 and boards whose bits would start at or past bit 64 leave the
    // mask unchanged.
    if (board < 0 || s == 0 || s > 16) return;
    const std::uint64_t shift = static_cast<std::uint64_t>(board) * s;
    if (shift >= 64) return;
    // Only this board's slots change; the neighbours keep their enables.
    const std::uint64_t boardBits = ((std::uint64_t{1} << s) - 1) << shift;
    // The incoming mask is ANDed with m_nMaskWidth, shifted to the board's slots and cut to them;
    // with 8 slots and board 1, boardBits is 0xFF00 and only bits 8..15 can change.
    const std::uint64_t part = ((mask & m_nMaskWidth) << shift) & boardBits;
    std::uint64_t old = target.load();
    // The compare-exchange loop retries until no other thread changed the mask meanwhile, so
    // concurrent merges for different boards all survive.
    while (!target.compare_exchange_weak(old, (old & ~boardBits) | part)) {
    }
}

// ---- identification and start-up --------------------------------------------

bool CPlrnDevice::LoadDeviceType(bool logFailure) {
    std::uint32_t v = 0;
    // Reads the model register without a board or channel and stores the raw code; logging is
    // optional so callers can probe quietly.
    if (!ReadReg(regid::kModelType, &v)) {
        if (logFailure) WriteLog("CPlrnDevice LoadDeviceType GetReg Error");
        return false;
    }
    m_nDeviceType.store(static_cast<std::int32_t>(v));
    return true;
}

bool CPlrnDevice::Init() {
    // The type, serial number and part number must all load before anything depends on them; the
    // model traits below are chosen from the type just read.
    if (!IsConnected()) return false;
    if (!LoadDeviceType() || !LoadSerialNumber() || !LoadPartNumber()) return false;

    std::uint32_t code = 0;
    if (!ReadReg(regid::kResolutionCode, &code)) return false;
    // A code of 0..7 becomes a power of two, so code 3 gives resolution 8; a larger code leaves
    // the previous resolution and identification goes on.
    if (code <= 7) m_nResolution.store(1 << code);

    const ModelTraits& g = ModelOf(GetDeviceType());
    m_nBoardCount = g.boards;
    m_nChannelCount = g.channels;
    m_nChannelSlots = g.slots;
    m_nMaskWidth = g.maskWidth;

    std::uint8_t present = 0;
    for (std::uint64_t b = 0; b < m_nBoardCount && b < static_cast<std::uint64_t>(kMaxBoards); ++b) {
        std::uint32_t id = 0;
        // A board counts as present only when its identity register reads kBoardIdentityValue; a
        // failed read just leaves its bit clear.
        if (ReadReg(regid::kBoardIdentity, &id, static_cast<std::int32_t>(b), 0) && id == kBoardIdentityValue)
            present = static_cast<std::uint8_t>(present | (1u << b));
    }
    m_PresentBoards.store(present);
    // With no present board the device is not identified, and the per-board loads below never run.
    if (present == 0) return false;

    if (!LoadFirmwareVersions() || !LoadStartImpedance()) return false;

    // An unsupported register counts as loaded, so a model without it does not fail Init.
    auto loadSupported = [this](RegisterId id, std::atomic<std::int32_t>* cache) {
        return !Supported(id) || LoadPerBoard(id, cache);
    };
    if (!loadSupported(regid::kStartFreqDiv, m_StartFreqDiv)) return false;
    // The time-window register is loaded for every model, without a support check.
    if (!LoadPerBoard(regid::kTimeWindowRes, m_TimeWindowRes)) return false;
    if (!loadSupported(regid::kBlockedWindow, m_BlockedWindow)) return false;
    if (!loadSupported(regid::kStartThreshold, m_StartThreshold)) return false;

    // The object is complete here: the model's own register forms run.
    return LoadStopThresholds() && LoadStopDelays();
}

bool CPlrnDevice::LoadFirmwareVersions() {
    // The model decides between two firmware text forms, hex words or four dotted digits.
    const bool hexForm = ModelOf(GetDeviceType()).hexFirmware;
    for (std::uint64_t b = 0; b < m_nBoardCount && b < static_cast<std::uint64_t>(kMaxBoards); ++b) {
        if (hexForm) {
            std::uint32_t hi = 0;
            std::uint32_t lo = 0;
            // The hex form joins the text of two reads, the FF word before the FE word.
            if (ReadReg(regid::kFirmwareFF, &hi) && ReadReg(regid::kFirmwareFE, &lo))
                m_strFirmware[b] = ToHexText(hi) + ToHexText(lo);
        } else {
            std::uint32_t w = 0;
            if (ReadReg(regid::kFirmwareFB, &w)) {
                m_strFirmware[b] = std::to_string((w >> 12) & 0xF) + "." + std::to_string((w >> 8) & 0xF) +
                                   "." + std::to_string((w >> 4) & 0xF) + "." + std::to_string(w & 0xF);
            }
        }
    }
    // A failed read leaves that board's text as it was; the load itself never fails.
    return true;
}

bool CPlrnDevice::LoadStartImpedance() {
    // An unsupported model leaves the cache untouched and still succeeds.
    return !Supported(regid::kStartImpedance) || LoadPerBoard(regid::kStartImpedance, m_StartImpedance);
}

bool CPlrnDevice::LoadTimeWindowRes() { return LoadPerBoard(regid::kTimeWindowRes, m_TimeWindowRes); }

// ---- names ------------------------------------------------------------------

std::string CPlrnDevice::GetDeviceName() { return m_strName; }
// The base form has no model names and answers an empty string for any board.
std::string CPlrnDevice::GetModelName(std::int32_t) { return std::string(); }

// ---- status -----------------------------------------------------------------

std::int32_t CPlrnDevice::GetSignalStatus(std::int32_t board, std::int32_t channel) {
    const int idx = ChannelIndex(board, channel);
    // An invalid pair answers 0, the same as a stored status of 0.
    return idx < 0 ? 0 : m_SignalStatus[idx].load();
}

bool CPlrnDevice::LoadSignalStatus(std::int32_t board, std::int32_t channel) {
    const int idx = ChannelIndex(board, channel);
    if (idx < 0) return false;
    std::uint32_t v = 0;
    // A failed read leaves the cached status unchanged.
    if (!ReadReg(regid::kSignalStatus, &v, board, channel)) return false;
    m_SignalStatus[idx].store(static_cast<std::int32_t>(v));
    return true;
}

bool CPlrnDevice::LoadSyncStatus() {
    // Unlike most loops here, this one needs a board to be present by the mask, so with an empty
    // mask nothing is read and the load succeeds.
    for (std::int32_t b = 0; b < kMaxBoards && static_cast<std::uint64_t>(b) < m_nBoardCount; ++b) {
        if (!IsBoardPresent(b)) continue;
        std::uint32_t v = 0;
        if (!ReadReg(regid::kSyncStatus, &v, b, 0)) return false;
        m_SyncStatus[b].store(static_cast<std::int32_t>(v));
        // After each board's sync word every slot of that board is read for its signal status; the
        // first failed read ends the whole load.
        for (std::uint64_t c = 0; c < m_nChannelSlots; ++c)
            if (!LoadSignalStatus(b, static_cast<std::int32_t>(c))) return false;
    }
    return true;
}

// ---- start delays -----------------------------------------------------------

std::int32_t CPlrnDevice::GetStartDelay(std::int32_t board) {
    // Out-of-range boards read 0.
    return (board < 0 || board >= kMaxBoards) ? 0 : m_StartDelay[board].load();
}

bool CPlrnDevice::LoadStartDelays() {
    // Every board up to kMaxBoards is read, whatever the model's board count or presence mask; the
    // first failure stops the load.
    for (std::int32_t b = 0; b < kMaxBoards; ++b) {
        std::uint32_t v = 0;
        if (!ReadReg(regid::kStartDelay, &v, b, 0)) return false;
        m_StartDelay[b].store(static_cast<std::int32_t>(v));
    }
    return true;
}

bool CPlrnDevice::SetStartDelay(std::int32_t board, std::int32_t value) {
    // Range and presence are checked before the write, and the cache follows only a successful
    // write.
    if (!IsBoardInRange(board) || IsBoardAbsent(board)) return false;
    if (!WriteReg(regid::kStartDelay, static_cast<std::uint32_t>(value), board, 0)) return false;
    m_StartDelay[board].store(value);
    return true;
}

// ---- per-channel settings (base forms) --------------------------------------

std::int32_t CPlrnDevice::GetStopDelay(std::int32_t board, std::int32_t channel) {
    const int idx = ChannelIndex(board, channel);
    return idx < 0 ? 0 : m_StopDelay[idx].load();
}

bool CPlrnDevice::LoadStopDelays() { return LoadPerChannel(regid::kStopDelay, m_StopDelay); }

bool CPlrnDevice::SetStopDelay(std::int32_t board, std::int32_t channel, std::int32_t value) {
    return SetPerChannel(regid::kStopDelay, m_StopDelay, board, channel, value);
}

std::int32_t CPlrnDevice::GetStopImpedance(std::int32_t board, std::int32_t channel) {
    const int idx = ChannelIndex(board, channel);
    return idx < 0 ? 0 : m_StopImpedance[idx].load();
}

// The base form has no stop-impedance register: the load reads nothing and succeeds.
bool CPlrnDevice::LoadStopImpedances() { return true; }

bool CPlrnDevice::SetStopImpedance(std::int32_t board, std::int32_t channel, std::int32_t) {
    // Only the index is checked; nothing is written and the cache keeps its value.
    return ChannelIndex(board, channel) >= 0;
}

std::int32_t CPlrnDevice::GetStopThreshold(std::int32_t board, std::int32_t channel) {
    const int idx = ChannelIndex(board, channel);
    return idx < 0 ? 0 : m_StopThreshold[idx].load();
}

bool CPlrnDevice::LoadStopThresholds() {
    // Models without the register succeed and keep whatever the cache held.
    if (!Supported(regid::kStopThreshold)) return true;
    return LoadPerChannel(regid::kStopThreshold, m_StopThreshold);
}

bool CPlrnDevice::SetStopThreshold(std::int32_t board, std::int32_t channel, std::int32_t value) {
    // The index is checked before support, so a bad pair fails even on a model that lacks the
    // register, while a good pair on such a model succeeds without writing.
    if (ChannelIndex(board, channel) < 0) return false;
    if (!Supported(regid::kStopThreshold)) return true;
    return SetPerChannel(regid::kStopThreshold, m_StopThreshold, board, channel, value);
}

std::int32_t CPlrnDevice::GetStopEdge(std::int32_t board, std::int32_t channel) {
    const int idx = ChannelIndex(board, channel);
    return idx < 0 ? 0 : m_StopEdge[idx].load();
}

bool CPlrnDevice::LoadStopEdges() {
    // Same support rule as the thresholds: nothing is read when the model lacks the register.
    if (!Supported(regid::kStopEdge)) return true;
    return LoadPerChannel(regid::kStopEdge, m_StopEdge);
}

bool CPlrnDevice::SetStopEdge(std::int32_t board, std::int32_t channel, std::int32_t value) {
    if (ChannelIndex(board, channel) < 0) return false;
    if (!Supported(regid::kStopEdge)) return true;
    return SetPerChannel(regid::kStopEdge, m_StopEdge, board, channel, value);
}

// ---- aux word and flag (base: none) -----------------------------------------

std::uint32_t CPlrnDevice::GetAuxWord() { return 0; }
// The base aux forms touch no register: loads and stores succeed, the word reads 0 and the flag
// reads 1.
bool CPlrnDevice::LoadAuxWord() { return true; }
void CPlrnDevice::SetAuxFlag() {}
void CPlrnDevice::ClearAuxFlag() {}
std::uint8_t CPlrnDevice::GetAuxFlag() { return 1; }
bool CPlrnDevice::StoreAuxFlag() { return true; }
bool CPlrnDevice::LoadAuxFlag() { return true; }

// ---- identity numbers -------------------------------------------------------

std::uint32_t CPlrnDevice::GetSerialNumber() { return m_nSerialNumber.load(); }

bool CPlrnDevice::LoadSerialNumber() {
    std::uint32_t v = 0;
    if (!ReadReg(regid::kSerialNumber, &v)) return false;
    m_nSerialNumber.store(v);
    return true;
}

std::uint32_t CPlrnDevice::GetPartNumber() { return m_nPartNumber.load(); }

bool CPlrnDevice::LoadPartNumber() {
    std::uint32_t v = 0;
    if (!ReadReg(regid::kPartNumber, &v)) return false;
    m_nPartNumber.store(v);
    return true;
}

// ---- VN48 settings (base: none) ---------------------------------------------

std::uint32_t CPlrnDevice::GetChannelMapping() { return 0; }
// The base forms of these settings exchange nothing; setters and loaders all succeed, and the bin
// size reads 1.
bool CPlrnDevice::SetChannelMapping(std::int32_t, std::uint32_t) { return true; }
bool CPlrnDevice::LoadChannelMapping() { return true; }
std::uint32_t CPlrnDevice::GetChannelMapAux() { return 0; }
bool CPlrnDevice::SetChannelMapAux(std::int32_t, std::uint32_t) { return true; }
bool CPlrnDevice::LoadChannelMapAux() { return true; }
bool CPlrnDevice::SetDataInterface(std::uint32_t) { return true; }
std::uint16_t CPlrnDevice::GetT1T3WindowBack() { return 0; }
bool CPlrnDevice::SetT1T3WindowBack(std::int32_t, std::uint32_t) { return true; }
bool CPlrnDevice::LoadT1T3WindowBack() { return true; }
std::uint8_t CPlrnDevice::GetT1BinCode() { return 0; }
bool CPlrnDevice::LoadT1BinCode() { return true; }
std::uint32_t CPlrnDevice::GetT1BinSize() { return 1; }
bool CPlrnDevice::SetT1BinSize(std::uint32_t) { return true; }
bool CPlrnDevice::LoadT1BinSize() { return true; }

// ---- start and stop commands ------------------------------------------------

bool CPlrnDevice::StartT2() {
    const bool ok = SendCommand(regid::kT2Start);
    // The start time is taken after the send and stored even when the command did not go out.
    m_T2StartTick.store(static_cast<std::int64_t>(SystemTimeTicks100ns()));
    return ok;
}

bool CPlrnDevice::StopT2() {
    const bool ok = SendCommand(regid::kT2Stop);
    if (!ok) WriteLog("CPlrnDevice T2 Send Stop Cmd Error");
    return ok;
}

bool CPlrnDevice::StartT3() { return SendCommand(regid::kT3Start); }

bool CPlrnDevice::StopT3() {
    const bool ok = SendCommand(regid::kT3Stop);
    if (!ok) WriteLog("T3 Send Stop Cmd Error");
    return ok;
}

// ---- channel-enable masks and T1 start --------------------------------------

std::uint32_t CPlrnDevice::GetT1ChannelMask(std::int32_t board) {
    const std::uint64_t m = m_T1ChannelMask.load();
    // VN48 types keep all enables of board 0 in the low 16 bits and report 0 for other boards;
    // other types read 8 bits per board, so mask 0xA500 gives board 1 the value 0xA5.
    if (IsVN48Type(GetDeviceType())) return board == 0 ? static_cast<std::uint32_t>(m & 0xFFFF) : 0;
    if (board < 0 || board >= kMaxBoards) return 0;
    return static_cast<std::uint32_t>((m >> (8 * board)) & 0xFF);
}

void CPlrnDevice::SetTttrChannelEnable(std::int32_t board, std::uint64_t mask) {
    MergeMask(m_TttrChannelMask, board, mask);
}

void CPlrnDevice::SetIttrChannelEnable(std::int32_t board, std::uint64_t mask) {
    MergeMask(m_IttrChannelMask, board, mask);
}

void CPlrnDevice::SetT1ChannelEnable(std::int32_t board, std::uint64_t mask) {
    MergeMask(m_T1ChannelMask, board, mask);
}

bool CPlrnDevice::StoreTttRChannelEnableStatus() {
    if (!Supported(regid::kTttrChannelEnable)) return true;
    const std::uint64_t s = m_nChannelSlots;
    const std::uint64_t mask = m_TttrChannelMask.load();
    // Each board's part is its slots of the TTTR mask, cut to 16 bits; with 8 slots, board 1 takes
    // bits 8..15.
    for (std::uint64_t b = 0; b < m_nBoardCount && b * s < 64; ++b) {
        // The board's own slots only.
        const std::uint64_t part = (mask >> (b * s)) & ((std::uint64_t{1} << s) - 1) & 0xFFFF;
        // Boards with no enabled channel and missing boards are not written, so the instrument
        // keeps whatever enable it had for them.
        if (part == 0 || IsBoardAbsent(static_cast<std::int32_t>(b))) continue;
        if (!WriteReg(regid::kTttrChannelEnable, static_cast<std::uint32_t>(part),
                      static_cast<std::int32_t>(b), 0)) {
            WriteLog("CPlrnDevice::StoreTttRChannelEnableStatus()111111");
            // The first failed board write ends the store; boards before it are already written.
            return false;
        }
    }
    return true;
}

bool CPlrnDevice::StartT1(std::int32_t board, std::uint32_t value) {
    // Parameters above 0x400008 are refused before anything is sent.
    if (value > 0x400008u) return false;
    // The board must have been enabled through EnableT1 since the last ClearT1Enables.
    if (board < 0 || board >= kMaxBoards || ((m_T1BoardEnable.load() >> board) & 1u) == 0) return false;
    if (IsBoardAbsent(board)) return false;
    // The start parameter is written before the start command, and a failed write sends no start.
    if (!WriteReg(regid::kT1StartParam, value, board, 0)) return false;
    if (!m_ptrDeviceDriver) return false;
    const RegisterRequest req =
        regform::MakeBoardWriteCommand(regid::kT1Start, GetT1ChannelMask(board), board);
    // The start command carries this board's channel enables as read by GetT1ChannelMask.
    return m_ptrDeviceDriver->_SendCmd(req);
}

// ---- per-board and instrument-wide parameters --------------------------------

namespace {
std::int32_t BoardCache(const std::atomic<std::int32_t>* cache, std::int32_t board) {
    // Out-of-range boards read 0 from every per-board cache.
    return (board < 0 || board >= CPlrnDevice::kMaxBoards) ? 0 : cache[board].load();
}
}  // namespace

std::int32_t CPlrnDevice::GetStartThreshold(std::int32_t board) const {
    return BoardCache(m_StartThreshold, board);
}
std::int32_t CPlrnDevice::GetStartImpedance(std::int32_t board) const {
    return BoardCache(m_StartImpedance, board);
}
std::int32_t CPlrnDevice::GetStartEdge(std::int32_t board) const { return BoardCache(m_StartEdge, board); }
std::int32_t CPlrnDevice::GetStartFreqDiv(std::int32_t board) const {
    return BoardCache(m_StartFreqDiv, board);
}
std::int32_t CPlrnDevice::GetTimeWindowRes(std::int32_t board) const {
    return BoardCache(m_TimeWindowRes, board);
}
std::int32_t CPlrnDevice::GetBlockedWindow(std::int32_t board) const {
    return BoardCache(m_BlockedWindow, board);
}
std::int32_t CPlrnDevice::GetPulseCycle(std::int32_t board) const { return BoardCache(m_PulseCycle, board); }
std::int32_t CPlrnDevice::GetSyncStatus(std::int32_t board) const { return BoardCache(m_SyncStatus, board); }

std::string CPlrnDevice::Firmware(std::int32_t board) const {
    // Out-of-range boards get an empty string; a board whose firmware read failed keeps whatever
    // text it had.
    return (board < 0 || board >= kMaxBoards) ? std::string() : m_strFirmware[board];
}

bool CPlrnDevice::SetStartThreshold(std::int32_t board, std::int32_t value) {
    // The range check comes first; an unsupported model then succeeds before presence is checked,
    // so even a missing board answers true there.
    if (!IsBoardInRange(board)) return false;
    if (!Supported(regid::kStartThreshold)) return true;
    if (IsBoardAbsent(board)) return false;
    if (!WriteReg(regid::kStartThreshold, static_cast<std::uint32_t>(value), board, 0)) return false;
    m_StartThreshold[board].store(value);
    return true;
}

bool CPlrnDevice::SetStartImpedance(std::int32_t value) {
    // The instrument answers the written value; the cache is filled by the
    // next load.
    return !Supported(regid::kStartImpedance) || SetPerBoard(regid::kStartImpedance, nullptr, value);
}

bool CPlrnDevice::SetStartEdge(std::int32_t value) {
    return !Supported(regid::kStartEdge) || SetPerBoard(regid::kStartEdge, m_StartEdge, value);
}

bool CPlrnDevice::LoadStartEdges() {
    return !Supported(regid::kStartEdge) || LoadPerBoard(regid::kStartEdge, m_StartEdge);
}

bool CPlrnDevice::SetStartFreqDiv(std::int32_t value) {
    return !Supported(regid::kStartFreqDiv) || SetPerBoard(regid::kStartFreqDiv, m_StartFreqDiv, value);
}

bool CPlrnDevice::SetTimeWindowRes(std::int32_t value) {
    return SetPerBoard(regid::kTimeWindowRes, m_TimeWindowRes, value);
}

bool CPlrnDevice::SetBlockedWindow(std::int32_t value) {
    // With N present boards this makes N writes and up to N times N reads; three boards give three
    // writes and at most nine reads.
    if (!Supported(regid::kBlockedWindow)) return true;
    bool all = true;
    for (std::int32_t b = 0; b < Boards(); ++b) {
        if (IsBoardAbsent(b)) continue;
        if (!WriteReg(regid::kBlockedWindow, static_cast<std::uint32_t>(value), b, 0)) {
            all = false;
            continue;
        }
        m_BlockedWindow[b].store(value);
        // Reread every present board; the reread does not change the answer.
        for (std::int32_t r = 0; r < Boards(); ++r) {
            if (IsBoardAbsent(r)) continue;
            std::uint32_t v = 0;
            // A failed reread ends only that pass; the next board's write still follows.
            if (!ReadReg(regid::kBlockedWindow, &v, r, 0)) break;
            m_BlockedWindow[r].store(static_cast<std::int32_t>(v));
        }
    }
    return all;
}

bool CPlrnDevice::SetPulseCycle(std::int32_t board, std::int32_t value) {
    // Range and presence come first, and the cache follows only a successful write.
    if (!IsBoardInRange(board) || IsBoardAbsent(board)) return false;
    if (!WriteReg(regid::kPulseCycle, static_cast<std::uint32_t>(value), board, 0)) return false;
    m_PulseCycle[board].store(value);
    return true;
}

namespace {
// Writes or reads one instrument-wide register (board 0) and keeps the
// value in `cache` when the exchange succeeded.
template <typename Exchange>
bool CacheIf(std::atomic<std::int32_t>& cache, std::uint32_t* value, Exchange&& exchange) {
    // The value is read after the exchange ran, so a read lambda has filled it by then.
    if (!exchange()) return false;
    cache.store(static_cast<std::int32_t>(*value));
    return true;
}
}  // namespace

bool CPlrnDevice::SetGateHLWidth(std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    // The lambda captures v by reference, and CacheIf gets the address of the same v, so the cache
    // holds exactly the value written.
    return CacheIf(m_GateHLWidth, &v, [&] { return WriteReg(regid::kGateWidth, v); });
}

bool CPlrnDevice::LoadGateHLWidth() {
    std::uint32_t v = 0;
    // The read fills v through the same reference before CacheIf stores it; a failed read leaves
    // the cache as it was.
    return CacheIf(m_GateHLWidth, &v, [&] { return ReadReg(regid::kGateWidth, &v); });
}

bool CPlrnDevice::SetGateDelay(std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    return CacheIf(m_GateDelay, &v, [&] { return WriteReg(regid::kGateDelay, v); });
}

bool CPlrnDevice::LoadGateDelay() {
    std::uint32_t v = 0;
    return CacheIf(m_GateDelay, &v, [&] { return ReadReg(regid::kGateDelay, &v); });
}

bool CPlrnDevice::SetGateControl(std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    return CacheIf(m_GateControl, &v, [&] { return WriteReg(regid::kGateControl, v); });
}

bool CPlrnDevice::LoadGateControl() {
    std::uint32_t v = 0;
    return CacheIf(m_GateControl, &v, [&] { return ReadReg(regid::kGateControl, &v); });
}

bool CPlrnDevice::LoadTttrDataOverflow(std::int32_t board, std::int32_t* value) {
    std::uint32_t v = 0;
    if (!IsBoardInRange(board) || IsBoardAbsent(board) || !ReadReg(regid::kTttrOverflow, &v, board, 0))
        return false;
    // TTTR and ITTR overflow loads share one cache, so it holds whichever was loaded last.
    m_DataOverflow.store(static_cast<std::int32_t>(v));
    // The value is optional; a null pointer only skips the copy.
    if (value != nullptr) *value = static_cast<std::int32_t>(v);
    return true;
}

bool CPlrnDevice::LoadIttrDataOverflow(std::int32_t board, std::int32_t* value) {
    std::uint32_t v = 0;
    if (!IsBoardInRange(board) || IsBoardAbsent(board) || !ReadReg(regid::kIttrOverflow, &v, board, 0))
        return false;
    m_DataOverflow.store(static_cast<std::int32_t>(v));
    if (value != nullptr) *value = static_cast<std::int32_t>(v);
    return true;
}

bool CPlrnDevice::WriteT1Interval(std::uint32_t ms) {
    // Without a driver nothing is written, yet the call succeeds and the cache is not changed.
    if (!m_ptrDeviceDriver) return true;  // nothing connected there
    bool all = true;
    // Every board that is there is written (nothing answers for a missing
    // one, so it is not tried).
    for (std::int32_t board = 0; board < Boards(); ++board) {
        if (IsBoardAbsent(board)) continue;
        bool written = false;
        // Each board gets up to kIntervalWriteTries writes and stops at the first success; with 3
        // tries a board costs at most three exchanges.
        for (int attempt = 0; attempt < kIntervalWriteTries && !written; ++attempt)
            written = WriteReg(regid::kT1Interval, ms, board, 0);
        if (!written) {
            WriteLogF("SetInterval: board %d of device %d not written", board, m_nIndex);
            all = false;
        }
    }
    // The interval is cached only when every present board took it, so after a partial failure the
    // cache keeps the old value while some boards hold the new one.
    if (all) m_T1Interval.store(static_cast<std::int32_t>(ms));
    return all;
}

bool CPlrnDevice::SaveConfigParam(std::int32_t board, std::uint32_t value) {
    if (!IsBoardInRange(board) || IsBoardAbsent(board) || !m_ptrDeviceDriver) return false;
    // The save is sent as a board write command rather than a register write, so no reply value is
    // checked here.
    return m_ptrDeviceDriver->_SendCmd(regform::MakeBoardWriteCommand(regid::kSaveConfig, value, board));
}

bool CPlrnDevice::ReadModelCode(std::int32_t* code) {
    std::uint32_t v = 0;
    // Unlike LoadDeviceType, this leaves the cached type unchanged; `code` must not be null.
    if (!ReadReg(regid::kModelType, &v)) return false;
    *code = static_cast<std::int32_t>(v);
    return true;
}

bool CPlrnDevice::ReadSerialNumber(std::uint32_t* serial) { return ReadReg(regid::kSerialNumber, serial); }

bool CPlrnDevice::ReadBoardIdentity(std::int32_t board) {
    std::uint32_t v = 0;
    // Checks one board live without changing the present mask built by Init.
    return IsBoardInRange(board) && ReadReg(regid::kBoardIdentity, &v, board, 0) && v == kBoardIdentityValue;
}

void CPlrnDevice::StopAllModes() {
    if (!m_ptrDeviceDriver) return;
    // The results of the stop commands are ignored, and all four are sent before the driver's
    // input is flushed.
    StopT2();
    StopT3();
    m_ptrDeviceDriver->SendCmd(regid::kIttrTStop, 0, 0);
    m_ptrDeviceDriver->SendCmd(regid::kIttrMStop, 0, 0);
    m_ptrDeviceDriver->FlushInput();
}

bool CPlrnDevice::PrepareForRun() {
    // In the base forms both steps do nothing, so this answers true.
    ClearAuxFlag();
    return StoreAuxFlag();
}

// ---- mode enables -------------------------------------------------------------

void CPlrnDevice::EnableT1(std::int32_t board, std::uint64_t mask) {
    // Board enables accumulate until ClearT1Enables, while the board's channel bits are replaced
    // rather than ORed; StartT1 needs the board bit set here.
    m_T1BoardEnable.fetch_or(static_cast<std::uint8_t>(1u << board));
    SetT1ChannelEnable(board, mask);
}

void CPlrnDevice::EnableTttr(std::int32_t board, std::uint64_t mask) {
    m_TttrBoardEnable.fetch_or(static_cast<std::uint8_t>(1u << board));
    SetTttrChannelEnable(board, mask);
}

void CPlrnDevice::EnableIttr(std::int32_t board, std::uint64_t mask) {
    m_IttrBoardEnable.fetch_or(static_cast<std::uint8_t>(1u << board));
    SetIttrChannelEnable(board, mask);
}

void CPlrnDevice::ClearT1Enables() {
    // Clears the channel mask and the board enables together, so StartT1 refuses every board until
    // EnableT1 runs again.
    m_T1ChannelMask.store(0);
    m_T1BoardEnable.store(0);
}

void CPlrnDevice::ClearTttrEnables() {
    m_TttrBoardEnable.store(0);
    m_TttrChannelMask.store(0);
}

void CPlrnDevice::ClearIttrEnables() {
    m_IttrBoardEnable.store(0);
    m_IttrChannelMask.store(0);
}

}  // namespace plrn
