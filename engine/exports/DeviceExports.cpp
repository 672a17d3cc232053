// Device family of the exported interface: discovery, identity, status,
// input stages, gate and timing. Each export checks its arguments in its own
// order (a check list, see PlrnExportChecks.h), applies the busy rule and
// calls one operation of the device manager, converting physical units to
// register codes on the way.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>

#include "PlrnApiContext.h"
#include "PlrnHelpers.h"
#include "PlrnLog.h"
#include "PlrnModels.h"
#include "PlrnText.h"
#include "exports/PlrnExportChecks.h"
#include "exports/PlrnExportFrame.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"

using namespace plrn;

namespace {

// The device index limit: integer arguments are compared unsigned, so a
// negative index fails too.
bool BadDev(std::uint32_t dev) { return dev > 7u; }

CPlrnDeviceManager* Devices() { return CPlrnDeviceManager::GetInstance(); }

bool Busy() { return TaskBusy(); }

// The model traits of the instrument in the slot as identified at discovery;
// no exchange.
const ModelTraits& Model(CPlrnDeviceManager* m, std::uint32_t dev) {
    // An index beyond 7 looks up the traits of type code 0 and never calls the manager.
    return ModelOf(BadDev(dev) ? 0 : m->CachedDeviceType(static_cast<std::int32_t>(dev)));
}

// Per device index, the unrecognised type code GetDevType last logged.
constexpr std::int64_t kNoTypeLogged = INT64_MIN;  // outside the int32 codes
// The index is masked to 0..7, so any value lands in one of the eight slots; GetDevType passes
// only checked indexes.
std::atomic<std::int64_t>& UnknownTypeLogged(std::uint32_t dev) {
    static std::atomic<std::int64_t> logged[8] = {kNoTypeLogged, kNoTypeLogged, kNoTypeLogged, kNoTypeLogged,
                                                  kNoTypeLogged, kNoTypeLogged, kNoTypeLogged, kNoTypeLogged};
    return logged[dev & 7u];
}

// 12-bit threshold code of a millivolt value (-2000 .. 3000).
std::int32_t ThresholdCode(int mV) {
    // The magnitude is scaled and rounded. Example: 2000 mV gives 819.2, so code 819; -100 mV
    // gives magnitude 41.
    const float product = static_cast<float>(mV < 0 ? -static_cast<long>(mV) : mV) * 0.4096f;
    const long code = std::lround(product);  // halves away from zero
    // A negative value is stored as 4096 minus its magnitude, since (2048 − code) | 0x800 equals
    // that for codes 1..2048. For example, -100 mV gives 4055 and -2000 mV gives 3277. A negative
    // value that rounds to 0 (such as -1 mV) stays code 0.
    if (mV < 0 && code != 0) return static_cast<std::int32_t>((2048 - code) | 0x800);
    return static_cast<std::int32_t>(code);
}

int ThresholdMv(std::int32_t code) {
    // Bit 11 marks a negative code. 4055 gives 41 / -0.4096 = -100.1, truncated to -100; 819 gives
    // 1999.5, truncated to 1999.
    if (code & 0x800) return static_cast<int>((4096 - code) / -0.4096);
    return static_cast<int>(code / 0.4096);
}

// Both bounds are inclusive; they are 819 and 1229 in code magnitude.
bool ThresholdInRange(int mV) { return mV >= -2000 && mV <= 3000; }
bool DelayInRange(float ns) { return ns >= -1000.0f && ns <= 1000.0f; }  // false for NaN

// The millivolts last set for each threshold, with the code they gave. The
// instrument holds steps of 1/0.4096 mV, so a code read back divides to a
// neighbour of the value set (2000 mV is code 819, which reads back as
// 1999); a threshold whose code is still the one a setting of this library
// gave reads back as the value that was set. Any other code (set before, or
// by another program) is converted.
class ThresholdBook {
public:
    // There is one start entry per device and board, and one stop entry per device, board and
    // channel index 0..16.
    static constexpr std::uint32_t kChannels = 17;  // channel indices 0 to 16

