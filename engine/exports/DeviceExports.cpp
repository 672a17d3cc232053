// Device family of the exported interface: discovery, identity, status,
// input stages, gate and timing. Each export checks its arguments in its own
// order, applies the busy rule and calls one operation of the device manager,
// converting physical units to register codes on the way.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>

#include "PlrnApiContext.h"
#include "PlrnHelpers.h"
#include "PlrnLog.h"
#include "PlrnStatus.h"
#include "PlrnText.h"
#include "exports/PlrnExportFrame.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"
#include "runtime/PlrnTaskManager.h"

using namespace plrn;

namespace {

// The device index limit: integer arguments are compared unsigned, so a
// negative index fails too.
bool BadDev(std::uint32_t dev) { return dev > 7u; }

CPlrnDeviceManager* Devices() { return CPlrnDeviceManager::GetInstance(); }

// The busy rule: a measurement runs (or is being started).
bool Busy() {
    CPlrnTaskManager* tm = CPlrnTaskManager::GetInstance();
    return tm != nullptr && tm->IsBusy();
}

std::mutex* ApiLock() {
    CPlrnApiContext* ctx = CPlrnApiContext::GetInstance();
    return ctx ? &ctx->ApiMutex : nullptr;
}

// Type code of the model in the slot as identified at discovery; 0 for a
// missing or unconnected device. Never an exchange.
std::int32_t TypeOf(CPlrnDeviceManager* m, std::uint32_t dev) {
    return BadDev(dev) ? 0 : m->CachedDeviceType(static_cast<std::int32_t>(dev));
}

const ModelTraits& Model(CPlrnDeviceManager* m, std::uint32_t dev) { return ModelOf(TypeOf(m, dev)); }
bool IsVN3820(CPlrnDeviceManager* m, std::uint32_t dev) { return IsVN3820Type(TypeOf(m, dev)); }
bool IsVN48(CPlrnDeviceManager* m, std::uint32_t dev) { return IsVN48Type(TypeOf(m, dev)); }

// The board (and channel) must lie within the connected instrument's boards
// and channel slots; a missing device is left to the operation.
int GeometryStatus(CPlrnDeviceManager* m, std::uint32_t dev, std::uint32_t board,
                   const std::uint32_t* channel, int boardCode, int channelCode) {
    const auto idx = static_cast<std::int32_t>(dev);
    const std::int32_t boards = m->GetBoardCount(idx);
    if (boards <= 0) return PLRN_OK;
    if (board >= static_cast<std::uint32_t>(boards)) return boardCode;
    if (channel != nullptr) {
        const std::int32_t slots = m->GetChannelSlots(idx);
        if (slots > 0 && *channel >= static_cast<std::uint32_t>(slots)) return channelCode;
    }
    return PLRN_OK;
}

int BoardStatus(CPlrnDeviceManager* m, std::uint32_t dev, std::uint32_t board,
                int code = PLRN_E_BOARD_INDEX) {
    return GeometryStatus(m, dev, board, nullptr, code, code);
}

int ChannelStatus(CPlrnDeviceManager* m, std::uint32_t dev, std::uint32_t board, std::uint32_t channel,
                  int boardCode = PLRN_E_BOARD_INDEX, int channelCode = PLRN_E_CHANNEL_INDEX) {
    return GeometryStatus(m, dev, board, &channel, boardCode, channelCode);
}

// 12-bit threshold code of a millivolt value (-2000 .. 3000).
std::int32_t ThresholdCode(int mV) {
    const float product = static_cast<float>(mV < 0 ? -static_cast<long>(mV) : mV) * 0.4096f;
    const long code = std::lround(product);  // halves away from zero
    if (mV < 0 && code != 0) return static_cast<std::int32_t>((2048 - code) | 0x800);
    return static_cast<std::int32_t>(code);
}

int ThresholdMv(std::int32_t code) {
    if (code & 0x800) return static_cast<int>((4096 - code) / -0.4096);
    return static_cast<int>(code / 0.4096);
}

// Delay code: bit 31 the sign, bits 8..30 the remainder in ps, bits 0..7 the
// whole steps of `stepPs`.
std::int32_t DelayCode(float ns, std::uint32_t stepPs) {
    const bool negative = ns < 0.0f;
    const auto ps = static_cast<std::uint32_t>(std::fabs(static_cast<double>(ns)) * 1000.0);
    const std::uint32_t steps = ps / stepPs;
    const std::uint32_t rest = ps - steps * stepPs;
    const std::uint32_t code = (negative ? 0x80000000u : 0u) | ((rest & 0x7FFFFFu) << 8) | (steps & 0xFFu);
    return static_cast<std::int32_t>(code);
}

float StopDelayNs(std::int32_t code, std::uint32_t stepPs) {
    const auto u = static_cast<std::uint32_t>(code);
    const float ns = static_cast<float>((u >> 8) & 0x1FFFu) / 1000.0f +
                     static_cast<float>(u & 0xFFu) * (static_cast<float>(stepPs) / 1000.0f);
    return code < 0 ? -ns : ns;
}

char* ShortText(const std::string& text) { return AllocLibraryText(text, kShortTextBytes); }

}  // namespace

