/*
 * Emulates one instrument: it parses model text into a configuration, takes host requests either
 * as a byte stream or one per datagram, answers register reads from model data, live rates and
 * stored writes, and turns stream and T1 commands into stream state and queued frame requests.
 * State reached by the faces is guarded by m_Mutex; PopReply, NextReplyDue and PopT1Frame hand
 * results back. The activity callback and the T1 sinks are copied under the lock and called after
 * it is released. Fault rules of the configuration act on requests, replies, stream starts and T1
 * rounds through one FaultState.
 */
#include "SimInstrument.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "SimBytes.h"

namespace plrn::sim {

namespace {

// An optional 0x prefix, then one to eight hex digits and nothing else.
bool ParseHex(std::string_view text, std::uint32_t* out) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() > 8) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, 16);
    return ec == std::errc() && p == text.data() + text.size();
}
// Decimal only; overflow past 32 bits or any trailing character fails.
bool ParseDec(std::string_view text, std::uint32_t* out) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, 10);
    return ec == std::errc() && p == text.data() + text.size();
}

// One SplitMix64 mixing step, used to derive each stream's seed.
std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Bytes as uppercase two-digit hex separated by spaces, e.g. {0xEB, 0x90} becomes "EB 90".
std::string HexLine(const std::uint8_t* data, std::size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s.push_back(' ');
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

}  // namespace

bool ParseInstrumentText(std::string_view modelText, const InstrumentConfig& base, InstrumentConfig* out,
                         std::string* error) {
    // Starts from base, so every option not given keeps the host's default.
    InstrumentConfig cfg = base;
    std::size_t comma = modelText.find(',');
    std::string_view name = modelText.substr(0, comma);
    if (!ParseModelName(name, &cfg.model)) {
        *error = "unknown model '" + std::string(name) + "' (" + ModelNames(", ") + ")";
        return false;
    }
    const ModelInfo& info = InfoOf(cfg.model);
    // Default serial from the model's type code: a type code of 0x12 gives 0x12001; serial=
    // overrides it.
    cfg.serial = (info.typeCode << 12) | 0x001;
    while (comma != std::string_view::npos) {
        modelText.remove_prefix(comma + 1);
        comma = modelText.find(',');
        std::string_view item = modelText.substr(0, comma);
        std::size_t eq = item.find('=');
        std::string_view key = item.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        // An item without '=' skips the key checks and fails below as a bad option.
        bool ok = eq != std::string_view::npos;
        if (!ok) {
        } else if (key == "serial") {
            ok = ParseHex(value, &cfg.serial);
        } else if (key == "part") {
            ok = ParseHex(value, &cfg.partNumber);
        } else if (key == "fw") {
            ok = ParseHex(value, &cfg.firmwareWord);
        } else if (key == "res") {
            std::uint32_t code = 0;
            ok = ParseDec(value, &code);
            // A code that parses but does not belong to the model gets its own message; one that
            // fails to parse reaches the generic message.
            if (ok && !IsWindowCodeOf(info, code)) {
                *error = "res=" + std::string(value) + " is not a resolution code of " + info.name + " (" +
                         std::to_string(info.firstWindowCode) + " to " + std::to_string(kLastWindowCode) +
                         ")";
                return false;
            }
            cfg.windowCode = code;
        } else if (key == "ready") {
            ok = ParseDec(value, &cfg.readyFlag);
        } else if (key == "boards") {
            std::uint32_t mask = 0;
            // Either a hex mask up to 0xFF, or board numbers joined by '+', each below the model's
            // board count: "0+2" gives mask 5. An empty piece, as in "0+", fails.
            if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
                ok = ParseHex(value, &mask) && mask <= 0xFF;
            } else {
                ok = !value.empty();
                std::size_t pos = 0;
                while (ok && pos <= value.size()) {
                    std::size_t plus = value.find('+', pos);
                    std::string_view b =
                        value.substr(pos, plus == std::string_view::npos ? value.npos : plus - pos);
                    std::uint32_t n = 0;
                    ok = ParseDec(b, &n) && n < static_cast<std::uint32_t>(info.boards);
                    if (ok) mask |= 1u << n;
                    if (plus == std::string_view::npos) break;
                    pos = plus + 1;
                }
            }
            if (ok) cfg.presentBoards = static_cast<std::uint8_t>(mask);
            // A mask with no board is refused.
            if (ok && mask == 0) ok = false;
        } else {
            *error = "unknown model option '" + std::string(key) + "'";
            return false;
        }
        if (!ok) {
            *error = "bad model option '" + std::string(item) + "'";
            return false;
        }
    }
    *out = cfg;
    return true;
}