    // Indexes outside the book are dropped without a record, because the entry lookup answers
    // null.
    void RememberStart(std::uint32_t dev, std::uint32_t board, std::int32_t code, int mV) {
        if (Entry* e = StartEntry(dev, board)) e->store(Pack(code, mV));
    }
    void RememberStop(std::uint32_t dev, std::uint32_t board, std::uint32_t ch, std::int32_t code, int mV) {
        if (Entry* e = StopEntry(dev, board, ch)) e->store(Pack(code, mV));
    }
    // The remembered millivolts are answered only while the device still holds the code they were
    // set with.
    int Start(std::uint32_t dev, std::uint32_t board, std::int32_t code) {
        return Recall(StartEntry(dev, board), code);
    }
    int Stop(std::uint32_t dev, std::uint32_t board, std::uint32_t ch, std::int32_t code) {
        return Recall(StopEntry(dev, board, ch), code);
    }

private:
    using Entry = std::atomic<std::uint64_t>;
    // Bit 63: set; bits 32 to 62: the code; bits 0 to 31: the millivolts.
    static std::uint64_t Pack(std::int32_t code, int mV) {
        // The code keeps its low 31 bits, and the millivolts keep their 32-bit pattern. -100 is
        // stored as 0xFFFFFF9C and comes back as -100 through the casts in Recall.
        return (1ULL << 63) |
               (static_cast<std::uint64_t>(static_cast<std::uint32_t>(code) & 0x7FFFFFFFu) << 32) |
               static_cast<std::uint32_t>(mV);
    }
    static int Recall(const Entry* e, std::int32_t code) {
        // A missing entry reads as 0, so bit 63 is clear and the code is converted.
        const std::uint64_t v = e != nullptr ? e->load() : 0;
        const auto heldCode = static_cast<std::int32_t>((v >> 32) & 0x7FFFFFFFu);
        // A matching code proves nothing was set since; any other code falls through to the
        // arithmetic conversion.
        if ((v >> 63) != 0 && heldCode == code)
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return ThresholdMv(code);
    }
    Entry* StartEntry(std::uint32_t dev, std::uint32_t board) {
        return dev < 8u && board < 8u ? &m_start[dev][board] : nullptr;
    }
    Entry* StopEntry(std::uint32_t dev, std::uint32_t board, std::uint32_t ch) {
        return dev < 8u && board < 8u && ch < kChannels ? &m_stop[dev][board * kChannels + ch] : nullptr;
    }

    // Zero-initialised, so an entry with bit 63 clear means no setting was made through this
    // library.
    Entry m_start[8][8] = {};
    Entry m_stop[8][8 * kChannels] = {};
};

// One book for the whole process, built on first use and shared by every export thread; entries
// are atomics, so readers and writers need no lock.
ThresholdBook& Thresholds() {
    static ThresholdBook book;
    return book;
}

// Delay code: bit 31 the sign, bits 8..30 the remainder in ps, bits 0..7 the
// whole steps of `stepPs`.
std::int32_t DelayCode(float ns, std::uint32_t stepPs) {
    // Fractions of a ps are cut off. Example with a 100 ps step: 1.25 ns is 1250 ps, 12 steps and
    // a 50 ps rest, so the code is (50 << 8) | 12 = 12812.
    const bool negative = ns < 0.0f;
    const auto ps = static_cast<std::uint32_t>(std::fabs(static_cast<double>(ns)) * 1000.0);
    const std::uint32_t steps = ps / stepPs;
    const std::uint32_t rest = ps - steps * stepPs;
    // Only the low 8 bits of the step count and 23 bits of the rest are kept.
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
    // Set only by a successful discovery and cleared by a failed one, so the first call, or any
    // call after a failure, discovers again.
    static std::atomic<bool> s_discovered{false};
    // Once the library's shutdown has begun, at once: not even the export
    // gate is waited at (the context lives until the library is unloaded).
    if (CPlrnApiContext* ctx = CPlrnApiContext::GetInstance(); ctx == nullptr || ctx->m_bShutDown.load())
        return PLRN_E_INIT;
    return PLRN_GUARD(PLRN_E_INIT, {
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        // An instrument that stopped answering, or one whose place another
        // instrument took (over Ethernet, where the serial number answered
        // there says it), is looked for again (not during a run: a run of
        // the others goes on).
        if (s_discovered.load() && !Busy()) m->CheckEthernetIdentities();
        const bool lookAgain = s_discovered.load() && !Busy() && m->HasFailedInstrument();
        if (!s_discovered.load() || lookAgain) {
            // The discovery writes "InitDev line 44: " and what it met, when
            // that differs from what the one before met.
            if (lookAgain) WriteLog("InitDev: an instrument stopped answering; looking again");
            // After a failed discovery the flag is cleared, so the next InitDev retries the whole
            // discovery instead of only checking readiness.
            if (!m->InitDev()) {
                s_discovered.store(false);
                return PLRN_E_INIT;
            }
            s_discovered.store(true);
        }
        // While a run streams the instrument is not asked again.
        if (Busy()) return m->LastReady() ? PLRN_OK : PLRN_E_NOT_READY;
        return m->IsDeviceReady() ? PLRN_OK : PLRN_E_NOT_READY;
    });
}

// A failed instrument reports mode 0 with a not-ready status; a missing manager reports mode 0
// with PLRN_OK.
int GetConnectionMode(int dev, int* mode) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (mode == nullptr) return PLRN_E_NULL_OUTPUT;
        if (InstrumentFailed(static_cast<std::uint32_t>(dev))) {
            *mode = 0;
            return PLRN_E_NOT_READY;
        }
        CPlrnDeviceManager* m = Devices();
        *mode = m ? m->GetConnectionMode(dev) : 0;
        return PLRN_OK;
    });
}