// =============================================================================
// Set-up, identity and status

int InitDev(void) {
    static std::atomic<bool> s_discovered{false};
    return PLRN_GUARD(PLRN_E_INIT, {
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (!s_discovered.load()) {
            WriteLog("InitDev line 44");
            if (!m->InitDev()) return PLRN_E_INIT;
            s_discovered.store(true);
        }
        // While a run streams the instrument is not asked again.
        if (Busy()) return m->LastReady() ? PLRN_OK : PLRN_E_NOT_READY;
        return m->IsDeviceReady() ? PLRN_OK : PLRN_E_NOT_READY;
    });
}

int GetConnectionMode(int dev, int* mode) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (mode == nullptr) return PLRN_E_NULL_OUTPUT;
        CPlrnDeviceManager* m = Devices();
        *mode = m ? m->GetConnectionMode(dev) : 0;
        return PLRN_OK;
    });
}

char* GetFPGAVersion(unsigned int dev, unsigned int board) {
    return GuardedCall<char*>(__func__, nullptr, [&]() -> char* {
        CPlrnDeviceManager* m = Devices();
        std::string text;
        if (m != nullptr && !BadDev(dev) && board <= 7u)
            text = m->GetFPGAVersion(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board));
        return ShortText(text);
    });
}

bool DevConnected(unsigned int dev) {
    return GuardedCall<bool>(__func__, false, [&]() -> bool {
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return false;
        // Pending input of an idle instrument is read empty; never while a
        // run streams.
        if (!Busy()) m->DrainUsbInput();
        if (BadDev(dev)) return true;
        return m->IsDeviceConnected(static_cast<std::int32_t>(dev));
    });
}

bool GetBoardConn(unsigned int dev, int board) {
    return GuardedCall<bool>(__func__, false, [&]() -> bool {
        if (BadDev(dev)) return true;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return false;
        const auto idx = static_cast<std::int32_t>(dev);
        return Busy() ? m->GetBoardConnCached(idx, board) : m->GetBoardConn(idx, board);
    });
}

int GetDevType(unsigned int dev, unsigned int* type) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (type == nullptr) {
            WriteLog("111111");
            return PLRN_E_NULL_OUTPUT;
        }
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        const auto idx = static_cast<std::int32_t>(dev);
        const std::int32_t code = Busy() ? m->CachedDeviceType(idx) : m->DeviceType(idx);
        *type = static_cast<unsigned int>(code);
        if (IsKnownModelType(code)) return PLRN_OK;
        WriteLog("222222");
        return PLRN_E_DEVICE_INDEX;
    });
}

char* GetSerialNumber(int dev) {
    return GuardedCall<char*>(__func__, nullptr, [&]() -> char* {
        CPlrnDeviceManager* m = Devices();
        const std::uint32_t serial = m ? m->GetSerialNumber(dev) : 0;
        return ShortText(std::to_string(serial));
    });
}