SimInstrument::SimInstrument(InstrumentConfig config)
    : m_Config(std::move(config)), m_Physics(m_Config.physics), m_T1(Info(), m_Config.seed) {
    const ModelInfo& info = Info();
    // Example: 3 boards give all = 0b111; a configured mask is cut to these bits, and zero means
    // every board.
    std::uint8_t all = static_cast<std::uint8_t>((1u << info.boards) - 1);
    m_PresentMask = m_Config.presentBoards ? (m_Config.presentBoards & all) : all;
    // Counters sized to the plan and draws seeded from the instrument seed, so one seed repeats
    // the same faults.
    m_FaultState.Reset(m_Config.faults);
    m_FaultState.Seed(m_Config.seed);
    // Without res= the model's first window code is used; later reads of *m_Config.windowCode rely
    // on this.
    if (!m_Config.windowCode) m_Config.windowCode = info.firstWindowCode;
    // Register values each board reads back before any write.
    for (int b = 0; b < info.boards; ++b) {
        m_Regs[WireWord(reg::kTimeWindowRes, b)] = *m_Config.windowCode;
        m_Regs[WireWord(reg::kT1Interval, b)] = 100;
        m_Regs[WireWord(reg::kT1StartParam, b)] = 1000;
    }
    if (info.packageStream) m_Regs[WireWord(reg::kT1BinSize)] = 0x10000;
    m_Regs[WireWord(reg::kDataInterface)] = 0;
}

SimInstrument::~SimInstrument() = default;

void SimInstrument::SetRequestLog(std::function<void(const std::string&)> fn) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Log = std::move(fn);
}
void SimInstrument::SetFaceName(std::string name) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Face = std::move(name);
}
void SimInstrument::SetStreamSink(std::function<void(const std::uint8_t*, std::size_t)> fn) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_StreamSink = std::move(fn);
}
void SimInstrument::SetUnitTruthSink(std::function<void(std::span<const TruthEvent>)> fn) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_TruthSink = std::move(fn);
}
void SimInstrument::SetTruthSink(std::function<void(const TruthEvent&)> fn) {
    // A null function clears the sink.
    if (!fn) {
        SetUnitTruthSink(nullptr);
        return;
    }
    // Wraps the per-event function so each event of a unit is passed on in order.
    SetUnitTruthSink([fn = std::move(fn)](std::span<const TruthEvent> unit) {
        for (const TruthEvent& e : unit) fn(e);
    });
}
void SimInstrument::SetT1TruthSink(std::function<void(const T1Truth&)> fn) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_T1TruthSink = std::move(fn);
}
void SimInstrument::SetClock(std::function<Clock::time_point()> now) {
    // Takes m_StreamMutex before m_Mutex, so the clock is not replaced while work under either
    // lock runs.
    std::lock_guard<std::mutex> streamLock(m_StreamMutex);
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clock = std::move(now);
}
void SimInstrument::SetActivityCallback(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Activity = std::move(fn);
}

void SimInstrument::Notify() {
    // Copied under the lock and called after it, so the callback may call back into this
    // instrument without blocking on m_Mutex.
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        fn = m_Activity;
    }
    if (fn) fn();
}

bool SimInstrument::BoardPresent(int board) const {
    // Board numbers outside 0 to 7, such as from a byte below 0x90, count as missing.
    return board >= 0 && board < 8 && (m_PresentMask >> board) & 1;
}