char* GetFPGAVersion(unsigned int dev, unsigned int board) {
    return GuardedCall<char*>(__func__, nullptr, [&]() -> char* {
        CPlrnDeviceManager* m = Devices();
        std::string text;
        // Any failed check leaves the text empty, yet a library text is still allocated and
        // returned.
        if (m != nullptr && !BadDev(dev) && board <= 7u && AbsentBoardStatus(dev, board) == PLRN_OK)
            text = m->GetFPGAVersion(static_cast<std::int32_t>(dev), static_cast<std::int32_t>(board));
        return ShortText(text);
    });
}

bool DevConnected(unsigned int dev) {
    return GuardedCall<bool>(__func__, false, [&]() -> bool {
        CPlrnDeviceManager* m = Devices();
        // A missing manager answers false before the drain or the index test.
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
        if (m == nullptr || AbsentBoardStatus(dev, static_cast<std::uint32_t>(board)) != PLRN_OK)
            return false;
        const auto idx = static_cast<std::int32_t>(dev);
        // During a run the cached state is answered, so the instrument is not asked while it
        // streams.
        return Busy() ? m->GetBoardConnCached(idx, board) : m->GetBoardConn(idx, board);
    });
}

// Checks run in this order: output place, index, manager, failed instrument. Each failure answers
// its own status before any exchange.
int GetDevType(unsigned int dev, unsigned int* type) {
    return PLRN_GUARD(PLRN_E_INIT, {
        if (type == nullptr) {
            WriteLog("111111: GetDevType given no place for the type");
            return PLRN_E_NULL_OUTPUT;
        }
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        CPlrnDeviceManager* m = Devices();
        if (m == nullptr) return PLRN_E_INIT;
        const auto idx = static_cast<std::int32_t>(dev);
        if (m->IsInstrumentFailed(idx)) {
            *type = 0;
            return PLRN_E_NOT_READY;
        }
        const std::int32_t code = Busy() ? m->CachedDeviceType(idx) : m->DeviceType(idx);
        if (code == 0 && m->IsInstrumentFailed(idx)) {
            // Another instrument answered in its place: this one has gone.
            *type = 0;
            return PLRN_E_NOT_READY;
        }
        *type = static_cast<unsigned int>(code);
        // Logged once per unrecognised answer in a row: the program asks
        // every 700 ms while an instrument is away.
        std::atomic<std::int64_t>& logged = UnknownTypeLogged(dev);
        if (IsKnownModelType(code)) {
            logged.store(kNoTypeLogged);
            return PLRN_OK;
        }
        if (logged.exchange(code) != code) {
            if (code == 0) {
                WriteLogF("222222: no instrument answers at device %u", dev);
            } else {
                WriteLogF("222222: device %u answers type code 0x%X, not a model of this library", dev,
                          static_cast<unsigned>(code));
            }
        }
        return PLRN_E_DEVICE_INDEX;
    });
}