char* GetPartNumber(unsigned int dev) {
    return GuardedCall<char*>(__func__, nullptr, [&]() -> char* {
        if (BadDev(dev)) return nullptr;
        CPlrnDeviceManager* m = Devices();
        const std::uint32_t part = m ? m->GetPartNumber(static_cast<std::int32_t>(dev)) : 0;
        return ShortText(std::to_string(part));
    });
}

int GetSyncStatus(unsigned int dev, int board) {
    return PLRN_GUARD(0, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return 0;
        const auto idx = static_cast<std::int32_t>(dev);
        const std::int32_t sync = m->GetSyncStatus(idx, board);
        (void)m->GetSignalStatus(idx, board, 0);
        return sync;
    });
}

int GetStopStatus(unsigned int dev, unsigned int board, unsigned int ch) {
    return PLRN_GUARD(0, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (board > 7u || ch > 16u) return PLRN_E_CHANNEL_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return 0;
        if (int s = ChannelStatus(m, dev, board, ch, PLRN_E_CHANNEL_INDEX, PLRN_E_CHANNEL_INDEX)) return s;
        const auto idx = static_cast<std::int32_t>(dev);
        (void)m->GetSyncStatus(idx, static_cast<std::int32_t>(board));
        return m->GetSignalStatus(idx, static_cast<std::int32_t>(board), static_cast<std::int32_t>(ch));
    });
}

int GetSignalStatus(unsigned int dev, unsigned int board, unsigned int ch, int* sync, int* stop) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (sync == nullptr || stop == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (board > 7u || ch > 16u) return PLRN_E_CHANNEL_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (int s = ChannelStatus(m, dev, board, ch, PLRN_E_CHANNEL_INDEX, PLRN_E_CHANNEL_INDEX)) return s;
        const auto idx = static_cast<std::int32_t>(dev);
        *sync = m->GetSyncStatus(idx, static_cast<std::int32_t>(board));
        *stop = m->GetSignalStatus(idx, static_cast<std::int32_t>(board), static_cast<std::int32_t>(ch));
        return PLRN_OK;
    });
}

// =============================================================================
// Input stages

int SetStartThreshold(unsigned int dev, unsigned int board, int mV) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (IsVN3820(m, dev)) return PLRN_E_NOT_ON_VN3820;
        if (board > 7u) return PLRN_E_BOARD_INDEX;
        if (mV < -2000 || mV > 3000) return PLRN_E_RANGE;
        if (int s = BoardStatus(m, dev, board)) return s;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        return m->SetStartThreshold(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board),
                                    ThresholdCode(mV))
                   ? PLRN_OK
                   : PLRN_E_DEVICE_BUSY;
    });
}

int SetStopThreshold(unsigned int dev, unsigned int board, unsigned int ch, int mV) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (IsVN3820(m, dev)) return PLRN_E_NOT_ON_VN3820;
        if (board > 7u) return PLRN_E_BOARD_INDEX;
        if (ch > 16u) return PLRN_E_CHANNEL_INDEX;
        if (mV < -2000 || mV > 3000) return PLRN_E_RANGE;
        if (int s = ChannelStatus(m, dev, board, ch)) return s;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        return m->SetStopThreshold(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board),
                                   static_cast<std::int32_t>(ch), ThresholdCode(mV))
                   ? PLRN_OK
                   : PLRN_E_DEVICE_BUSY;
    });
}

int SetStartDelay(unsigned int dev, unsigned int board, float ns) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (!(ns >= -1000.0f && ns <= 1000.0f)) return PLRN_E_RANGE;  // NaN included
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (board > 7u) return PLRN_E_BOARD_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (int s = BoardStatus(m, dev, board)) return s;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        const std::int32_t code = DelayCode(ns, Model(m, dev).startDelayStepPs);
        return m->SetStartDelay(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board), code)
                   ? PLRN_OK
                   : PLRN_E_DEVICE_BUSY;
    });
}