void SimInstrument::HandleHostBytes(const std::uint8_t* data, std::size_t length) {
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Bytes may arrive split anywhere; an incomplete tail stays in m_HostPartial for the next
        // call.
        m_HostPartial.insert(m_HostPartial.end(), data, data + length);
        std::size_t pos = 0;
        while (m_HostPartial.size() - pos >= 4) {
            // The length comes from byte 2: a write takes 8 bytes, anything else 4. Example: 6
            // bytes of a read handle one 4-byte request and keep 2 bytes.
            std::size_t need = m_HostPartial[pos + 2] == kClassWrite ? 8 : 4;
            if (m_HostPartial.size() - pos < need) break;
            HandleOneLocked(m_HostPartial.data() + pos, need, &notify);
            pos += need;
        }
        // Only the handled prefix is erased.
        m_HostPartial.erase(m_HostPartial.begin(), m_HostPartial.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    if (notify) Notify();
}

// Takes one whole request per call. Drop-request rules act only on this path, not on the byte
// stream of HandleHostBytes; a dropped request is neither logged nor answered.
void SimInstrument::HandleRequest(const std::uint8_t* req, std::size_t length) {
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Lost on the way: the instrument never sees it.
        if (length >= 4 && !m_Config.faults.rules.empty() &&
            !m_FaultState.Fire(m_Config.faults, FaultKind::DropRequest, BE32(req)).empty())
            return;
        HandleOneLocked(req, length, &notify);
    }
    if (notify) Notify();
}

void SimInstrument::HandleOneLocked(const std::uint8_t* req, std::size_t length, bool* notify) {
    // Every request that reaches here is logged as face name, eight-digit hex serial and request
    // bytes, before its form is checked.
    if (m_Log) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "%08X", m_Config.serial);
        m_Log(m_Face + " " + serial + " " + HexLine(req, length));
    }
    // Writes are recognised by length and class alone; every other request must be exactly 4 bytes
    // starting with 0xEB.
    if (length == 8 && req[2] == kClassWrite) {
        WriteLocked(req, BE32(req + 4));
        return;
    }
    if (length != 4 || req[0] != 0xEB) return;
    switch (req[2]) {
        case kClassRegister: {
            // Register reads always queue a reply, unless a fault drops it, and the face is
            // notified.
            QueueReplyLocked(req, ReadValueLocked(BE32(req)));
            *notify = true;
            break;
        }
        case kClassTttr:
        case kClassIttr:
        case kClassT1:
            CommandLocked(req, notify);
            break;
        default:
            break;  // unknown class: nothing
    }
}

// Each Fire call counts one match for the rules of that kind, so a reply dropped here is never
// counted by the late, hold, echo, value or duplicate rules.
void SimInstrument::QueueReplyLocked(const std::uint8_t echo[4], std::uint32_t value) {
    const std::uint32_t word = BE32(echo);
    SimReply reply;
    // A reply is 8 bytes: the 4 echo bytes, then the value big-endian.
    std::memcpy(reply.bytes, echo, 4);
    PutBE32(reply.bytes + 4, value);
    reply.notBefore = Clock::now();
    const FaultPlan& plan = m_Config.faults;
    if (!plan.rules.empty()) {
        if (!m_FaultState.Fire(plan, FaultKind::DropReply, word).empty()) return;
        for (const FaultRule* r : m_FaultState.Fire(plan, FaultKind::LateReply, word))
            reply.notBefore += std::chrono::milliseconds(r->delayMs);
        for (const FaultRule* r : m_FaultState.Fire(plan, FaultKind::HoldReply, word)) {
            reply.notBefore += std::chrono::milliseconds(r->delayMs);
            // A held reply may be overtaken by later replies in PopReply; a late one holds back
            // every reply behind it.
            reply.passable = true;
        }
        // Flips the lowest bit of the echo's last byte; the next line does the same to the value's
        // last byte.
        if (!m_FaultState.Fire(plan, FaultKind::WrongEcho, word).empty()) reply.bytes[3] ^= 0x01;
        if (!m_FaultState.Fire(plan, FaultKind::WrongValue, word).empty()) reply.bytes[7] ^= 0x01;
        // The copy is queued ahead of the reply itself, with the same bytes and due time.
        if (!m_FaultState.Fire(plan, FaultKind::DuplicateReply, word).empty()) m_Replies.push_back(reply);
    }
    m_Replies.push_back(reply);
}

