// The model variants: RQ50X0 (auxiliary word and flag, stop impedance),
// VN3820 (its own TTTR commands), VN48 (second register bank, channel
// mapping, window back, T1 bin size).
#include <utility>

#include "PlrnLog.h"
#include "SysInfo.h"
#include "model/PlrnDevice.h"

namespace plrn {

// =============================================================================
// RQ5010 / RQ5040 / RQ5080

namespace {
std::string RqName(std::int32_t type) { return IsRQ50X0Type(type) ? ModelOf(type).name : std::string(); }
}  // namespace

CPlrnDeviceRQ50X0::CPlrnDeviceRQ50X0(std::int32_t index, std::shared_ptr<CPlrnDeviceDriver> driver)
    : CPlrnDevice(index, std::move(driver)) {}

CPlrnDeviceRQ50X0::~CPlrnDeviceRQ50X0() = default;

// The auxiliary word is read only when the board was identified, and a failed read leaves the
// cached word as it was. The name is set either way, and it is empty for any type code outside the
// RQ family.
void CPlrnDeviceRQ50X0::OnOpened(bool identified) {
    std::uint32_t v = 0;
    if (identified && ReadReg(regid::kRqAuxWord, &v)) m_nAuxWord.store(v);
    m_strName = RqName(GetDeviceType());
}

std::string CPlrnDeviceRQ50X0::GetModelName(std::int32_t typeCode) { return RqName(typeCode); }

// An unsupported register counts as success: nothing is read, and the cached impedances keep their
// earlier values.
bool CPlrnDeviceRQ50X0::LoadStopImpedances() {
    if (!Supported(regid::kStopImpedance)) return true;
    return LoadPerChannel(regid::kStopImpedance, m_StopImpedance);
}

// The channel is checked before the support test, so an out-of-range channel fails even on a board
// without the impedance register.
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

// The three flag accessors touch only the cached flag. StoreAuxFlag must follow to put it on the
// instrument, and LoadAuxFlag replaces it with the instrument's value.
void CPlrnDeviceRQ50X0::SetAuxFlag() { m_bAuxFlag.store(true); }
void CPlrnDeviceRQ50X0::ClearAuxFlag() { m_bAuxFlag.store(false); }
std::uint8_t CPlrnDeviceRQ50X0::GetAuxFlag() { return m_bAuxFlag.load() ? 1 : 0; }

bool CPlrnDeviceRQ50X0::StoreAuxFlag() { return WriteReg(regid::kRqAuxFlag, m_bAuxFlag.load() ? 1u : 0u); }

// Only bit 0 of the register counts: 0x3 loads as set, 0x2 as clear.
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

// The identified flag is not used; the name comes from the type code alone.
void CPlrnDeviceVN3820::OnOpened(bool) { m_strName = GetModelName(GetDeviceType()); }

std::string CPlrnDeviceVN3820::GetModelName(std::int32_t typeCode) {
    return IsVN3820Type(typeCode) ? ModelOf(typeCode).name : "";
}

// The start tick is recorded only when the command went out, so a failed start keeps the tick of
// the last successful one. The stop and T3 commands never touch it.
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

// Only the low byte of the T1 bin-size register is kept as the bin code. It is the same register
// LoadT1BinSize caches in full.
void CPlrnDeviceVN2C48::OnOpened(bool identified) {
    // The stop thresholds and delays were read by Init() in this model's own
    // banked form; only the T1 bin code remains.
    std::uint32_t v = 0;
    if (identified && ReadReg(regid::kT1BinSize, &v)) m_nT1BinCode.store(static_cast<std::uint8_t>(v & 0xFF));
}

std::string CPlrnDeviceVN2C48::GetDeviceName() {
    const std::int32_t type = GetDeviceType();
    // Any type code outside the VN48 family is named "VN2C48".
    return IsVN48Type(type) ? ModelOf(type).name : "VN2C48";
}

// The flat cache index i splits into board i / slots and channel i % slots. On a VN48x16 (16
// slots), i = 12 gives board 0, channel 12, which has 8 or more and so is read through the
// driver's bank-2 call. The loop stops at the first failed read, leaving the entries before it
// already updated. It never goes past the channel count or kChannelEntries.
bool CPlrnDeviceVN2C48::LoadBanked(RegisterId id, RegisterId idBank2, std::atomic<std::int32_t>* cache) {
    const std::uint64_t slots = m_nChannelSlots;
    for (std::uint64_t i = 0; i < m_nChannelCount && i < static_cast<std::uint64_t>(kChannelEntries); ++i) {
        const auto board = static_cast<std::int32_t>(i / slots);
        const auto ch = static_cast<std::int32_t>(i % slots);
        std::uint32_t v = 0;
        // A missing driver makes every bank-2 read fail, while channels 0 to 7 still go through
        // ReadReg.
        const bool ok = ch >= 8 ? m_ptrDeviceDriver && m_ptrDeviceDriver->GetRegBank2(idBank2, &v, board, ch)
                                : ReadReg(id, &v, board, ch);
        if (!ok) return false;
        cache[i].store(static_cast<std::int32_t>(v));
    }
    return true;
}

bool CPlrnDeviceVN2C48::SetBanked(RegisterId id, RegisterId idBank2, std::atomic<std::int32_t>* cache,
                                  std::int32_t board, std::int32_t channel, std::int32_t value) {
    // ChannelIndex guards the cache slot. The cache is written only after the device write
    // succeeded, so it never holds a value the instrument refused.
    const int idx = ChannelIndex(board, channel);
    if (idx < 0) return false;
    // Channels above 7 go to the second bank, the same split LoadBanked uses with ch >= 8.
    const bool ok = channel > 7
                        ? m_ptrDeviceDriver && m_ptrDeviceDriver->SetRegBank2(
                                                   idBank2, static_cast<std::uint32_t>(value), board, channel)
                        : WriteReg(id, static_cast<std::uint32_t>(value), board, channel);
    if (!ok) return false;
    cache[idx].store(value);
    return true;
}

bool CPlrnDeviceVN2C48::LoadSignalStatus(std::int32_t board, std::int32_t channel) {
    // Channels above 15 are refused before any index is worked out, since the two banks together
    // cover channels 0 to 15.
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
    // Only the low 8 bits are written, to the given board. A flag of 0x1A5 writes 0xA5.
    if (!WriteReg(regid::kChannelMapping, flag & 0xFF, board, 0)) return false;
    // The read-back here uses ReadReg's default board, and its result is then overwritten. The
    // cached mapping always ends as the written byte, whether the read-back succeeded or not.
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

// Unlike the mapping, the cached auxiliary value is not updated here. LoadChannelMapAux must
// follow for GetChannelMapAux to report it.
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

// The board argument is ignored.
bool CPlrnDeviceVN2C48::SetT1T3WindowBack(std::int32_t, std::uint32_t value) {
    // The instrument has one window-back register, on board 0.
    return WriteReg(regid::kT1T3WindowBack, value, 0, 0);
}

bool CPlrnDeviceVN2C48::LoadT1T3WindowBack() {
    std::uint32_t v = 0;
    if (!ReadReg(regid::kT1T3WindowBack, &v)) return false;
    // Only the low 16 bits of the register are kept.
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

// The write is tried up to kT1BinSizeTries times and succeeds on the first accepted attempt. The
// cached size is not changed; LoadT1BinSize must follow for GetT1BinSize to report the new value.
bool CPlrnDeviceVN2C48::SetT1BinSize(std::uint32_t value) {
    for (int attempt = 0; attempt < kT1BinSizeTries; ++attempt)
        if (WriteReg(regid::kT1BinSize, value)) return true;
    return false;
}

// The whole register value is cached here, whereas LoadT1BinCode keeps only its low byte from the
// same register.
bool CPlrnDeviceVN2C48::LoadT1BinSize() {
    std::uint32_t v = 0;
    if (!ReadReg(regid::kT1BinSize, &v)) return false;
    m_nT1BinSize.store(v);
    return true;
}

}  // namespace plrn