int SetStopDelay(unsigned int dev, unsigned int board, unsigned int ch, float ns) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (!(ns >= -1000.0f && ns <= 1000.0f)) return PLRN_E_RANGE;  // NaN included
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (board > 7u) return PLRN_E_BOARD_INDEX;
        if (ch > 16u) return PLRN_E_CHANNEL_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (int s = ChannelStatus(m, dev, board, ch)) return s;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        const std::int32_t code = DelayCode(ns, Model(m, dev).stopDelayStepPs);
        return m->SetStopDelay(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board),
                               static_cast<std::int32_t>(ch), code)
                   ? PLRN_OK
                   : PLRN_E_DEVICE_BUSY;
    });
}

int GetStopDelay(unsigned int dev, unsigned int board, unsigned int ch, float* ns) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (ns == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (board > 7u) return PLRN_E_BOARD_INDEX;
        if (ch > 16u) return PLRN_E_CHANNEL_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (int s = ChannelStatus(m, dev, board, ch)) return s;
        const std::int32_t code =
            Busy() ? 0
                   : m->GetStopDelay(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board),
                                     static_cast<std::int32_t>(ch));
        *ns = StopDelayNs(code, Model(m, dev).stopDelayStepPs);
        return PLRN_OK;
    });
}

int GetStartStopThreshold(int dev, int board, int ch, int* startMv, int* stopMv) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        if (startMv == nullptr || stopMv == nullptr) return PLRN_E_NULL_OUTPUT;
        CPlrnDeviceManager* m = Devices();
        std::mutex* api = ApiLock();
        if (m == nullptr || api == nullptr) return PLRN_E_INIT;
        if (!BadDev(static_cast<std::uint32_t>(dev))) {
            if (int s = ChannelStatus(m, static_cast<std::uint32_t>(dev), static_cast<std::uint32_t>(board),
                                      static_cast<std::uint32_t>(ch)))
                return s;
        }
        std::lock_guard<std::mutex> lk(*api);
        if (Busy()) return PLRN_E_TASK_BUSY;
        std::int32_t start = 0;
        std::int32_t stop = 0;
        if (!m->GetStartStopThreshold(dev, board, ch, &start, &stop)) return PLRN_E_TASK_BUSY;
        *startMv = ThresholdMv(start);
        *stopMv = ThresholdMv(stop);
        return PLRN_OK;
    });
}

int SetStartImpedence(unsigned int dev, unsigned int z) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (z > 1u) return PLRN_E_RANGE;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (IsVN3820(m, dev)) return PLRN_E_NOT_ON_VN3820;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        return m->SetStartImpedence(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(z))
                   ? PLRN_OK
                   : PLRN_E_DEVICE_BUSY;
    });
}

int GetStartImpedence(unsigned int dev, int board, int* z) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (z == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (IsVN3820(m, dev)) return PLRN_E_NOT_ON_VN3820;
        if (int s = BoardStatus(m, dev, static_cast<std::uint32_t>(board))) return s;
        *z = Busy() ? 0 : m->GetStartImpedence(static_cast<std::int32_t>(dev), board);
        return PLRN_OK;
    });
}

int SetStopImpedence(unsigned int dev, unsigned int board, unsigned int ch, unsigned int z) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (board > 7u) return PLRN_E_BOARD_INDEX;
        if (ch > 16u) return PLRN_E_CHANNEL_INDEX;
        if (z > 1u) return PLRN_E_RANGE;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (IsVN3820(m, dev)) return PLRN_E_NOT_ON_VN3820;
        if (int s = ChannelStatus(m, dev, board, ch)) return s;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        return m->SetStopImpedence(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board),
                                   static_cast<std::int32_t>(ch), static_cast<std::int32_t>(z))
                   ? PLRN_OK
                   : PLRN_E_DEVICE_BUSY;
    });
}

int GetStopImpedence(unsigned int dev, int board, int ch, int* z) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (z == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (IsVN3820(m, dev)) return PLRN_E_NOT_ON_VN3820;
        if (int s = ChannelStatus(m, dev, static_cast<std::uint32_t>(board), static_cast<std::uint32_t>(ch)))
            return s;
        *z = Busy() ? 0 : m->GetStopImpedence(static_cast<std::int32_t>(dev), board, ch);
        return PLRN_OK;
    });
}