// The index goes to the manager unchecked. Without a manager the text is "0".
char* GetSerialNumber(int dev) {
    return GuardedCall<char*>(__func__, nullptr, [&]() -> char* {
        CPlrnDeviceManager* m = Devices();
        const std::uint32_t serial = m ? m->GetSerialNumber(dev) : 0;
        return ShortText(std::to_string(serial));
    });
}

char* GetPartNumber(unsigned int dev) {
    return GuardedCall<char*>(__func__, nullptr, [&]() -> char* {
        // An out-of-range index answers null, not text.
        if (BadDev(dev)) return nullptr;
        CPlrnDeviceManager* m = Devices();
        const std::uint32_t part = m ? m->GetPartNumber(static_cast<std::int32_t>(dev)) : 0;
        return ShortText(std::to_string(part));
    });
}

int GetSyncStatus(unsigned int dev, int board) {
    return PLRN_GUARD(0, {
        if (BadDev(dev)) return PLRN_E_DEVICE_INDEX;
        if (InstrumentFailed(dev)) return PLRN_E_NOT_READY;
        if (int s = AbsentBoardStatus(dev, static_cast<std::uint32_t>(board))) return s;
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
        ExportCall c(dev, board, ch);
        if (int s = c.Check({kDevice, kInputIndex})) return s;
        if (InstrumentFailed(dev)) return PLRN_E_NOT_READY;
        c.m = Devices();
        if (c.m == nullptr) return 0;
        if (int s = c.Check({kInput})) return s;
        (void)c.m->GetSyncStatus(c.Dev(), c.Board());
        return c.m->GetSignalStatus(c.Dev(), c.Board(), c.Channel());
    });
}

int GetSignalStatus(unsigned int dev, unsigned int board, unsigned int ch, int* sync, int* stop) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(dev, board, ch);
        c.output = sync != nullptr && stop != nullptr;
        if (int s = c.Check({kOutput, kDevice, kInputIndex, kManager, kInput})) return s;
        *sync = c.m->GetSyncStatus(c.Dev(), c.Board());
        *stop = c.m->GetSignalStatus(c.Dev(), c.Board(), c.Channel());
        return PLRN_OK;
    });
}

// =============================================================================
// Input stages

int SetStartThreshold(unsigned int dev, unsigned int board, int mV) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(dev, board);
        c.inRange = ThresholdInRange(mV);
        if (int s = c.Check({kDevice, kManager, kNotVN3820, kBoardIndex, kRange, kBoard, kIdle})) return s;
        const std::int32_t code = ThresholdCode(mV);
        if (!c.m->SetStartThreshold(c.Dev(), c.Board(), code)) return PLRN_E_DEVICE_BUSY;
        Thresholds().RememberStart(dev, board, code, mV);
        return PLRN_OK;
    });
}

int SetStopThreshold(unsigned int dev, unsigned int board, unsigned int ch, int mV) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(dev, board, ch);
        c.inRange = ThresholdInRange(mV);
        if (int s =
                c.Check({kDevice, kManager, kNotVN3820, kBoardIndex, kChannelIndex, kRange, kChannel, kIdle}))
            return s;
        const std::int32_t code = ThresholdCode(mV);
        if (!c.m->SetStopThreshold(c.Dev(), c.Board(), c.Channel(), code)) return PLRN_E_DEVICE_BUSY;
        Thresholds().RememberStop(dev, board, ch, code, mV);
        return PLRN_OK;
    });
}

