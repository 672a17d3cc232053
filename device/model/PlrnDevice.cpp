#include "PlrnDevice.h"

#include <utility>

#include "PlrnCommandTable.h"
#include "PlrnHelpers.h"
#include "PlrnLog.h"
#include "SysInfo.h"

namespace plrn {

CPlrnDevice::CPlrnDevice(std::int32_t index, std::shared_ptr<CPlrnDeviceDriver> driver)
    : m_ptrDeviceDriver(std::move(driver)), m_nIndex(index) {
    m_bConnected.store(m_ptrDeviceDriver != nullptr && m_ptrDeviceDriver->IsConnected());
}

CPlrnDevice::~CPlrnDevice() = default;

bool CPlrnDevice::Open() {
    if (m_bOpened) return IsConnected();
    m_bOpened = true;
    const bool identified = Init();
    if (!identified) m_bConnected.store(false, std::memory_order_release);
    OnOpened(identified);
    return IsConnected();
}

// ---- helpers ----------------------------------------------------------------

bool CPlrnDevice::Supported(RegisterId id) const { return IsRegisterSupported(id, GetDeviceType()); }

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
    return board >= 0 && static_cast<std::uint64_t>(board) < m_nBoardCount && board < kMaxBoards;
}

bool CPlrnDevice::IsBoardPresent(std::int32_t board) const {
    if (board < 0 || board >= kMaxBoards) return false;
    return (m_PresentBoards.load() >> board) & 1u;
}

bool CPlrnDevice::LoadPerChannel(RegisterId id, std::atomic<std::int32_t>* cache) {
    const std::uint64_t slots = m_nChannelSlots;
    for (std::uint64_t i = 0; i < m_nChannelCount && i < static_cast<std::uint64_t>(kChannelEntries); ++i) {
        std::uint32_t v = 0;
        if (!ReadReg(id, &v, static_cast<std::int32_t>(i / slots), static_cast<std::int32_t>(i % slots)))
            return false;
        cache[i].store(static_cast<std::int32_t>(v));
    }
    return true;
}

bool CPlrnDevice::SetPerChannel(RegisterId id, std::atomic<std::int32_t>* cache, std::int32_t board,
                                std::int32_t channel, std::int32_t value) {
    const int idx = ChannelIndex(board, channel);
    if (idx < 0) return false;
    if (!WriteReg(id, static_cast<std::uint32_t>(value), board, channel)) return false;
    cache[idx].store(value);
    return true;
}

void CPlrnDevice::MergeMask(std::atomic<std::uint64_t>& target, std::int32_t board, std::uint64_t mask) {
    const std::uint64_t s = m_nChannelSlots;
    if (board < 0 || s == 0 || s > 16) return;
    const std::uint64_t shift = static_cast<std::uint64_t>(board) * s;
    if (shift >= 64) return;
    // Only this board's slots change; the neighbours keep their enables.
    const std::uint64_t boardBits = ((std::uint64_t{1} << s) - 1) << shift;
    const std::uint64_t part = ((mask & m_nMaskWidth) << shift) & boardBits;
    std::uint64_t old = target.load();
    while (!target.compare_exchange_weak(old, (old & ~boardBits) | part)) {
    }
}

// ---- identification and start-up --------------------------------------------

bool CPlrnDevice::LoadDeviceType() {
    std::uint32_t v = 0;
    if (!ReadReg(regid::kModelType, &v)) {
        WriteLog("CPlrnDevice LoadDeviceType GetReg Error");
        return false;
    }
    m_nDeviceType.store(static_cast<std::int32_t>(v));
    return true;
}