int SetStartEdge(unsigned int dev, unsigned int edge) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (IsVN3820(m, dev)) return PLRN_E_NOT_ON_VN3820;
        if (edge > 1u) return PLRN_E_RANGE;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        return m->SetStartEdge(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(edge))
                   ? PLRN_OK
                   : PLRN_E_DEVICE_BUSY;
    });
}

int GetStartEdge(unsigned int dev, int board, int* edge) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (edge == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (IsVN3820(m, dev)) return PLRN_E_NOT_ON_VN3820;
        if (int s = BoardStatus(m, dev, static_cast<std::uint32_t>(board))) return s;
        *edge = Busy() ? 0 : m->GetStartEdge(static_cast<std::int32_t>(dev), board);
        return PLRN_OK;
    });
}

int SetStopEdge(unsigned int dev, unsigned int board, unsigned int ch, unsigned int edge) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (board > 7u) return PLRN_E_BOARD_INDEX;
        if (ch > 16u) return PLRN_E_CHANNEL_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (IsVN3820(m, dev)) return PLRN_E_NOT_ON_VN3820;
        if (edge > 1u) return PLRN_E_RANGE;
        if (int s = ChannelStatus(m, dev, board, ch)) return s;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        return m->SetStopEdge(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board),
                              static_cast<std::int32_t>(ch), static_cast<std::int32_t>(edge))
                   ? PLRN_OK
                   : PLRN_E_DEVICE_BUSY;
    });
}

int GetStopEdge(unsigned int dev, int board, int ch, int* edge) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (edge == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (IsVN3820(m, dev)) return PLRN_E_NOT_ON_VN3820;
        if (int s = ChannelStatus(m, dev, static_cast<std::uint32_t>(board), static_cast<std::uint32_t>(ch)))
            return s;
        *edge = Busy() ? 0 : m->GetStopEdge(static_cast<std::int32_t>(dev), board, ch);
        return PLRN_OK;
    });
}

int SetStartFreqDiv(unsigned int dev, unsigned int div) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (div != 1u && div != 2u && div != 4u && div != 8u) return PLRN_E_RANGE;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        return m->SetStartFreqDiv(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(div))
                   ? PLRN_OK
                   : PLRN_E_DEVICE_BUSY;
    });
}

int GetStartFreqDiv(unsigned int dev, int board, int* div) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (div == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (int s = BoardStatus(m, dev, static_cast<std::uint32_t>(board))) return s;
        std::int32_t v = -1;
        if (Busy() || !m->GetStartFreqDiv(static_cast<std::int32_t>(dev), board, &v)) v = -1;
        *div = v;
        return PLRN_OK;
    });
}

// =============================================================================
// Gate and timing

int SetGateHLWidth(unsigned int dev, int ns) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        const int value = ns / Model(m, dev).gateUnitNs;
        return m->SetGateHLWidth(static_cast<std::int32_t>(dev), value) ? PLRN_OK : PLRN_E_DEVICE_BUSY;
    });
}

int GetGateHLWidth(unsigned int dev, int* value) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (value == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        *value = Busy() ? 0 : m->GetGateHLWidth(static_cast<std::int32_t>(dev));
        return PLRN_OK;
    });
}

int SetGateDelay(unsigned int dev, int ns) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        const int value = ns / Model(m, dev).gateUnitNs;
        return m->SetGateDelay(static_cast<std::int32_t>(dev), value) ? PLRN_OK : PLRN_E_DEVICE_BUSY;
    });
}

int GetGateDelay(unsigned int dev, int* value) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (value == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        const auto idx = static_cast<std::int32_t>(dev);
        // While a run streams: the value last read or written.
        *value = Busy() ? m->GetGateDelayCached(idx) : m->GetGateDelay(idx);
        return PLRN_OK;
    });
}

int SetGateControl(unsigned int dev, unsigned int mode) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (mode > 2u) return PLRN_E_RANGE;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        return m->SetGateControl(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(mode))
                   ? PLRN_OK
                   : PLRN_E_DEVICE_BUSY;
    });
}