int SetStartDelay(unsigned int dev, unsigned int board, float ns) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(dev, board);
        c.inRange = DelayInRange(ns);
        if (int s = c.Check({kRange, kDevice, kBoardIndex, kManager, kBoard, kIdle})) return s;
        const std::int32_t code = DelayCode(ns, Model(c.m, dev).startDelayStepPs);
        return Outcome(c.m->SetStartDelay(c.Dev(), c.Board(), code), PLRN_E_DEVICE_BUSY);
    });
}

int SetStopDelay(unsigned int dev, unsigned int board, unsigned int ch, float ns) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(dev, board, ch);
        c.inRange = DelayInRange(ns);
        if (int s = c.Check({kRange, kDevice, kBoardIndex, kChannelIndex, kManager, kChannel, kIdle}))
            return s;
        const std::int32_t code = DelayCode(ns, Model(c.m, dev).stopDelayStepPs);
        return Outcome(c.m->SetStopDelay(c.Dev(), c.Board(), c.Channel(), code), PLRN_E_DEVICE_BUSY);
    });
}

int GetStopDelay(unsigned int dev, unsigned int board, unsigned int ch, float* ns) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(dev, board, ch);
        c.output = ns != nullptr;
        if (int s = c.Check({kOutput, kDevice, kBoardIndex, kChannelIndex, kManager, kChannel})) return s;
        const std::int32_t code = Busy() ? 0 : c.m->GetStopDelay(c.Dev(), c.Board(), c.Channel());
        *ns = StopDelayNs(code, Model(c.m, dev).stopDelayStepPs);
        return PLRN_OK;
    });
}

int GetStartStopThreshold(int dev, int board, int ch, int* startMv, int* stopMv) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        ExportCall c(static_cast<std::uint32_t>(dev), static_cast<std::uint32_t>(board),
                     static_cast<std::uint32_t>(ch));
        c.output = startMv != nullptr && stopMv != nullptr;
        c.busy = PLRN_E_TASK_BUSY;
        if (int s = c.Check({kOutput, kApi})) return s;
        // The geometry is checked only for a device index in range.
        if (!BadDev(c.dev))
            if (int s = c.Check({kChannel})) return s;
        if (int s = c.Check({kLock, kIdle})) return s;
        std::int32_t start = 0;
        std::int32_t stop = 0;
        if (!c.m->GetStartStopThreshold(dev, board, ch, &start, &stop)) return PLRN_E_TASK_BUSY;
        const auto d = static_cast<std::uint32_t>(dev);
        const auto b = static_cast<std::uint32_t>(board);
        *startMv = Thresholds().Start(d, b, start);
        *stopMv = Thresholds().Stop(d, b, static_cast<std::uint32_t>(ch), stop);
        return PLRN_OK;
    });
}

int SetStartImpedence(unsigned int dev, unsigned int z) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(dev);
        c.inRange = z <= 1u;
        if (int s = c.Check({kDevice, kRange, kManager, kNotVN3820, kIdle})) return s;
        return Outcome(c.m->SetStartImpedence(c.Dev(), static_cast<std::int32_t>(z)), PLRN_E_DEVICE_BUSY);
    });
}

int GetStartImpedence(unsigned int dev, int board, int* z) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(dev, static_cast<std::uint32_t>(board));
        c.output = z != nullptr;
        if (int s = c.Check({kOutput, kDevice, kManager, kNotVN3820, kBoard})) return s;
        *z = Busy() ? 0 : c.m->GetStartImpedence(c.Dev(), board);
        return PLRN_OK;
    });
}

int SetStopImpedence(unsigned int dev, unsigned int board, unsigned int ch, unsigned int z) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(dev, board, ch);
        c.inRange = z <= 1u;
        if (int s =
                c.Check({kDevice, kBoardIndex, kChannelIndex, kRange, kManager, kNotVN3820, kChannel, kIdle}))
            return s;
        return Outcome(c.m->SetStopImpedence(c.Dev(), c.Board(), c.Channel(), static_cast<std::int32_t>(z)),
                       PLRN_E_DEVICE_BUSY);
    });
}