bool CPlrnDevice::Init() {
    if (!IsConnected()) return false;
    if (!LoadDeviceType() || !LoadSerialNumber() || !LoadPartNumber()) return false;

    std::uint32_t code = 0;
    if (!ReadReg(regid::kResolutionCode, &code)) return false;
    if (code <= 7) m_nResolution.store(1 << code);

    const ModelTraits& g = ModelOf(GetDeviceType());
    m_nBoardCount = g.boards;
    m_nChannelCount = g.channels;
    m_nChannelSlots = g.slots;
    m_nMaskWidth = g.maskWidth;

    std::uint8_t present = 0;
    for (std::uint64_t b = 0; b < m_nBoardCount && b < static_cast<std::uint64_t>(kMaxBoards); ++b) {
        std::uint32_t id = 0;
        if (ReadReg(regid::kBoardIdentity, &id, static_cast<std::int32_t>(b), 0) && id == kBoardIdentityValue)
            present = static_cast<std::uint8_t>(present | (1u << b));
    }
    m_PresentBoards.store(present);
    if (present == 0) return false;

    if (!LoadFirmwareVersions() || !LoadStartImpedance()) return false;

    const std::int32_t boards = static_cast<std::int32_t>(m_nBoardCount);
    auto loadPerBoard = [&](RegisterId id, std::atomic<std::int32_t>* cache, bool gated) {
        if (gated && !Supported(id)) return true;
        for (std::int32_t b = 0; b < boards && b < kMaxBoards; ++b) {
            std::uint32_t v = 0;
            if (!ReadReg(id, &v, b, 0)) return false;
            cache[b].store(static_cast<std::int32_t>(v));
        }
        return true;
    };
    if (!loadPerBoard(regid::kStartFreqDiv, m_StartFreqDiv, true)) return false;
    if (!loadPerBoard(regid::kTimeWindowRes, m_TimeWindowRes, false)) return false;
    if (!loadPerBoard(regid::kBlockedWindow, m_BlockedWindow, true)) return false;
    if (!loadPerBoard(regid::kStartThreshold, m_StartThreshold, true)) return false;

    // The object is complete here: the model's own register forms run.
    return LoadStopThresholds() && LoadStopDelays();
}