std::uint32_t SimInstrument::ReadValueLocked(std::uint32_t wire) const {
    // Board is byte 1 of the word minus 0x90; e.g. 0x91 gives board 1.
    const int board = static_cast<int>((wire >> 16) & 0xFF) - 0x90;
    const std::uint8_t number = static_cast<std::uint8_t>(wire & 0xFF);
    const ModelInfo& info = Info();
    if (!BoardPresent(board)) return 0;  // nothing answers for a missing board
    switch (number) {
        case reg::kTypeCode:
            return info.typeCode;
        case reg::kIdentity:
            return kBoardIdentityValue;
        case reg::kSerialNumber:
            return m_Config.serial;
        case reg::kPartNumber:
            return m_Config.partNumber;
        case reg::kFirmwareWord:
            return m_Config.firmwareWord;
        case reg::kFirmwareLo:
            return m_Config.firmwareLo;
        case reg::kFirmwareHi:
            return m_Config.firmwareHi;
        case reg::kResolutionCode:
            return info.t2UnitCode;
        case reg::kReady:
            return m_Config.readyFlag;
        case reg::kSyncStatus:
            // Sync rate capped at 4e9 and rounded to a whole number.
            return static_cast<std::uint32_t>(std::llround(std::min(m_Physics.syncHz, 4e9)));
        case reg::kT1Ready:
            return m_T1.Ready(board, Clock::now());
        default:
            break;
    }
    // Count-rate registers of the stop inputs: 0x08 + 16 * channel (channels
    // 0 to 7); the VN48 second bank answers channels 8 to 15 at 16 * (channel - 8).
    const int low = number & 0x0F;
    const int hi = number >> 4;
    int channel = -1;
    // Channel from the high nibble. Example with 8 slots: number 0x28 on board 1 reads channel 2,
    // so ch = 1 * 8 + 2 = 10.
    if (low == reg::kSignalStatus && hi < 8 && hi < info.slots) channel = hi;
    if (low == reg::kSignalStatusBank2 && hi < 8 && info.packageStream && hi + 8 < info.slots)
        channel = hi + 8;
    if (channel >= 0) {
        int ch = board * info.slots + channel;
        if (ch >= info.channels) return 0;
        // A channel reads its own rate plus the rates of every correlated group it is in, clamped
        // to 0 to 4e9 Hz.
        const double hz = m_Physics.RateOf(ch) + CorrelatedRateOf(m_Physics, ch);
        return static_cast<std::uint32_t>(std::llround(std::clamp(hz, 0.0, 4e9)));
    }
    // Any other register reads its last written value, or 0 when never written.
    auto it = m_Regs.find(wire);
    return it == m_Regs.end() ? 0 : it->second;
}