int GetStopImpedence(unsigned int dev, int board, int ch, int* z) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(dev, static_cast<std::uint32_t>(board), static_cast<std::uint32_t>(ch));
        c.output = z != nullptr;
        if (int s = c.Check({kOutput, kDevice, kManager, kNotVN3820, kChannel})) return s;
        *z = Busy() ? 0 : c.m->GetStopImpedence(c.Dev(), board, ch);
        return PLRN_OK;
    });
}

int SetStartEdge(unsigned int dev, unsigned int edge) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(dev);
        c.inRange = edge <= 1u;
        if (int s = c.Check({kDevice, kManager, kNotVN3820, kRange, kIdle})) return s;
        return Outcome(c.m->SetStartEdge(c.Dev(), static_cast<std::int32_t>(edge)), PLRN_E_DEVICE_BUSY);
    });
}

int GetStartEdge(unsigned int dev, int board, int* edge) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(dev, static_cast<std::uint32_t>(board));
        c.output = edge != nullptr;
        if (int s = c.Check({kOutput, kDevice, kManager, kNotVN3820, kBoard})) return s;
        *edge = Busy() ? 0 : c.m->GetStartEdge(c.Dev(), board);
        return PLRN_OK;
    });
}

int SetStopEdge(unsigned int dev, unsigned int board, unsigned int ch, unsigned int edge) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(dev, board, ch);
        c.inRange = edge <= 1u;
        if (int s =
                c.Check({kDevice, kBoardIndex, kChannelIndex, kManager, kNotVN3820, kRange, kChannel, kIdle}))
            return s;
        return Outcome(c.m->SetStopEdge(c.Dev(), c.Board(), c.Channel(), static_cast<std::int32_t>(edge)),
                       PLRN_E_DEVICE_BUSY);
    });
}

int GetStopEdge(unsigned int dev, int board, int ch, int* edge) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(dev, static_cast<std::uint32_t>(board), static_cast<std::uint32_t>(ch));
        c.output = edge != nullptr;
        if (int s = c.Check({kOutput, kDevice, kManager, kNotVN3820, kChannel})) return s;
        *edge = Busy() ? 0 : c.m->GetStopEdge(c.Dev(), board, ch);
        return PLRN_OK;
    });
}

int SetStartFreqDiv(unsigned int dev, unsigned int div) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(dev);
        c.inRange = div == 1u || div == 2u || div == 4u || div == 8u;
        if (int s = c.Check({kDevice, kRange, kManager, kIdle})) return s;
        return Outcome(c.m->SetStartFreqDiv(c.Dev(), static_cast<std::int32_t>(div)), PLRN_E_DEVICE_BUSY);
    });
}

int GetStartFreqDiv(unsigned int dev, int board, int* div) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(dev, static_cast<std::uint32_t>(board));
        c.output = div != nullptr;
        if (int s = c.Check({kOutput, kDevice, kManager, kBoard})) return s;
        std::int32_t v = -1;
        if (Busy() || !c.m->GetStartFreqDiv(c.Dev(), board, &v)) v = -1;
        *div = v;
        return PLRN_OK;
    });
}

// =============================================================================
// Gate and timing

int SetGateHLWidth(unsigned int dev, int ns) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(dev);
        if (int s = c.Check({kDevice, kManager, kIdle})) return s;
        return Outcome(c.m->SetGateHLWidth(c.Dev(), ns / Model(c.m, dev).gateUnitNs), PLRN_E_DEVICE_BUSY);
    });
}

int GetGateHLWidth(unsigned int dev, int* value) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(dev);
        c.output = value != nullptr;
        if (int s = c.Check({kOutput, kDevice, kManager})) return s;
        *value = Busy() ? 0 : c.m->GetGateHLWidth(c.Dev());
        return PLRN_OK;
    });
}

int SetGateDelay(unsigned int dev, int ns) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(dev);
        if (int s = c.Check({kDevice, kManager, kIdle})) return s;
        return Outcome(c.m->SetGateDelay(c.Dev(), ns / Model(c.m, dev).gateUnitNs), PLRN_E_DEVICE_BUSY);
    });
}