bool CPlrnDevice::LoadFirmwareVersions() {
    const bool hexForm = ModelOf(GetDeviceType()).hexFirmware;
    for (std::uint64_t b = 0; b < m_nBoardCount && b < static_cast<std::uint64_t>(kMaxBoards); ++b) {
        if (hexForm) {
            std::uint32_t hi = 0;
            std::uint32_t lo = 0;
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
    return true;
}

bool CPlrnDevice::LoadStartImpedance() {
    if (!Supported(regid::kStartImpedance)) return true;
    for (std::uint64_t b = 0; b < m_nBoardCount && b < static_cast<std::uint64_t>(kMaxBoards); ++b) {
        std::uint32_t v = 0;
        if (!ReadReg(regid::kStartImpedance, &v, static_cast<std::int32_t>(b), 0)) return false;
        m_StartImpedance[b].store(static_cast<std::int32_t>(v));
    }
    return true;
}

bool CPlrnDevice::LoadTimeWindowRes() {
    for (std::uint64_t b = 0; b < m_nBoardCount && b < static_cast<std::uint64_t>(kMaxBoards); ++b) {
        std::uint32_t v = 0;
        if (!ReadReg(regid::kTimeWindowRes, &v, static_cast<std::int32_t>(b), 0)) return false;
        m_TimeWindowRes[b].store(static_cast<std::int32_t>(v));
    }
    return true;
}

// ---- names ------------------------------------------------------------------

std::string CPlrnDevice::GetDeviceName() { return m_strName; }
std::string CPlrnDevice::GetModelName(std::int32_t) { return std::string(); }

// ---- status -----------------------------------------------------------------

std::int32_t CPlrnDevice::GetSignalStatus(std::int32_t board, std::int32_t channel) {
    const int idx = ChannelIndex(board, channel);
    return idx < 0 ? 0 : m_SignalStatus[idx].load();
}

bool CPlrnDevice::LoadSignalStatus(std::int32_t board, std::int32_t channel) {
    const int idx = ChannelIndex(board, channel);
    if (idx < 0) return false;
    std::uint32_t v = 0;
    if (!ReadReg(regid::kSignalStatus, &v, board, channel)) return false;
    m_SignalStatus[idx].store(static_cast<std::int32_t>(v));
    return true;
}

bool CPlrnDevice::LoadSyncStatus() {
    for (std::int32_t b = 0; b < kMaxBoards && static_cast<std::uint64_t>(b) < m_nBoardCount; ++b) {
        if (!IsBoardPresent(b)) continue;
        std::uint32_t v = 0;
        if (!ReadReg(regid::kSyncStatus, &v, b, 0)) return false;
        m_SyncStatus[b].store(static_cast<std::int32_t>(v));
        for (std::uint64_t c = 0; c < m_nChannelSlots; ++c)
            if (!LoadSignalStatus(b, static_cast<std::int32_t>(c))) return false;
    }
    return true;
}

// ---- start delays -----------------------------------------------------------

std::int32_t CPlrnDevice::GetStartDelay(std::int32_t board) {
    return (board < 0 || board >= kMaxBoards) ? 0 : m_StartDelay[board].load();
}

bool CPlrnDevice::LoadStartDelays() {
    for (std::int32_t b = 0; b < kMaxBoards; ++b) {
        std::uint32_t v = 0;
        if (!ReadReg(regid::kStartDelay, &v, b, 0)) return false;
        m_StartDelay[b].store(static_cast<std::int32_t>(v));
    }
    return true;
}

bool CPlrnDevice::SetStartDelay(std::int32_t board, std::int32_t value) {
    if (!IsBoardInRange(board)) return false;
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

bool CPlrnDevice::LoadStopImpedances() { return true; }

bool CPlrnDevice::SetStopImpedance(std::int32_t board, std::int32_t channel, std::int32_t) {
    return ChannelIndex(board, channel) >= 0;
}

std::int32_t CPlrnDevice::GetStopThreshold(std::int32_t board, std::int32_t channel) {
    const int idx = ChannelIndex(board, channel);
    return idx < 0 ? 0 : m_StopThreshold[idx].load();
}

bool CPlrnDevice::LoadStopThresholds() {
    if (!Supported(regid::kStopThreshold)) return true;
    return LoadPerChannel(regid::kStopThreshold, m_StopThreshold);
}

bool CPlrnDevice::SetStopThreshold(std::int32_t board, std::int32_t channel, std::int32_t value) {
    if (ChannelIndex(board, channel) < 0) return false;
    if (!Supported(regid::kStopThreshold)) return true;
    return SetPerChannel(regid::kStopThreshold, m_StopThreshold, board, channel, value);
}

std::int32_t CPlrnDevice::GetStopEdge(std::int32_t board, std::int32_t channel) {
    const int idx = ChannelIndex(board, channel);
    return idx < 0 ? 0 : m_StopEdge[idx].load();
}

bool CPlrnDevice::LoadStopEdges() {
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
    for (std::uint64_t b = 0; b < m_nBoardCount && b * s < 64; ++b) {
        // The board's own slots only.
        const std::uint64_t part = (mask >> (b * s)) & ((std::uint64_t{1} << s) - 1) & 0xFFFF;
        if (part == 0) continue;
        if (!WriteReg(regid::kTttrChannelEnable, static_cast<std::uint32_t>(part),
                      static_cast<std::int32_t>(b), 0)) {
            WriteLog("CPlrnDevice::StoreTttRChannelEnableStatus()111111");
            return false;
        }
    }
    return true;
}

bool CPlrnDevice::StartT1(std::int32_t board, std::uint32_t value) {
    if (value > 0x400008u) return false;
    if (board < 0 || board >= kMaxBoards || ((m_T1BoardEnable.load() >> board) & 1u) == 0) return false;
    if (!WriteReg(regid::kT1StartParam, value, board, 0)) return false;
    if (!m_ptrDeviceDriver) return false;
    const RegisterRequest req =
        regform::MakeBoardWriteCommand(regid::kT1Start, GetT1ChannelMask(board), board);
    return m_ptrDeviceDriver->_SendCmd(req);
}

// =============================================================================
// RQ5010 / RQ5040 / RQ5080

namespace {
std::string RqName(std::int32_t type) { return IsRQ50X0Type(type) ? ModelOf(type).name : std::string(); }
}  // namespace

CPlrnDeviceRQ50X0::CPlrnDeviceRQ50X0(std::int32_t index, std::shared_ptr<CPlrnDeviceDriver> driver)
    : CPlrnDevice(index, std::move(driver)) {}

CPlrnDeviceRQ50X0::~CPlrnDeviceRQ50X0() = default;

void CPlrnDeviceRQ50X0::OnOpened(bool identified) {
    std::uint32_t v = 0;
    if (identified && ReadReg(regid::kRqAuxWord, &v)) m_nAuxWord.store(v);
    m_strName = RqName(GetDeviceType());
}

std::string CPlrnDeviceRQ50X0::GetModelName(std::int32_t typeCode) { return RqName(typeCode); }

bool CPlrnDeviceRQ50X0::LoadStopImpedances() {
    if (!Supported(regid::kStopImpedance)) return true;
    return LoadPerChannel(regid::kStopImpedance, m_StopImpedance);
}

bool CPlrnDeviceRQ50X0::SetStopImpedance(std::int32_t board, std::int32_t channel, std::int32_t value) {
    if (ChannelIndex(board, channel) < 0) return false;
    if (!Supported(regid::kStopImpedance)) return true;
    return SetPerChannel(regid::kStopImpedance, m_StopImpedance, board, channel, value);
}

std::uint32_t CPlrnDeviceRQ50X0::GetAuxWord() { return m_nAuxWord.load(); }

bool CPlrnDeviceRQ50X0::LoadAuxWord() {
    std::uint32_t v = 0;
    if (!ReadReg(regid::kRqAuxWord, &v)) return false;
    m_nAuxWord.store(v);
    return true;
}

void CPlrnDeviceRQ50X0::SetAuxFlag() { m_bAuxFlag.store(true); }
void CPlrnDeviceRQ50X0::ClearAuxFlag() { m_bAuxFlag.store(false); }
std::uint8_t CPlrnDeviceRQ50X0::GetAuxFlag() { return m_bAuxFlag.load() ? 1 : 0; }

bool CPlrnDeviceRQ50X0::StoreAuxFlag() { return WriteReg(regid::kRqAuxFlag, m_bAuxFlag.load() ? 1u : 0u); }

bool CPlrnDeviceRQ50X0::LoadAuxFlag() {
    std::uint32_t v = 0;
    if (!ReadReg(regid::kRqAuxFlag, &v)) return false;
    m_bAuxFlag.store((v & 1u) != 0);
    return true;
}

// =============================================================================
// VN3820

CPlrnDeviceVN3820::CPlrnDeviceVN3820(std::int32_t index, std::shared_ptr<CPlrnDeviceDriver> driver)
    : CPlrnDevice(index, std::move(driver)) {}

CPlrnDeviceVN3820::~CPlrnDeviceVN3820() = default;

void CPlrnDeviceVN3820::OnOpened(bool) { m_strName = GetModelName(GetDeviceType()); }

std::string CPlrnDeviceVN3820::GetModelName(std::int32_t typeCode) {
    return IsVN3820Type(typeCode) ? ModelOf(typeCode).name : "";
}

bool CPlrnDeviceVN3820::StartT2() {
    const bool ok = SendCommand(regid::kVN3820T2Start);
    if (ok) m_T2StartTick.store(static_cast<std::int64_t>(SystemTimeTicks100ns()));
    return ok;
}

bool CPlrnDeviceVN3820::StopT2() { return SendCommand(regid::kVN3820T2Stop); }
bool CPlrnDeviceVN3820::StartT3() { return SendCommand(regid::kVN3820T3Start); }
bool CPlrnDeviceVN3820::StopT3() { return SendCommand(regid::kVN3820T3Stop); }

// =============================================================================
// VN48 family

CPlrnDeviceVN2C48::CPlrnDeviceVN2C48(std::int32_t index, std::shared_ptr<CPlrnDeviceDriver> driver)
    : CPlrnDevice(index, std::move(driver)) {}

CPlrnDeviceVN2C48::~CPlrnDeviceVN2C48() = default;

void CPlrnDeviceVN2C48::OnOpened(bool identified) {
    // The stop thresholds and delays were read by Init() in this model's own
    // banked form; only the T1 bin code remains.
    std::uint32_t v = 0;
    if (identified && ReadReg(regid::kT1BinSize, &v)) m_nT1BinCode.store(static_cast<std::uint8_t>(v & 0xFF));
}

std::string CPlrnDeviceVN2C48::GetDeviceName() {
    const std::int32_t type = GetDeviceType();
    return IsVN48Type(type) ? ModelOf(type).name : "VN2C48";
}

bool CPlrnDeviceVN2C48::LoadBanked(RegisterId id, RegisterId idBank2, std::atomic<std::int32_t>* cache) {
    const std::uint64_t slots = m_nChannelSlots;
    for (std::uint64_t i = 0; i < m_nChannelCount && i < static_cast<std::uint64_t>(kChannelEntries); ++i) {
        const auto board = static_cast<std::int32_t>(i / slots);
        const auto ch = static_cast<std::int32_t>(i % slots);
        std::uint32_t v = 0;
        const bool ok = ch >= 8 ? m_ptrDeviceDriver && m_ptrDeviceDriver->GetRegBank2(idBank2, &v, board, ch)
                                : ReadReg(id, &v, board, ch);
        if (!ok) return false;
        cache[i].store(static_cast<std::int32_t>(v));
    }
    return true;
}

bool CPlrnDeviceVN2C48::SetBanked(RegisterId id, RegisterId idBank2, std::atomic<std::int32_t>* cache,
                                  std::int32_t board, std::int32_t channel, std::int32_t value) {
    const int idx = ChannelIndex(board, channel);
    if (idx < 0) return false;
    const bool ok = channel > 7
                        ? m_ptrDeviceDriver && m_ptrDeviceDriver->SetRegBank2(
                                                   idBank2, static_cast<std::uint32_t>(value), board, channel)
                        : WriteReg(id, static_cast<std::uint32_t>(value), board, channel);
    if (!ok) return false;
    cache[idx].store(value);
    return true;
}

bool CPlrnDeviceVN2C48::LoadSignalStatus(std::int32_t board, std::int32_t channel) {
    if (channel > 15) return false;
    const int idx = ChannelIndex(board, channel);
    if (idx < 0) return false;
    std::uint32_t v = 0;
    const bool ok = channel >= 8 ? m_ptrDeviceDriver && m_ptrDeviceDriver->GetRegBank2(
                                                            regid::kBank2SignalStatus, &v, board, channel)
                                 : ReadReg(regid::kSignalStatus, &v, board, channel);
    if (!ok) return false;
    m_SignalStatus[idx].store(static_cast<std::int32_t>(v));
    return true;
}

bool CPlrnDeviceVN2C48::LoadStopDelays() {
    return LoadBanked(regid::kStopDelay, regid::kBank2StopDelay, m_StopDelay);
}

bool CPlrnDeviceVN2C48::SetStopDelay(std::int32_t board, std::int32_t channel, std::int32_t value) {
    return SetBanked(regid::kStopDelay, regid::kBank2StopDelay, m_StopDelay, board, channel, value);
}

bool CPlrnDeviceVN2C48::LoadStopImpedances() {
    return LoadBanked(regid::kStopImpedance, regid::kBank2StopImpedance, m_StopImpedance);
}

bool CPlrnDeviceVN2C48::SetStopImpedance(std::int32_t board, std::int32_t channel, std::int32_t value) {
    return SetBanked(regid::kStopImpedance, regid::kBank2StopImpedance, m_StopImpedance, board, channel,
                     value);
}

bool CPlrnDeviceVN2C48::LoadStopThresholds() {
    return LoadBanked(regid::kStopThreshold, regid::kBank2StopThreshold, m_StopThreshold);
}

bool CPlrnDeviceVN2C48::SetStopThreshold(std::int32_t board, std::int32_t channel, std::int32_t value) {
    return SetBanked(regid::kStopThreshold, regid::kBank2StopThreshold, m_StopThreshold, board, channel,
                     value);
}

bool CPlrnDeviceVN2C48::LoadStopEdges() {
    return LoadBanked(regid::kStopEdge, regid::kBank2StopEdge, m_StopEdge);
}

bool CPlrnDeviceVN2C48::SetStopEdge(std::int32_t board, std::int32_t channel, std::int32_t value) {
    return SetBanked(regid::kStopEdge, regid::kBank2StopEdge, m_StopEdge, board, channel, value);
}

std::uint32_t CPlrnDeviceVN2C48::GetChannelMapping() { return m_nChannelMapping.load(); }

bool CPlrnDeviceVN2C48::SetChannelMapping(std::int32_t board, std::uint32_t flag) {
    if (!WriteReg(regid::kChannelMapping, flag & 0xFF, board, 0)) return false;
    LoadChannelMapping();
    m_nChannelMapping.store(flag & 0xFF);
    return true;
}

bool CPlrnDeviceVN2C48::LoadChannelMapping() {
    std::uint32_t v = 0;
    if (!ReadReg(regid::kChannelMapping, &v)) return false;
    m_nChannelMapping.store(v);
    return true;
}

std::uint32_t CPlrnDeviceVN2C48::GetChannelMapAux() { return m_nChannelMapAux.load(); }

bool CPlrnDeviceVN2C48::SetChannelMapAux(std::int32_t board, std::uint32_t value) {
    return WriteReg(regid::kChannelMappingAux, value, board, 0);
}

bool CPlrnDeviceVN2C48::LoadChannelMapAux() {
    std::uint32_t v = 0;
    if (!ReadReg(regid::kChannelMappingAux, &v)) return false;
    m_nChannelMapAux.store(v);
    return true;
}

bool CPlrnDeviceVN2C48::SetDataInterface(std::uint32_t value) {
    return WriteReg(regid::kDataInterface, value);
}

std::uint16_t CPlrnDeviceVN2C48::GetT1T3WindowBack() { return m_nWindowBack.load(); }

bool CPlrnDeviceVN2C48::SetT1T3WindowBack(std::int32_t, std::uint32_t value) {
    // The instrument has one window-back register, on board 0.
    return WriteReg(regid::kT1T3WindowBack, value, 0, 0);
}

bool CPlrnDeviceVN2C48::LoadT1T3WindowBack() {
    std::uint32_t v = 0;
    if (!ReadReg(regid::kT1T3WindowBack, &v)) return false;
    m_nWindowBack.store(static_cast<std::uint16_t>(v & 0xFFFF));
    return true;
}

std::uint8_t CPlrnDeviceVN2C48::GetT1BinCode() { return m_nT1BinCode.load(); }

bool CPlrnDeviceVN2C48::LoadT1BinCode() {
    std::uint32_t v = 0;
    if (!ReadReg(regid::kT1BinSize, &v)) return false;
    m_nT1BinCode.store(static_cast<std::uint8_t>(v & 0xFF));
    return true;
}

std::uint32_t CPlrnDeviceVN2C48::GetT1BinSize() { return m_nT1BinSize.load(); }

bool CPlrnDeviceVN2C48::SetT1BinSize(std::uint32_t value) {
    for (int attempt = 0; attempt < kT1BinSizeTries; ++attempt)
        if (WriteReg(regid::kT1BinSize, value)) return true;
    return false;
}

bool CPlrnDeviceVN2C48::LoadT1BinSize() {
    std::uint32_t v = 0;
    if (!ReadReg(regid::kT1BinSize, &v)) return false;
    m_nT1BinSize.store(v);
    return true;
}

}  // namespace plrn