void SimInstrument::WriteLocked(const std::uint8_t word[4], std::uint32_t value) {
    const int board = static_cast<int>(word[1]) - 0x90;
    if (!BoardPresent(board)) return;
    // Stored under the key of the matching register read: byte 2 becomes the register class and
    // bytes 0, 1 and 3 are kept, so a later read of the same register returns this value.
    const std::uint32_t wire = (BE32(word) & 0xFFFF00FFu) | (std::uint32_t(kClassRegister) << 8);
    m_Regs[wire] = value;
    if (word[3] == reg::kT1Start) {
        // A T1 round: its channels are ready once the board's interval passed.
        auto regOf = [&](std::uint8_t number, std::uint32_t fallback) {
            auto it = m_Regs.find(WireWord(number, board));
            return it == m_Regs.end() ? fallback : it->second;
        };
        // One never-ready draw per T1 round start, whatever the channel mask.
        const bool neverReady = !m_FaultState.Fire(m_Config.faults, FaultKind::NeverReady).empty();
        const Clock::time_point now = Clock::now();
        // The written value is the round's channel mask; the start parameter and interval come
        // from this board's registers, falling back to 0 and 100.
        m_T1.Start(board, value, regOf(reg::kT1StartParam, 0), regOf(reg::kT1Interval, 100), neverReady, now);
        if (m_Config.t1ReadyAtTarget) {
            // Each channel stops, and reports ready, once its highest bin
            // is expected to reach the target.
            auto bins = m_Regs.find(WireWord(reg::kT1BinSize));
            for (int c = 0; c < 16; ++c) {
                if (((value >> c) & 1u) == 0) continue;
                const T1Request r = m_T1.Request(board, c, bins == m_Regs.end() ? 0x10000 : bins->second,
                                                 WindowBinPs(Info(), WindowCodeLocked(board)), m_Physics);
                const double peak = ExpectedT1Peak(r);
                if (peak <= r.target) continue;
                // Ready time scales the interval by target / peak: interval 100 ms, target 1000
                // and peak 4000 give 1e6 * 100 * 1000 / 4000 = 25,000,000 ns, a quarter of the
                // interval. Channels whose peak does not pass the target get no early ready time.
                const double ns = 1e6 * r.intervalMs * double(r.target) / peak;
                m_T1.ReadyEarly(board, c, now + std::chrono::nanoseconds(static_cast<std::int64_t>(ns)));
            }
        }
    }
}

std::uint32_t SimInstrument::WindowCodeLocked(int board) const {
    auto it = m_Regs.find(WireWord(reg::kTimeWindowRes, board));
    // Falls back to the configured code, which the constructor always sets.
    return it == m_Regs.end() ? *m_Config.windowCode : it->second;
}

StreamSetup SimInstrument::MakeSetupLocked(StreamMode mode, std::uint32_t headWord) {
    const ModelInfo& info = Info();
    StreamSetup s;
    s.model = m_Config.model;
    s.headWord = headWord;
    // Mode number of the setup: T2 gives 2, T3 3, IttrT 6 and any other mode 7.
    s.mode = mode == StreamMode::T2 ? 2 : mode == StreamMode::T3 ? 3 : mode == StreamMode::IttrT ? 6 : 7;
    // T2 time fields count the model's own unit; T3 bins are each board's
    // time-window resolution.
    for (int b = 0; b < 8; ++b)
        s.unitPs[static_cast<std::size_t>(b)] =
            mode == StreamMode::T3 ? WindowBinPs(info, WindowCodeLocked(b)) : T2UnitPs(info);
    const bool ittr = mode == StreamMode::IttrT || mode == StreamMode::IttrM;
    const std::uint8_t maskReg = ittr ? reg::kIttrChannelEnable : reg::kTttrChannelEnable;
    std::uint64_t mask = 0;
    for (int b = 0; b < info.boards; ++b) {
        if (!BoardPresent(b)) continue;
        auto it = m_Regs.find(WireWord(maskReg, b));
        // Each board's enable register is cut to its slot bits and shifted to the board's channel
        // range: with 8 slots, board 1 enabling 0x03 gives channels 8 and 9. Missing boards and
        // unwritten registers add nothing.
        std::uint64_t part = it == m_Regs.end() ? 0 : (it->second & ((1u << info.slots) - 1));
        mask |= part << (b * info.slots);
    }
    std::uint64_t present = 0;
    for (int ch = 0; ch < info.channels; ++ch) {
        int b = ch / info.slots;
        if (BoardPresent(b)) present |= std::uint64_t(1) << (b * info.slots + ch % info.slots);
    }
    if (mask == 0) mask = present;  // nothing enabled: every channel of the present boards
    // Enabled channels of missing boards are dropped.
    mask &= present;
    if (!ittr && info.vn3820Commands) {
        // The VN3820's TTTR board enable: a set bit lets its board record.
        auto be = m_Regs.find(WireWord(reg::kTttrBoardEnable));
        // Applies only when the low byte of the board enable is not zero; zero leaves every board
        // recording.
        if (be != m_Regs.end() && (be->second & 0xFF) != 0) {
            for (int b = 0; b < info.boards; ++b)
                if (!((be->second >> b) & 1))
                    mask &= ~(std::uint64_t((1u << info.slots) - 1) << (b * info.slots));
        }
    }
    // Channel numbers in ascending order.
    for (int i = 0; i < 64; ++i)
        if ((mask >> i) & 1) s.channels.push_back(i);
    if (ittr) {
        s.ittrMask = mask;
        // ITTR settings are read from board 0's registers only.
        auto st = m_Regs.find(WireWord(reg::kIttrSetting, 0));
        s.ittrStatistics = st == m_Regs.end() ? 0 : st->second;
        auto pc = m_Regs.find(WireWord(reg::kPulseCycle, 0));
        // A pulse cycle of 0 or never written uses the configured ITTR period.
        s.ittrPeriodUs = (pc == m_Regs.end() || pc->second == 0) ? m_Config.physics.ittrPeriodUs : pc->second;
    }
    // Each stream gets its own seed from the instrument seed and the number of streams made so
    // far, so one seed repeats the same streams in order.
    s.seed = SplitMix(m_Config.seed + 0x1000 * m_StreamCount);
    ++m_StreamCount;
    return s;
}