int GetGateControl(unsigned int dev, int* mode) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (mode == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        const auto idx = static_cast<std::int32_t>(dev);
        *mode = Busy() ? m->GetGateControlCached(idx) : m->GetGateControl(idx);
        return PLRN_OK;
    });
}

int SetTimeWindowRes(int dev, int code) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(static_cast<std::uint32_t>(dev))) return PLRN_E_DEVICE_INDEX;
        if (code < 0 || code > 25) return PLRN_E_RANGE;
        CPlrnDeviceManager* m = Devices();
        std::mutex* api = ApiLock();
        if (m == nullptr || api == nullptr) return PLRN_E_INIT;
        std::lock_guard<std::mutex> lk(*api);
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        return m->SetTimeWindowRes(dev, code) ? PLRN_OK : PLRN_E_DEVICE_BUSY;
    });
}

int GetTimeWindowRes(int dev, int board, int* code) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (code == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(static_cast<std::uint32_t>(dev))) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        std::mutex* api = ApiLock();
        if (m == nullptr || api == nullptr) return PLRN_E_INIT;
        if (int s = BoardStatus(m, static_cast<std::uint32_t>(dev), static_cast<std::uint32_t>(board)))
            return s;
        std::lock_guard<std::mutex> lk(*api);
        *code = Busy() ? 0 : m->GetTimeWindowRes(dev, board);
        return PLRN_OK;
    });
}

int SetBlockedWindow(unsigned int dev, float ns) {
    return PLRN_GUARD(PLRN_E_RANGE, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (!(ns >= 0.0f && ns <= 1024.0f)) return PLRN_E_RANGE;  // NaN included
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        const auto idx = static_cast<std::int32_t>(dev);
        const std::uint32_t factor = LookupResolutionPs(m->GetBaseTimeWindowRes(idx));
        if (factor == 0xFFFFFFFFu) return PLRN_E_RANGE;
        double v = static_cast<double>(ns) * 1000.0 / static_cast<double>(factor);
        if (v > static_cast<double>(0xFFFFF)) v = static_cast<double>(0xFFFFF);
        const auto value = static_cast<std::int32_t>(v);
        if (Busy()) return PLRN_E_RANGE;
        return m->SetBlockedWindow(idx, value) ? PLRN_OK : PLRN_E_RANGE;
    });
}

int SetT1T3WindowBack(int dev, int board, int value) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        if (BadDev(static_cast<std::uint32_t>(dev))) return PLRN_E_DEVICE_INDEX;
        if (static_cast<std::uint32_t>(value) > 0x3FFFFu) return PLRN_E_RANGE;
        CPlrnDeviceManager* m = Devices();
        std::mutex* api = ApiLock();
        if (m == nullptr || api == nullptr) return PLRN_E_INIT;
        std::lock_guard<std::mutex> lk(*api);
        if (Busy()) return PLRN_E_TASK_BUSY;
        return m->SetT1T3WindowBack(dev, board, static_cast<std::uint32_t>(value) / 4u) ? PLRN_OK
                                                                                        : PLRN_E_TASK_BUSY;
    });
}

int GetT1T3WindowBack(int dev, int unused, int* value) {
    (void)unused;
    return PLRN_GUARD(PLRN_E_INIT, {
        if (value == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(static_cast<std::uint32_t>(dev))) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        std::mutex* api = ApiLock();
        if (m == nullptr || api == nullptr) return PLRN_E_INIT;
        std::lock_guard<std::mutex> lk(*api);
        *value = Busy() ? 0 : static_cast<int>(m->GetT1T3WindowBack(dev));
        return PLRN_OK;
    });
}

int SetPulseCycle(unsigned int dev, unsigned int board, unsigned int us) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (board > 7u) return PLRN_E_BOARD_INDEX;
        if (us < 100u || us > 1024u) return PLRN_E_RANGE;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (int s = BoardStatus(m, dev, board)) return s;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        return m->SetPulseCycle(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board),
                                static_cast<std::int32_t>(us * 1000u))
                   ? PLRN_OK
                   : PLRN_E_DEVICE_BUSY;
    });
}