int GetGateDelay(unsigned int dev, int* value) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(dev);
        c.output = value != nullptr;
        if (int s = c.Check({kOutput, kDevice, kManager})) return s;
        // While a run streams: the value last read or written.
        *value = Busy() ? c.m->GetGateDelayCached(c.Dev()) : c.m->GetGateDelay(c.Dev());
        return PLRN_OK;
    });
}

int SetGateControl(unsigned int dev, unsigned int mode) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(dev);
        c.inRange = mode <= 2u;
        if (int s = c.Check({kDevice, kRange, kManager, kIdle})) return s;
        return Outcome(c.m->SetGateControl(c.Dev(), static_cast<std::int32_t>(mode)), PLRN_E_DEVICE_BUSY);
    });
}

int GetGateControl(unsigned int dev, int* mode) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(dev);
        c.output = mode != nullptr;
        if (int s = c.Check({kOutput, kDevice, kManager})) return s;
        *mode = Busy() ? c.m->GetGateControlCached(c.Dev()) : c.m->GetGateControl(c.Dev());
        return PLRN_OK;
    });
}

int SetTimeWindowRes(int dev, int code) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        ExportCall c(static_cast<std::uint32_t>(dev));
        c.inRange = code >= 0 && code <= 25;
        if (int s = c.Check({kDevice, kRange, kApi, kLock, kIdle})) return s;
        return Outcome(c.m->SetTimeWindowRes(dev, code), PLRN_E_DEVICE_BUSY);
    });
}

int GetTimeWindowRes(int dev, int board, int* code) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(static_cast<std::uint32_t>(dev), static_cast<std::uint32_t>(board));
        c.output = code != nullptr;
        if (int s = c.Check({kOutput, kDevice, kApi, kBoard, kLock})) return s;
        *code = Busy() ? 0 : c.m->GetTimeWindowRes(dev, board);
        return PLRN_OK;
    });
}

int SetBlockedWindow(unsigned int dev, float ns) {
    return PLRN_GUARD(PLRN_E_RANGE, {
        ExportCall c(dev);
        c.inRange = ns >= 0.0f && ns <= 1024.0f;  // false for NaN
        c.busy = PLRN_E_RANGE;
        if (int s = c.Check({kDevice, kRange, kManager})) return s;
        // In units of the board 0 window resolution.
        const std::uint32_t factor = LookupResolutionPs(c.m->GetBaseTimeWindowRes(c.Dev()));
        c.inRange = factor != 0xFFFFFFFFu;
        if (int s = c.Check({kRange, kIdle})) return s;
        double v = static_cast<double>(ns) * 1000.0 / static_cast<double>(factor);
        if (v > static_cast<double>(0xFFFFF)) v = static_cast<double>(0xFFFFF);
        return Outcome(c.m->SetBlockedWindow(c.Dev(), static_cast<std::int32_t>(v)), PLRN_E_RANGE);
    });
}

int SetT1T3WindowBack(int dev, int board, int value) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        ExportCall c(static_cast<std::uint32_t>(dev));
        c.inRange = static_cast<std::uint32_t>(value) <= 0x3FFFFu;
        c.busy = PLRN_E_TASK_BUSY;
        if (int s = c.Check({kDevice, kRange})) return s;
        if (int s = AbsentBoardStatus(c.dev, static_cast<std::uint32_t>(board))) return s;
        if (int s = c.Check({kApi, kLock, kIdle})) return s;
        return Outcome(c.m->SetT1T3WindowBack(dev, board, static_cast<std::uint32_t>(value) / 4u),
                       PLRN_E_TASK_BUSY);
    });
}

// The board argument is ignored, and the device-wide value is read.
int GetT1T3WindowBack(int dev, int unused, int* value) {
    (void)unused;
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(static_cast<std::uint32_t>(dev));
        c.output = value != nullptr;
        if (int s = c.Check({kOutput, kDevice, kApi, kLock})) return s;
        *value = Busy() ? 0 : static_cast<int>(c.m->GetT1T3WindowBack(dev));
        return PLRN_OK;
    });
}