void SimInstrument::CommandLocked(const std::uint8_t word[4], bool* notify) {
    const std::uint8_t cls = word[2];
    const std::uint8_t code = word[3];
    StreamMode start = StreamMode::None;
    StreamMode stop = StreamMode::None;
    if (cls == kClassT1) {
        RequestT1FrameLocked(word);
        *notify = true;
        return;
    }
    if (cls == kClassTttr) {
        if (code == 0x12) start = StreamMode::T2;
        if (code == 0x13) start = StreamMode::T3;
        if (code == 0x02) stop = StreamMode::T2;
        if (code == 0x03) stop = StreamMode::T3;
    } else if (cls == kClassIttr) {
        if (code == 0x10) start = StreamMode::IttrT;
        if (code == 0x11) start = StreamMode::IttrM;
        if (code == 0x00) stop = StreamMode::IttrT;
        if (code == 0x01) stop = StreamMode::IttrM;
    }
    // The VN3820 takes its T2/T3 commands with 0x9F in byte 1, the rest with
    // 0x90 + board; a command for a missing board does nothing.
    const int board = static_cast<int>(word[1]) - 0x90;
    const bool wide = word[1] == 0x9F && Info().vn3820Commands && cls == kClassTttr;
    if (!wide && !BoardPresent(board)) return;
    if (start != StreamMode::None) {
        // A start is taken only when no stream runs; while a stop is pending one further start is
        // kept in m_NextStart and later ones are ignored, and a start during a running stream with
        // no stop pending is ignored.
        if (m_Mode == StreamMode::None) {
            m_Mode = start;
            m_StopRequested = false;
            m_StartRequest = MakeSetupLocked(start, BE32(word));
            // Endless and no-end-word faults are drawn once per stream, at its start.
            m_Endless = !m_FaultState.Fire(m_Config.faults, FaultKind::EndlessStream).empty();
            m_NoEnd = !m_FaultState.Fire(m_Config.faults, FaultKind::NoEndWord).empty();
            *notify = true;
        } else if (m_StopRequested && !m_NextStart) {
            m_NextStart = std::make_pair(start, BE32(word));
        }
        return;
    }
    // A stop counts only for the running mode, only once, and never when the endless fault fired;
    // the stop time is recorded.
    if (stop != StreamMode::None && stop == m_Mode && !m_StopRequested && !m_Endless) {
        m_StopRequested = true;
        m_StopAt = Now();
        *notify = true;
    }
}