int SetITTRInterval(unsigned int dev, unsigned int board, int value) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (board > 7u) return PLRN_E_BOARD_INDEX;
        if (value == 0) return PLRN_E_RANGE;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        if (int s = BoardStatus(m, dev, board)) return s;
        if (Busy()) return PLRN_E_DEVICE_BUSY;
        return m->SetPulseCycle(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board), value)
                   ? PLRN_OK
                   : PLRN_E_DEVICE_BUSY;
    });
}

namespace {
int SetBinSizeBody(unsigned int dev, unsigned int bins) {
    CPlrnDeviceManager* m = Devices();
    if (m == nullptr) return PLRN_E_INIT;
    // Only the VN48 family has a T1 bin size; other models succeed at once.
    if (!IsVN48(m, dev)) return PLRN_OK;
    if (bins < 1u || bins > 0x100000u) return PLRN_E_RANGE;
    std::mutex* api = ApiLock();
    if (api == nullptr) return PLRN_E_INIT;
    std::lock_guard<std::mutex> lk(*api);
    if (Busy()) return PLRN_E_TASK_BUSY;
    return m->SetT1BinSize(static_cast<std::int32_t>(dev), bins) ? PLRN_OK : PLRN_E_TASK_BUSY;
}
}  // namespace

int SetBinSize(unsigned int dev, unsigned int bins) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, { return SetBinSizeBody(dev, bins); });
}

int SetG2BinSize(unsigned int dev, unsigned int bins) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, { return SetBinSizeBody(dev, bins); });
}

int GetTttrDataOverflow(int dev, int board, int* value) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (value == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(static_cast<std::uint32_t>(dev))) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        std::mutex* api = ApiLock();
        if (m == nullptr || api == nullptr) return PLRN_E_INIT;
        if (int s = BoardStatus(m, static_cast<std::uint32_t>(dev), static_cast<std::uint32_t>(board)))
            return s;
        std::lock_guard<std::mutex> lk(*api);
        *value = Busy() ? 0 : m->GetTttrDataOverflow(dev, board);
        return PLRN_OK;
    });
}

int GetIttrDataOverflow(unsigned int dev, unsigned int board, int* value) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (value == nullptr) return PLRN_E_NULL_OUTPUT;
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        std::mutex* api = ApiLock();
        if (m == nullptr || api == nullptr) return PLRN_E_INIT;
        if (int s = BoardStatus(m, dev, board)) return s;
        std::lock_guard<std::mutex> lk(*api);
        std::int32_t v = 0;
        if (Busy() ||
            !m->GetIttrDataOverflow(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board), &v))
            v = 0;
        *value = v;
        return PLRN_OK;
    });
}

int StartChannelMapping(int dev, int board, int flag) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        if (BadDev(static_cast<std::uint32_t>(dev))) return PLRN_E_DEVICE_INDEX;
        if ((flag & 0xFF) > 1) return PLRN_E_RANGE;
        CPlrnDeviceManager* m = Devices();
        std::mutex* api = ApiLock();
        if (m == nullptr || api == nullptr) return PLRN_E_INIT;
        if (int s = BoardStatus(m, static_cast<std::uint32_t>(dev), static_cast<std::uint32_t>(board)))
            return s;
        std::lock_guard<std::mutex> lk(*api);
        if (Busy()) return PLRN_E_TASK_BUSY;
        return m->StartChannelMapping(dev, board, flag) ? PLRN_OK : PLRN_E_TASK_BUSY;
    });
}

int SaveConfigParam(int dev, int board, int value) {
    return PLRN_GUARD(PLRN_OK, {
        if (BadDev(static_cast<std::uint32_t>(dev))) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        std::mutex* api = ApiLock();
        if (m == nullptr || api == nullptr) return PLRN_E_INIT;
        std::lock_guard<std::mutex> lk(*api);
        if (!Busy()) (void)m->SaveConfigParam(dev, board, static_cast<std::uint32_t>(value));
        return PLRN_OK;
    });
}