namespace {
// SetPulseCycle and SetITTRInterval: one register per board.
int SetPulseCycleBody(unsigned int dev, unsigned int board, bool inRange, std::int32_t value) {
    // Both exports write the same per-board register and share these checks.
    ExportCall c(dev, board);
    c.inRange = inRange;
    if (int s = c.Check({kDevice, kBoardIndex, kRange, kManager, kBoard, kIdle})) return s;
    return Outcome(c.m->SetPulseCycle(c.Dev(), c.Board(), value), PLRN_E_DEVICE_BUSY);
}
}  // namespace

int SetPulseCycle(unsigned int dev, unsigned int board, unsigned int us) {
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, {
        return SetPulseCycleBody(dev, board, us >= 100u && us <= 1024u,
                                 static_cast<std::int32_t>(us * 1000u));
    });
}

int SetITTRInterval(unsigned int dev, unsigned int board, int value) {
    // Any non-zero raw value passes and is written unscaled.
    return PLRN_GUARD(PLRN_E_DEVICE_BUSY, { return SetPulseCycleBody(dev, board, value != 0, value); });
}

namespace {
int SetBinSizeBody(unsigned int dev, unsigned int bins) {
    CPlrnDeviceManager* m = Devices();
    if (m == nullptr) return PLRN_E_INIT;
    if (InstrumentFailed(dev)) return PLRN_E_NOT_READY;
    // Only the VN48 family has a T1 bin size; other models succeed at once.
    if (Model(m, dev).family != ModelFamily::VN48) return PLRN_OK;
    ExportCall c(dev);
    c.inRange = bins >= 1u && bins <= 0x100000u;
    c.busy = PLRN_E_TASK_BUSY;
    if (int s = c.Check({kRange, kApi, kLock, kIdle})) return s;
    return Outcome(c.m->SetT1BinSize(c.Dev(), bins), PLRN_E_TASK_BUSY);
}
}  // namespace

int SetBinSize(unsigned int dev, unsigned int bins) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, { return SetBinSizeBody(dev, bins); });
}

// Identical to SetBinSize: both write the T1 bin size.
int SetG2BinSize(unsigned int dev, unsigned int bins) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, { return SetBinSizeBody(dev, bins); });
}

int GetTttrDataOverflow(int dev, int board, int* value) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(static_cast<std::uint32_t>(dev), static_cast<std::uint32_t>(board));
        c.output = value != nullptr;
        if (int s = c.Check({kOutput, kDevice, kApi, kBoard, kLock})) return s;
        *value = Busy() ? 0 : c.m->GetTttrDataOverflow(dev, board);
        return PLRN_OK;
    });
}

int GetIttrDataOverflow(unsigned int dev, unsigned int board, int* value) {
    return PLRN_GUARD(PLRN_E_INIT, {
        ExportCall c(dev, board);
        c.output = value != nullptr;
        if (int s = c.Check({kOutput, kDevice, kApi, kBoard, kLock})) return s;
        std::int32_t v = 0;
        if (Busy() || !c.m->GetIttrDataOverflow(c.Dev(), c.Board(), &v)) v = 0;
        *value = v;
        return PLRN_OK;
    });
}

int StartChannelMapping(int dev, int board, int flag) {
    return PLRN_GUARD(PLRN_E_TASK_BUSY, {
        ExportCall c(static_cast<std::uint32_t>(dev), static_cast<std::uint32_t>(board));
        c.inRange = (flag & 0xFF) <= 1;
        c.busy = PLRN_E_TASK_BUSY;
        if (int s = c.Check({kDevice, kRange, kApi, kBoard, kLock, kIdle})) return s;
        return Outcome(c.m->StartChannelMapping(dev, board, flag), PLRN_E_TASK_BUSY);
    });
}

int SaveConfigParam(int dev, int board, int value) {
    return PLRN_GUARD(PLRN_OK, {
        ExportCall c(static_cast<std::uint32_t>(dev), static_cast<std::uint32_t>(board));
        if (int s = c.Check({kDevice})) return s;
        if (int s = AbsentBoardStatus(c.dev, c.board)) return s;
        if (int s = c.Check({kApi, kLock})) return s;
        if (!Busy()) (void)c.m->SaveConfigParam(dev, board, static_cast<std::uint32_t>(value));
        return PLRN_OK;
    });
}