void SimInstrument::RequestT1FrameLocked(const std::uint8_t word[4]) {
    const int board = static_cast<int>(word[1]) - 0x90;
    if (!BoardPresent(board)) return;
    // A host that asks for a frame before the round reported its channels
    // ready would get a round cut short from an instrument.
    if (m_T1.Ready(board, Clock::now()) == 0)
        std::fprintf(stderr, "plrnsim: T1 frame request %s before its round was ready\n",
                     HexLine(word, 4).c_str());
    auto bins = m_Regs.find(WireWord(reg::kT1BinSize));
    // The channel is the high nibble of byte 3, so 0x30 asks for channel 3; the bin size defaults
    // to 0x10000 when its register is unwritten.
    m_T1Requests.push_back(m_T1.Request(board, word[3] >> 4, bins == m_Regs.end() ? 0x10000 : bins->second,
                                        WindowBinPs(Info(), WindowCodeLocked(board)), m_Physics));
}

bool SimInstrument::PopReply(SimReply* out, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The first reply that is due, past those held while later ones pass.
    for (auto it = m_Replies.begin(); it != m_Replies.end(); ++it) {
        if (it->notBefore <= now) {
            *out = *it;
            m_Replies.erase(it);
            return true;
        }
        if (!it->passable) break;
    }
    return false;
}

std::size_t SimInstrument::PendingReplies() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Replies.size();
}

std::optional<Clock::time_point> SimInstrument::NextReplyDue() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::optional<Clock::time_point> due;
    for (const SimReply& r : m_Replies) {
        // Earliest due time among the replies PopReply could reach; nullopt when the queue is
        // empty.
        if (!due || r.notBefore < *due) due = r.notBefore;
        if (!r.passable) break;
    }
    return due;
}

bool SimInstrument::PopT1Frame(std::vector<std::uint8_t>* frame) {
    std::function<void(const std::uint8_t*, std::size_t)> sink;
    std::function<void(const T1Truth&)> truthSink;
    T1Request request;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Requests are served first in, first out.
        if (m_T1Requests.empty()) return false;
        request = m_T1Requests.front();
        m_T1Requests.pop_front();
        sink = m_StreamSink;
        truthSink = m_T1TruthSink;
    }
    // The frame is built after the lock is released; the stream sink sees its bytes before the
    // truth sink sees its truth.
    T1Frame f = MakeT1Frame(request);
    *frame = std::move(f.bytes);
    if (sink) sink(frame->data(), frame->size());
    if (truthSink) truthSink(f.truth);
    return true;
}

bool SimInstrument::StreamActive() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Mode != StreamMode::None;
}
void SimInstrument::PokeRegister(std::uint32_t wireWord, std::uint32_t value) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Regs[wireWord] = value;
}

void SimInstrument::ChangeRates(const RateChange& change) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (change.syncHz) m_Physics.syncHz = *change.syncHz;
    if (change.defaultRateHz) {
        // Every channel takes the new rate, including those that had one of their own.
        m_Physics.defaultRateHz = *change.defaultRateHz;
        // Per-channel rates of the same change apply after this clear.
        m_Physics.channelRateHz.clear();
    }
    for (const auto& [channel, hz] : change.channelHz) {
        // Channels outside 0 to 63 are ignored; the list grows with -1.0 entries, and a negative
        // rate is stored as -1.0 too.
        if (channel < 0 || channel > 63) continue;
        auto& rates = m_Physics.channelRateHz;
        if (rates.size() <= static_cast<std::size_t>(channel))
            rates.resize(static_cast<std::size_t>(channel) + 1, -1.0);
        rates[static_cast<std::size_t>(channel)] = hz < 0 ? -1.0 : hz;
    }
}

PhysicsConfig SimInstrument::CurrentPhysics() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A copy taken under the lock.
    return m_Physics;
}

// Prepares the next piece in m_Piece; false when nothing is due now.
// Called with m_StreamMutex held.
}  // namespace plrn::sim
