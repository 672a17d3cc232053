#include "ParseStatistics.h"

#include <bit>
#include <cstring>

namespace tagsift {

namespace {

constexpr char kDigits2[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint32_t kEndWord = 0xEEEEDDDDu;
constexpr uint32_t kStorageMark = 0xEB90B0CAu;
constexpr uint32_t kT1Tail = 0xAAEEEEDDu;

inline uint32_t LoadWord(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

template <size_t N>
inline char* Put(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + (N - 1);
}

inline char* PutU(char* p, uint64_t v) { return p + AppendUInt64(p, v); }
inline char* PutS(char* p, int64_t v) { return p + AppendSigned(p, v); }
inline char* PutX(char* p, uint64_t v) { return p + AppendHex(p, v); }

// Record pieces shared by the plain and package decoders. They are always
// inlined so that the decoder loops compile as if written out in place.

// "Event\t<channel>\t" of the event records.
[[gnu::always_inline]] inline char* PutEventHead(char* p, uint32_t channel) {
    p = Put(p, "Event\t");
    p += AppendInt32(p, channel);
    *p++ = '\t';
    return p;
}

// "<bin>\t<fine time>\t<time ps>" of a T3 event word.
[[gnu::always_inline]] inline char* PutT3Times(char* p, uint32_t w, uint64_t resolution) {
    const uint32_t bin = (w >> 10) & 0x7FFF;
    p += AppendInt32(p, bin);
    *p++ = '\t';
    p += AppendInt32(p, w & 0x3FF);
    *p++ = '\t';
    return PutU(p, bin * resolution);
}

// "<lead><hex>=><decimal>] \n" of the bracketed ITTR records.
template <size_t N>
inline char* PutHexRecord(char* p, const char (&lead)[N], uint32_t v) {
    p = Put(p, lead);
    p = PutX(p, v);
    p = Put(p, "=>");
    p = PutU(p, v);
    return Put(p, "] \n");
}

// Growable-string appenders for the reports.
void Num(std::string& s, uint64_t v) {
    char b[24];
    s.append(b, AppendUInt64(b, v));
}
void SNum(std::string& s, int64_t v) {
    char b[24];
    s.append(b, AppendSigned(b, v));
}
void Hex(std::string& s, uint64_t v) {
    char b[24];
    s.append(b, AppendHex(b, v));
}

// The label followed by the decimal value.
void Field(std::string& out, const char* label, uint64_t v) {
    out += label;
    Num(out, v);
}

// The label followed by "<hex>=><signed decimal>" of v.
void HexField(std::string& out, const char* label, int32_t v) {
    out += label;
    Hex(out, static_cast<uint32_t>(v));
    out += "=>";
    SNum(out, v);
}

// True for the TTTR data head of the plain writers: EB, (b1 & 0x90) = 0x90,
// B7 and the mode byte.
inline bool IsPlainHead(uint32_t w, uint32_t modeByte) {
    return (w >> 24) == 0xEB && ((w >> 16) & 0x90) == 0x90 && ((w >> 8) & 0xFF) == 0xB7 &&
           (w & 0xFF) == modeByte;
}

// "<lead><previous><middle><current>\n": a value that does not follow the
// one before it.
std::string SequenceError(const char* lead, int64_t previous, const char* middle, int64_t current) {
    std::string t = lead;
    SNum(t, previous);
    t += middle;
    SNum(t, current);
    t += "\n";
    return t;
}

// The line that counts the texts an error list did not keep.
void FormatDropped(std::string& out, uint64_t dropped) {
    if (dropped > 0) {
        Field(out, "(", dropped);
        out += " further texts not listed)\n";
    }
}

void FormatErrorTexts(std::string& out, const ErrorList& list) {
    for (const auto& t : list.texts) out += t;
    FormatDropped(out, list.dropped);
}

// "Error <i>: \n<text>" for every kept text and then for extra (when given),
// followed by the count of the texts not kept.
void FormatNumberedErrors(std::string& out, const ErrorList& list, const std::string* extra) {
    size_t i = 0;
    auto one = [&](const std::string& text) {
        Field(out, "Error ", i++);
        out += ": \n";
        out += text;
    };
    for (const auto& t : list.texts) one(t);
    if (extra != nullptr) one(*extra);
    FormatDropped(out, list.dropped);
}

// "<label>Yes\n\n" for an empty error list, else "<label>No\n" and its texts.
void FormatContinuity(std::string& out, const char* label, const ErrorList& list) {
    out += label;
    if (list.Empty()) {
        out += "Yes\n\n";
    } else {
        out += "No\n";
        FormatErrorTexts(out, list);
    }
}

void FormatNoClassWords(std::string& out, uint64_t words) {
    if (words > 0) {
        Field(out, "Words Without Class: ", words);
        out += "\n\n";
    }
}

// "<board>\t<channel>\t" of a report row.
void FormatBoardChannel(std::string& out, int board, int channel) {
    Num(out, static_cast<uint64_t>(board));
    out += '\t';
    Num(out, static_cast<uint64_t>(channel));
    out += '\t';
}

// Calls f(board, channel, record) for every T1 channel that received count
// words, board by board in ascending order.
template <class F>
void ForEachCountedT1Channel(const ParseStatistics& statistics, F f) {
    for (int b = 0; b < kBoards; ++b) {
        for (int c = 0; c < kT1Channels; ++c) {
            const T1ChannelStatus* r = statistics.T1Channel(b, c);
            if (r == nullptr || r->countWords == 0) continue;
            f(b, c, *r);
        }
    }
}

// True for the start and continuation words of a section text.
inline bool IsSectionWord(uint32_t w) { return ((w >> 24) & 0xFE) == 0xB2 || ((w >> 24) & 0xFE) == 0xA2; }

}  // namespace

namespace {

[[maybe_unused]] inline void Put2(char* p, uint32_t v) { std::memcpy(p, kDigits2 + 2 * v, 2); }

// Exactly four digits of v < 10000.
[[maybe_unused]] inline void Put4(char* p, uint32_t v) {
    const uint32_t hi = v / 100;
    Put2(p, hi);
    Put2(p + 2, v - hi * 100);
}

// Eight ASCII digits of v < 100000000, packed so that a little-endian
// store writes them most significant first.
inline uint64_t Digits8(uint32_t v) {
    const uint64_t hi = v / 10000;
    uint64_t x = hi | ((v - hi * 10000) << 32);                       // two 4-digit lanes
    const uint64_t h2 = ((x * 10486) >> 20) & 0x0000007F0000007Full;  // lane / 100
    x = h2 | ((x - h2 * 100) << 16);                                  // four 2-digit lanes
    const uint64_t h1 = ((x * 103) >> 10) & 0x000F000F000F000Full;    // lane / 10
    x = h1 | ((x - h1 * 10) << 8);                                    // eight digits
    return x + 0x3030303030303030ull;
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Exactly eight digits of v < 100000000.
inline void Put8(char* p, uint32_t v) {
    if constexpr (kLittleEndian) {
        const uint64_t d = Digits8(v);
        std::memcpy(p, &d, 8);
    } else {
        const uint32_t hi = v / 10000;
        Put4(p, hi);
        Put4(p + 4, v - hi * 10000);
    }
}

// Digits of v < 100000000 without leading zeros; returns the count. May
// store up to 8 bytes at p.
inline size_t PutSmall(char* p, uint32_t v) {
    if (v < 10) {
        *p = static_cast<char>('0' + v);
        return 1;
    }
    if constexpr (kLittleEndian) {
        const size_t n = v < 10000 ? (v < 100    ? 2
                                      : v < 1000 ? 3
                                                 : 4)
                                   : (v < 1000000 ? (v < 100000 ? 5 : 6) : (v < 10000000 ? 7 : 8));
        const uint64_t d = Digits8(v) >> (8 * (8 - n));
        std::memcpy(p, &d, 8);
        return n;
    } else {
        if (v < 100) {
            Put2(p, v);
            return 2;
        }
        if (v < 10000) {
            if (v < 1000) {
                const uint32_t hi = v / 100;
                *p = static_cast<char>('0' + hi);
                Put2(p + 1, v - hi * 100);
                return 3;
            }
            Put4(p, v);
            return 4;
        }
        const uint32_t hi = v / 10000;
        const size_t n = PutSmall(p, hi);
        Put4(p + n, v - hi * 10000);
        return n + 4;
    }
}

}  // namespace

size_t AppendUInt64(char* p, uint64_t v) {
    if (v < 100000000u) return PutSmall(p, static_cast<uint32_t>(v));
    if (v < 10000000000000000ull) {
        const uint64_t hi = v / 100000000u;
        const size_t n = PutSmall(p, static_cast<uint32_t>(hi));
        Put8(p + n, static_cast<uint32_t>(v - hi * 100000000u));
        return n + 8;
    }
    const uint64_t top = v / 10000000000000000ull;         // at most 1844
    const uint64_t rest = v - top * 10000000000000000ull;  // 16 digits
    const uint64_t mid = rest / 100000000u;
    const size_t n = PutSmall(p, static_cast<uint32_t>(top));
    Put8(p + n, static_cast<uint32_t>(mid));
    Put8(p + n + 8, static_cast<uint32_t>(rest - mid * 100000000u));
    return n + 16;
}

size_t AppendInt32(char* p, uint32_t v) { return AppendUInt64(p, v); }

size_t AppendSigned(char* p, int64_t v) {
    if (v < 0) {
        *p = '-';
        return 1 + AppendUInt64(p + 1, 0ull - static_cast<uint64_t>(v));
    }
    return AppendUInt64(p, static_cast<uint64_t>(v));
}

size_t AppendHex(char* p, uint64_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    int n = 1;
    while (n < 16 && (v >> (4 * n)) != 0) ++n;
    for (int i = n - 1; i >= 0; --i) *p++ = kHex[(v >> (4 * i)) & 15];
    return static_cast<size_t>(n);
}

void ErrorList::Add(std::string text) {
    if (texts.size() < kMaxErrorTexts) {
        texts.push_back(std::move(text));
    } else {
        ++dropped;
    }
}

void ChannelTable::Format(std::string& out) const {
    for (int b = 0; b < kBoards; ++b) {
        for (int c = 0; c < kChannels; ++c) {
            if (counts[b][c] == 0) continue;
            FormatBoardChannel(out, b, c);
            Num(out, counts[b][c]);
            out += '\n';
        }
    }
}

// ---------------------------------------------------------------------------
// TTTR statistics

void TttrStatistics::CheckSyncPulseSeq(int32_t value) {
    ++syncOverflowCount;
    ++wordCounter;
    if (value != ((previousSync + 1) & 0x3FF)) {
        syncErrors.Add(SequenceError("Sync Pulse Seq Overflow Error: Previous Value: ", previousSync,
                                     ",\tCurrent Value: ", value));
    }
    previousSync = value;
}

void TttrStatistics::CheckPackageSerial(int32_t length, int32_t serial) {
    ++packageHeadCount;
    expectedPackageLength = length;
    wordCounter = 0;
    if (serial != ((previousPackageSerial + 1) & 0x3FF)) {
        packageSerialErrors.Add(SequenceError("Package Serial Error: Previous Value: ", previousPackageSerial,
                                              ",\tCurrent Value: ", serial));
    }
    previousPackageSerial = serial;
    if (serial == 1023) ++packageOverflowCount;
}

void TttrStatistics::CheckPackageLength() {
    ++packageTailCount;
    if (wordCounter != expectedPackageLength) {
        std::string t = "Package Length Error, At Package with Serial:";
        SNum(t, previousPackageSerial);
        t += ",\tData Length: ";
        SNum(t, expectedPackageLength);
        t += ",\tActual Number: ";
        SNum(t, wordCounter);
        t += "\n";
        errors.Add(std::move(t));
    }
}

void TttrStatistics::FormatTttrReport(std::string& out) const {
    const bool plain = plainStream == 1;
    uint64_t heads = dataHeadCount;
    uint64_t tails = dataTailCount;
    if (plain && heads == 0) heads = 1;
    if (plain && tails == 0) tails = 1;
    out += "------------------------------TTTR Statistics Report--------------------------- \n";
    Field(out, "Data Type Head Number:", heads);
    Field(out, "\nData Type Tail Number:", tails);
    Field(out, "\n\nSync Pulse Seq Over Flow Number:", syncOverflowCount);
    out += "\n";
    FormatContinuity(out, "Sync Pulse Seq Over Flow Continuity: ", syncErrors);
    if (!plain) {
        Field(out, "Package Over Flow Number:", packageOverflowCount);
        out += "\n\n";
    }
    Field(out, "Storage Over Flow Number:", storageOverflowCount);
    if (!storageSerials.empty()) {
        out += ". Values:\n";
        for (size_t i = 0; i < storageSerials.size(); ++i) {
            Num(out, storageSerials[i]);
            out += '\t';
            if (i % 20 == 0) out += '\n';
        }
        if (storageOverflowCount > storageSerials.size()) {
            Field(out, "\n(", storageOverflowCount - storageSerials.size());
            out += " further values not listed)";
        }
    }
    out += "\n\n";
    size_t markerEntries = 0;
    for (uint64_t m : markers) markerEntries += m != 0 ? 1 : 0;
    Field(out, "Marker Numbers:", markerEntries);
    out += "\n";
    for (int m = 0; m < 16; ++m) {
        if (markers[m] == 0) continue;
        if (m == 1) out += "\t[M1, number]: \n";
        if (m == 2) out += "\t[M2, number]: \n";
        if (m == 4) out += "\t[M3, number]: \n";
        if (m == 8) out += "\t[M4, number]: \n";
        Field(out, "\t\t[", static_cast<uint64_t>(m));
        Field(out, ",", markers[m]);
        out += "]\n";
    }
    out += "\n";
    if (!plain) {
        Field(out, "Package Head Number: ", packageHeadCount);
        Field(out, "\nPackage Tail Number: ", packageTailCount);
        out += "\n\n";
        FormatContinuity(out, "Package Serial Continuity: ", packageSerialErrors);
    }
    out += "Board\t\t Channel\t\t Event Number\n";
    events.Format(out);
    out += "\n";
    FormatNoClassWords(out, noClassWords);
    if (errors.Empty()) {
        out += "Errors: None \n";
    } else {
        out += "-------------------------------------Errors------------------------\n ";
        FormatNumberedErrors(out, errors, nullptr);
    }
}

// ---------------------------------------------------------------------------
// ITTR statistics

void IttrStatistics::CheckStatisticsLead(int32_t board, int32_t channel, int32_t serial) {
    currentBoard = board;
    currentChannel = channel;
    if (zeroUpdate == 1 && serial != ((previousStatisticsSerial + 1) & 0xFFFF)) {
        errors.Add(SequenceError("Statistics Lead Error: Previous Serial: ", previousStatisticsSerial,
                                 ",\tCurrent Serial: ", serial));
    }
    if (previousStatisticsSerial > serial) ++calculatedOverflowCount;
    previousStatisticsSerial = serial;
}

void IttrStatistics::CheckStatisticsOverflow(uint32_t value) {
    ++overflowWordCount;
    if (value != ((previousOverflowValue + 1) & 0xFFFF)) {
        errors.Add(SequenceError("Statistics Overflow Value Error: Previous Overflow Value: ",
                                 previousOverflowValue, ",\tCurrent Overflow Value: ", value));
    }
    previousOverflowValue = value;
    if (value == 0xFFFF) ++overflowWrapCount;
}

void IttrStatistics::CheckIttrPackageSerial(int32_t serial) {
    ++packageHeadCount;
    if (serial != ((previousPackageSerial + 1) & 0xFFFF)) {
        errors.Add(SequenceError("Package Serial Value Error: Previous Package Serial Value: ",
                                 previousPackageSerial, ",\tCurrent Package Serial Value: ", serial));
    }
    previousPackageSerial = serial;
    if (serial == 0xFFFF) ++packageSerialWrapCount;
}

void IttrStatistics::FormatIttrReport(std::string& out) const {
    out += "----------------ITTR Statistics Report---------------: \n";
    out += "Header Info:\n";
    out += "Version: 0x";
    Hex(out, static_cast<uint32_t>(version));
    HexField(out, "\nStatistics Number: 0x", statisticsNumber);
    HexField(out, "\nPeriod: 0x", period);
    out += "\nZero Update: 0x";
    Hex(out, static_cast<uint32_t>(zeroUpdate));
    out += "\n\n";
    out += "Enabled Channles:\n";
    const uint64_t mask = (static_cast<uint64_t>(maskHigh) << 32) | maskLow;
    for (int c = 0; c < 64; ++c) {
        if ((mask >> c) & 1u) {
            Num(out, static_cast<uint64_t>(c));
            out += '\t';
        }
        if (c % 32 == 31) out += "\n";  // a line for each mask word
    }
    Field(out, "Statistics Event OverFlow Number:", overflowWordCount);
    Field(out, "\nPackage Head Number:", packageHeadCount);
    Field(out, ",\tPackage Tail Number:", packageTailCount);
    Field(out, "\n\nCalculated Statistics Overflow Serial Overflow Number:", overflowWrapCount);
    Field(out, ",\tCalculated Package Serial Overflow Number:", packageSerialWrapCount);
    out += "\n\n";
    out += "Statistics Events:\n";
    out += "Board\t Channel\t EventNumber\n";
    intensity.Format(out);
    out += "\n";
    FormatNoClassWords(out, noClassWords);
    std::string overflowText;
    if (calculatedOverflowCount != overflowWordCount) {
        Field(overflowText, "Statistics Overflow Calculated: ", calculatedOverflowCount);
        Field(overflowText, ",\tStatistics Overflow Actual: ", overflowWordCount);
        overflowText += "\n";
    }
    if (errors.Empty() && overflowText.empty()) {
        out += "Errors: None \n";
    } else {
        out += "Errors: ";
        FormatNumberedErrors(out, errors, overflowText.empty() ? nullptr : &overflowText);
    }
}

// ---------------------------------------------------------------------------
// ParseStatistics

ParseStatistics::ParseStatistics() = default;
ParseStatistics::~ParseStatistics() = default;

void ParseStatistics::ResetForRun() {
    m_lastOverflow = 0;
    m_previousOverflow = 0;
    m_overflowWraps = 0;
    m_digitState = 0;
    std::memset(m_headerText, 0, sizeof m_headerText);
    m_headerTextLength = 0;
    m_packageState = 0;
    m_previousPackageState = 0;
    m_packageSerialWraps = 0;
    m_lastEventChannel = 0;
    m_ittrState = 16;
    m_ittrHead = 0;
    m_ittrVersion = 0;
    m_ittrNumber = 0;
    m_ittrPeriod = 0;
    m_ittrMaskLow = 0;
    m_ittrMaskHigh = 0;
    m_ittrZeroUpdate = 0;
    m_ittrExpected = 0;
    m_ittrRowOpen = false;
    for (auto& r : m_t1Table) r.reset();
    m_t1Board = 0;
    m_t1Channel = 0;
    m_t1Bin = 0;
    m_t1FrameState = 0;
    m_board = 0;
    m_t1.Clear();
    m_tttr.Clear();
    m_ittr.Clear();
}

void ParseStatistics::AdvanceOverflow(int32_t v) {
    const int32_t old = m_lastOverflow;
    m_previousOverflow = old;
    m_lastOverflow = v;
    if (old == 1023 && v == 0) ++m_overflowWraps;
}

void ParseStatistics::SyncOverflow(int32_t v) {
    AdvanceOverflow(v);
    m_tttr.CheckSyncPulseSeq(v);
}

int ParseStatistics::SectionWord(uint32_t w, bool start) {
    if (start) {
        m_digitState = 5;
        m_headerTextLength = 0;
        return 7;
    }
    if (m_digitState < 5 || m_digitState > 12) return 16;
    char* t = m_headerText + m_headerTextLength;
    auto d = [w](int shift) { return static_cast<char>('0' + ((w >> shift) & 15)); };
    const char b = static_cast<char>(w & 0xFF);
    switch (m_digitState) {
        case 5:
            *t++ = d(12);
            *t++ = d(8);
            *t++ = '.';
            *t++ = d(4);
            *t++ = d(0);
            break;
        case 6:
        case 9:
        case 12:
            *t++ = d(20);
            *t++ = d(16);
            *t++ = d(12);
            *t++ = d(8);
            *t++ = d(4);
            *t++ = d(0);
            break;
        case 7:
        case 10:
            *t++ = d(20);
            *t++ = d(16);
            *t++ = b;
            *t++ = ' ';
            break;
        case 8:
            *t++ = d(16);
            *t++ = d(12);
            *t++ = d(8);
            *t++ = '.';
            *t++ = d(4);
            *t++ = d(0);
            break;
        case 11:
            *t++ = d(20);
            *t++ = d(16);
            *t++ = d(12);
            *t++ = d(8);
            *t++ = d(4);
            *t++ = d(0);
            *t++ = '.';
            break;
        default:
            break;
    }
    m_headerTextLength = static_cast<int32_t>(t - m_headerText);
    int kind = m_digitState + 3;
    ++m_digitState;
    return kind;
}

void ParseStatistics::SectionRecord(uint32_t w, TextSink& sink, bool write) {
    const int kind = SectionWord(w, ((w >> 24) & 0xFE) == 0xB2);
    if (write && kind == 15) {
        char* p = sink.Reserve(128);
        std::memcpy(p, m_headerText, static_cast<size_t>(m_headerTextLength));
        p += m_headerTextLength;
        *p++ = '\n';
        sink.Commit(p);
    }
}

// --- plain T2 / T3 -------------------------------------------------------

uint64_t ParseStatistics::WriteT2Records(const uint8_t* data, size_t length, TextSink& sink,
                                         uint32_t resolution) {
    return RunPlain<false>(data, length, sink, resolution);
}

uint64_t ParseStatistics::WriteT3Records(const uint8_t* data, size_t length, TextSink& sink,
                                         uint32_t resolution) {
    return RunPlain<true>(data, length, sink, resolution);
}

template <bool kT3>
uint64_t ParseStatistics::RunPlain(const uint8_t* data, size_t length, TextSink& sink, uint64_t resolution) {
    const size_t words = length / 4;
    if (words == 0) return 0;
    if (writeRecords) return RunPlainWords<kT3, true>(data, words, sink, resolution);
    return RunPlainWords<kT3, false>(data, words, sink, resolution);
}

template <bool kT3, bool kWrite>
uint64_t ParseStatistics::RunPlainWords(const uint8_t* data, size_t words, TextSink& sink,
                                        uint64_t resolution) {
    const uint64_t before = sink.Produced();
    auto& row = m_tttr.events.counts[m_board & (kBoards - 1)];
    uint64_t base = OverflowSerial() << 25;  // T2 time of the current sync overflow
    uint64_t events = 0;
    bool other = false;  // a word that is neither event, head nor end
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = LoadWord(data + 4 * i);
        if ((w & 0x80000000u) == 0) {
            const uint32_t ch = w >> 25;
            ++row[ch];
            ++events;
            if constexpr (kWrite) {
                char* p = sink.Reserve(96);
                if constexpr (kT3) {
                    p = PutEventHead(p, ch);
                    p = PutT3Times(p, w, resolution);
                } else {
                    p = Put(p, "0\t");
                    p += AppendInt32(p, ch);
                    *p++ = '\t';
                    p = PutU(p, (base + (w & 0x1FFFFFFu)) * resolution);
                }
                *p++ = '\n';
                sink.Commit(p);
            }
            continue;
        }
        if (w == kEndWord || IsPlainHead(w, kT3 ? 0x13 : 0x12)) continue;
        other = true;
        if ((w >> 25) == 127) {
            const int32_t v = static_cast<int32_t>(w & 0x3FF);
            SyncOverflow(v);
            if constexpr (!kT3) base = OverflowSerial() << 25;
            if (kWrite && writeOverflow) {
                char* p = sink.Reserve(kT3 ? 96 : 32);
                if constexpr (kT3) {
                    p = Put(p, "Overflow\t1\t63\t");
                    p = PutU(p, ((w >> 10) & 0x7FFF) * resolution);
                    *p++ = '\t';
                } else {
                    p = Put(p, "1\t63\t");
                }
                p = PutU(p, static_cast<uint32_t>(v));
                *p++ = '\n';
                sink.Commit(p);
            }
        } else if ((w >> 29) == 4) {
            // Markers: T3 streams count them, T2 streams only write them.
            const uint32_t m = (w >> 25) & 15;
            if constexpr (kT3) m_tttr.CountMarker(m);
            if constexpr (kWrite) {
                char* p = sink.Reserve(32);
                p = kT3 ? Put(p, "Marker\t1\t") : Put(p, "1\t");
                p = PutU(p, m);
                p = kT3 ? Put(p, "\t0\t0\n") : Put(p, "\t0\n");
                sink.Commit(p);
            }
        } else if (IsSectionWord(w)) {
            SectionRecord(w, sink, kWrite);
        } else {
            ++m_tttr.noClassWords;
        }
    }
    m_tttr.wordCounter += static_cast<int64_t>(events);
    // A T2 stream is plain once it has anything but head and end words; a T3
    // stream once it has an event.
    if (events > 0 || (!kT3 && other)) m_tttr.plainStream = 1;
    return sink.Produced() - before;
}

// --- package streams ------------------------------------------------------

uint64_t ParseStatistics::WritePackageT2Records(const uint8_t* data, size_t length, TextSink& sink,
                                                uint32_t resolution, bool packetInfo) {
    return RunPackage<false>(data, length, sink, resolution, packetInfo);
}

uint64_t ParseStatistics::WritePackageT3Records(const uint8_t* data, size_t length, TextSink& sink,
                                                uint32_t resolution, bool packetInfo) {
    return RunPackage<true>(data, length, sink, resolution, packetInfo);
}

template <bool kT3>
uint64_t ParseStatistics::RunPackage(const uint8_t* data, size_t length, TextSink& sink, uint64_t resolution,
                                     bool packetInfo) {
    if (writeRecords) return RunPackageWords<kT3, true>(data, length, sink, resolution, packetInfo);
    return RunPackageWords<kT3, false>(data, length, sink, resolution, packetInfo);
}

template <bool kT3, bool kWrite>
uint64_t ParseStatistics::RunPackageWords(const uint8_t* data, size_t length, TextSink& sink,
                                          uint64_t resolution, bool packetInfo) {
    const uint64_t before = sink.Produced();
    const size_t words = length / 4;
    if (words == 0) return 0;
    const bool write = kWrite;
    const uint32_t headWord = kT3 ? 0xEB90B713u : 0xEB90B712u;
    m_tttr.plainStream = 0;
    // Hot state of the event words, written back before any other word.
    int32_t state = m_packageState;
    auto* row = &m_tttr.events.counts[m_board & (kBoards - 1)];
    int64_t pendingWords = 0;
    uint32_t lastChannel = static_cast<uint32_t>(m_lastEventChannel);
    uint64_t base = OverflowSerial() << 25;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = LoadWord(data + 4 * i);
        // Inside a package: events first (the common word).
        if (state == 3) {
            const uint32_t top7 = w >> 25;
            if (top7 < 0x40 ||
                (top7 != 100 && top7 != 108 && top7 != 127 && (w >> 29) != 4 && (kT3 || w != kEndWord))) {
                const uint32_t ch = top7 & 63;
                ++(*row)[ch];
                ++pendingWords;
                lastChannel = ch;
                if constexpr (kWrite) {
                    char* p = sink.Reserve(96);
                    p = PutEventHead(p, ch);
                    if constexpr (kT3) {
                        p = PutT3Times(p, w, resolution);
                    } else {
                        const uint32_t t = w & 0x1FFFFFFu;
                        p += AppendInt32(p, t);
                        *p++ = '\t';
                        p = PutU(p, (base + t) * resolution);
                    }
                    *p++ = '\n';
                    sink.Commit(p);
                }
                continue;
            }
        }
        // Any other word: write the hot state back, decode, reload.
        m_tttr.wordCounter += pendingWords;
        pendingWords = 0;
        m_lastEventChannel = static_cast<int32_t>(lastChannel);
        m_packageState = state;
        DecodePackageWord<kT3>(w, sink, packetInfo, headWord, write);
        state = m_packageState;
        row = &m_tttr.events.counts[m_board & (kBoards - 1)];
        base = OverflowSerial() << 25;
    }
    m_tttr.wordCounter += pendingWords;
    m_lastEventChannel = static_cast<int32_t>(lastChannel);
    m_packageState = state;
    return sink.Produced() - before;
}

template <bool kT3>
void ParseStatistics::DecodePackageWord(uint32_t w, TextSink& sink, bool packetInfo, uint32_t headWord,
                                        bool write) {
    if ((w >> 29) == 4) {  // marker, any state
        const uint32_t m = (w >> 25) & 15;
        m_tttr.CountMarker(m);
        if (write) {
            char* p = sink.Reserve(32);
            p = kT3 ? Put(p, "Marker[marker] \t") : Put(p, "Marker[ marker] \t");
            p = PutU(p, m);
            *p++ = '\n';
            sink.Commit(p);
        }
        return;
    }
    if (!kT3 && w == kEndWord) {  // end of data, any state
        ++m_tttr.dataTailCount;
        return;
    }
    switch (m_packageState) {
        case 0:
            if ((w & ~0xF0000u) == headWord) {
                m_board = static_cast<int32_t>((w >> 16) & 15);
                ++m_tttr.dataHeadCount;
                m_packageState = 2;
            } else if (w == kStorageMark) {
                m_previousPackageState = 0;
                m_packageState = 1;
            } else {
                ++m_tttr.noClassWords;
            }
            break;
        case 1: {
            if (m_tttr.storageSerials.size() < kMaxStorageSerials) m_tttr.storageSerials.push_back(w);
            ++m_tttr.storageOverflowCount;
            m_packageState = m_previousPackageState;
            if (write) {
                char* p = sink.Reserve(96);
                p = Put(p, "Storage Overflow[serial] \t");
                p = PutU(p, w);
                *p++ = '\n';
                sink.Commit(p);
            }
            break;
        }
        case 2:
            if ((w >> 25) == 0x60) {
                const int32_t len = static_cast<int32_t>((w >> 10) & 0x7FFF);
                const int32_t serial = static_cast<int32_t>(w & 0x3FF);
                m_tttr.CheckPackageSerial(len, serial);
                const uint64_t synced = m_packageSerialWraps * 1024 + static_cast<uint32_t>(serial);
                if (serial == 1023) ++m_packageSerialWraps;
                m_packageState = 3;
                if (write && packetInfo) {
                    char* p = sink.Reserve(96);
                    p = kT3 ? Put(p, "Package Head[serial]\t") : Put(p, "Package Head[serial] \t");
                    p = PutU(p, static_cast<uint32_t>(serial));
                    *p++ = '\t';
                    p = PutU(p, synced);
                    *p++ = '\n';
                    sink.Commit(p);
                }
            } else if (w == kStorageMark) {
                m_previousPackageState = 2;
                m_packageState = 1;
            } else if (kT3 && w == kEndWord) {
                ++m_tttr.dataTailCount;
            } else {
                ++m_tttr.noClassWords;
            }
            break;
        default: {  // 3: the words that are not events
            const uint32_t top7 = w >> 25;
            if (top7 == 100) {
                m_tttr.CheckPackageLength();
                m_packageState = 2;
                if (write && packetInfo) {
                    char* p = sink.Reserve(32);
                    p = kT3 ? Put(p, "Package Tail\n") : Put(p, "Package Tail \n");
                    sink.Commit(p);
                }
            } else if (top7 == 108) {
                if (write) {
                    char* p = sink.Reserve(96);
                    p = Put(p, "Package Serial Overflow[overflow] \t");
                    p = PutU(p, w & 0x3FF);
                    *p++ = '\n';
                    sink.Commit(p);
                }
            } else {  // 127: event overflow
                const int32_t v = static_cast<int32_t>(w & 0x3FF);
                SyncOverflow(v);
                if (write && writeOverflow) {
                    char* p = sink.Reserve(96);
                    if constexpr (kT3) {
                        p = Put(p, "Event Seq Overflow[channel, overflow] \t");
                        p = PutU(p, static_cast<uint32_t>(m_lastEventChannel));
                        *p++ = '\t';
                    } else {
                        p = Put(p, "Event Overflow[overflow] \t");
                    }
                    p = PutU(p, static_cast<uint32_t>(v));
                    *p++ = '\n';
                    sink.Commit(p);
                }
            }
            break;
        }
    }
}

// --- T1 frames ------------------------------------------------------------

T1ChannelStatus& ParseStatistics::T1Record(int board, int channel) {
    auto& slot = m_t1Table[static_cast<size_t>(board * kT1Channels + channel)];
    if (!slot) {
        slot = std::make_unique<T1ChannelStatus>();
        slot->board = board;
        slot->channel = channel;
    }
    return *slot;
}

const T1ChannelStatus* ParseStatistics::T1Channel(int board, int channel) const {
    if (board < 0 || board >= kBoards || channel < 0 || channel >= kT1Channels) return nullptr;
    return m_t1Table[static_cast<size_t>(board * kT1Channels + channel)].get();
}

void ParseStatistics::T1Count(uint32_t count, uint32_t bin) {
    T1ChannelStatus& r = *m_t1Table[static_cast<size_t>(m_t1Board * kT1Channels + m_t1Channel)];
    ++r.countWords;
    if (bin >= kT1MaxBins) return;
    if (bin >= r.bins.size()) {
        size_t n = r.bins.size() < 1024 ? 1024 : r.bins.size() * 2;
        while (n <= bin) n *= 2;
        if (n > kT1MaxBins) n = kT1MaxBins;
        r.bins.resize(n, 0);
    }
    const uint64_t v = (r.bins[bin] += count);
    if (v > r.peakCount) {
        r.peakCount = v;
        r.peakBin = static_cast<int32_t>(bin);
    }
    if (static_cast<int32_t>(bin) > r.highestBin) r.highestBin = static_cast<int32_t>(bin);
    if (!r.statPeakSet || v > r.statPeakCount) {
        r.statPeakSet = true;
        r.statPeakBin = static_cast<int32_t>(bin);
        r.statPeakCount = v;
    }
}

void ParseStatistics::ParseT1Chunk(const uint8_t* data, size_t length, T1Layout layout) {
    const size_t words = length / 4;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = LoadWord(data + 4 * i);
        if ((w & ~0x000F00F0u) == 0xEB90BA00u) {
            m_t1Board = static_cast<int32_t>((w >> 16) & 15);
            m_t1Channel = static_cast<int32_t>((w >> 4) & 15);
            m_t1Bin = 0;
            m_t1FrameState = 1;
            ++m_t1.headCount;
            T1Record(m_t1Board, m_t1Channel);
            continue;
        }
        if (w == kT1Tail) {
            ++m_t1.tailCount;
            if (m_t1FrameState == 1) m_t1FrameState = 2;
            continue;
        }
        if (m_t1FrameState != 1) {
            // Before the first frame head every word counts; after a trailer
            // zero words are padding.
            if (m_t1FrameState == 0 || w != 0) ++m_t1.outsideWords;
            continue;
        }
        if (layout == T1Layout::kPairs) {
            T1Count(w >> 16, w & 0xFFFF);
        } else {
            T1Count(w, m_t1Bin);
            if (m_t1Bin < kT1MaxBins) ++m_t1Bin;
        }
    }
}

void ParseStatistics::FormatT1Header(TextSink& sink, uint32_t resolution, const char* deviceName) const {
    std::string s = "Device Type: ";
    s += deviceName;
    s += "\nData For Channels:";
    int board = -1;
    ForEachCountedT1Channel(*this, [&](int b, int c, const T1ChannelStatus&) {
        if (b != board) {
            s += "\n\tbrd: ";
            s += static_cast<char>('A' + b);
            s += ' ';
            board = b;
        }
        s += "chl: ";
        Num(s, static_cast<uint64_t>(c));
        s += ' ';
    });
    s += "\nWindow Resolution: ";
    Num(s, resolution);
    s += "ps\n\n\n";
    sink.Append(s);
}

void ParseStatistics::FormatT1Histogram(TextSink& sink, uint32_t resolution, const char* deviceName) const {
    FormatT1Header(sink, resolution, deviceName);
    ForEachCountedT1Channel(*this, [&](int b, int c, const T1ChannelStatus& r) {
        char* p = sink.Reserve(128);
        p = Put(p, "Board ");
        *p++ = static_cast<char>('A' + b);
        p = Put(p, ", Channel ");
        p = PutU(p, static_cast<uint64_t>(c));
        p = Put(p, ": MAX @");
        p = PutU(p, static_cast<uint64_t>(r.peakBin) * resolution);
        p = Put(p, "ps\nTime(ps)\tCount\n");
        sink.Commit(p);
        const size_t rows = static_cast<size_t>(r.highestBin) + 1;
        for (size_t i = 0; i < rows; ++i) {
            const uint64_t v = i < r.bins.size() ? r.bins[i] : 0;
            p = sink.Reserve(96);
            p = PutU(p, static_cast<uint64_t>(i) * resolution);
            *p++ = '\t';
            p = PutU(p, v);
            *p++ = '\n';
            sink.Commit(p);
        }
        sink.Append("\n\n", 2);
    });
}

void ParseStatistics::FormatT1Report(std::string& out) const {
    Field(out, "T1 Statistics Report: \nHead Number:", m_t1.headCount);
    Field(out, "\tTail Number:", m_t1.tailCount);
    out += "\n";
    out += "Board,\t Channel,\t Total Event Number,\t Max Value(MaxY@X)\n";
    ForEachCountedT1Channel(*this, [&](int b, int c, const T1ChannelStatus& r) {
        FormatBoardChannel(out, b, c);
        Num(out, r.countWords);
        out += '\t';
        Num(out, r.statPeakCount);
        out += '@';
        Num(out, static_cast<uint64_t>(r.statPeakBin));
        out += '\n';
    });
    if (m_t1.outsideWords > 0) {
        Field(out, "Words Outside Frames: ", m_t1.outsideWords);
        out += '\n';
    }
}

// --- ITTR -----------------------------------------------------------------

void ParseStatistics::FinishRecords(TextSink& sink) {
    if (m_ittrRowOpen) {
        sink.Append("\n", 1);
        m_ittrRowOpen = false;
    }
}

void ParseStatistics::IttrLine(TextSink& sink, const char* text, size_t n) {
    FinishRecords(sink);
    sink.Append(text, n);
}

void ParseStatistics::FormatIttrHeader(TextSink& sink) const {
    std::string s = "Mode: 0x";
    Hex(s, m_ittrHead);
    s += (m_ittrHead & 0xFF) == 0x10 ? ", ITTR_T\n" : ", ITTR_M\n";
    s += "Version: 0x";
    Hex(s, static_cast<uint32_t>(m_ittrVersion));
    s += "=>";
    Num(s, static_cast<uint32_t>(m_ittrVersion >> 4) & 15);
    s += '.';
    Num(s, static_cast<uint32_t>(m_ittrVersion) & 15);
    s += "\nStatistics Number(";
    s += m_ittrNumber == 0 ? "Stop By Software" : "Stop by N automatically";
    s += "): 0x";
    Hex(s, static_cast<uint32_t>(m_ittrNumber));
    s += "=>";
    Num(s, static_cast<uint32_t>(m_ittrNumber));
    s += "\n";
    if (m_ittrPeriod == 0) {
        s += "Statistics Period: M(Depends on Marker)\n";
    } else {
        HexField(s, "Statistics Period: 0x", m_ittrPeriod);
        s += " us\n";
    }
    s += "Zero Update: 0x";
    Hex(s, static_cast<uint32_t>(m_ittrZeroUpdate));
    s += "\n\nChannels Enabled:\n";
    const uint64_t mask = (static_cast<uint64_t>(m_ittrMaskHigh) << 32) | m_ittrMaskLow;
    for (int n = 0; n < 64; ++n) {
        s += "ch ";
        Num(s, static_cast<uint64_t>(n));
        s += ((mask >> n) & 1u) ? ":True, \t" : ":False, \t";
        if (n % 8 == 7) s += '\n';
    }
    s += "\n\nWordNumber\tChannel\tSerialSynced\tSerial\tIntensity\n";
    sink.Append(s);
}

uint64_t ParseStatistics::ParseIttrChunk(const uint8_t* data, size_t length, TextSink& sink) {
    const uint64_t before = sink.Produced();
    const size_t words = length / 4;
    const bool write = writeRecords;
    char line[96];
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = LoadWord(data + 4 * i);
        const uint32_t masked = w & ~0xF0000u;
        if (masked == 0xEB90B110u || masked == 0xEB90B111u) {
            m_ittrHead = w;
            m_ittrState = 0;
            m_board = static_cast<int32_t>((w >> 16) & 15);
            continue;
        }
        if (w == kEndWord) {
            m_ittrState = 16;
            continue;
        }
        if (m_ittrState <= 4) {
            switch (m_ittrState) {
                case 0:
                    m_ittrVersion = static_cast<int32_t>(w >> 24);
                    m_ittrNumber = static_cast<int32_t>(w & 0xFFFFFF);
                    m_ittr.version = m_ittrVersion;
                    m_ittr.statisticsNumber = m_ittrNumber;
                    break;
                case 1:
                    m_ittrPeriod = static_cast<int32_t>(w);
                    m_ittr.period = m_ittrPeriod;
                    break;
                case 2:
                    m_ittrMaskLow = w;
                    m_ittr.maskLow = w;
                    break;
                case 3:
                    m_ittrMaskHigh = w;
                    m_ittr.maskHigh = w;
                    break;
                default:
                    m_ittrZeroUpdate = static_cast<int32_t>(w);
                    m_ittr.zeroUpdate = m_ittrZeroUpdate;
                    break;
            }
            ++m_ittrState;
            continue;
        }
        if (m_ittrState == 5) {
            m_ittrState = 6;
            continue;
        }
        if (m_ittrState == 6) {
            if (write) {
                FinishRecords(sink);
                FormatIttrHeader(sink);
            }
            m_ittrState = 7;
            continue;
        }
        if (w == kStorageMark) {
            m_ittrState = 8;
            continue;
        }
        if (m_ittrState == 8) {
            m_ittr.CheckStatisticsOverflow(w);
            if (write) {
                char* p = Put(line, "Data Overflow, Value: 0x");
                p = PutX(p, w);
                p = Put(p, "=>");
                p = PutS(p, static_cast<int32_t>(w));
                p = Put(p, ", \n");
                IttrLine(sink, line, static_cast<size_t>(p - line));
            }
            m_ittrState = 9;
            continue;
        }
        const uint32_t top4 = w >> 28;
        if (top4 == 9) {
            m_ittrState = 10;
            const uint32_t serial = w & 0xFFFF;
            m_ittr.CheckIttrPackageSerial(static_cast<int32_t>(serial));
            if (write) {
                char* p = PutHexRecord(line, "[Package Head, Serial: 0x", serial);
                IttrLine(sink, line, static_cast<size_t>(p - line));
            }
        } else if (top4 == 0xA) {
            m_ittrState = 13;
            ++m_ittr.packageTailCount;
            if (write) IttrLine(sink, "[Package Tail] \n", 16);
        } else if ((w >> 30) == 1) {
            m_ittrState = 11;
            const uint32_t count = (w >> 24) & 15;
            const uint32_t channel = (w >> 16) & 63;
            const uint32_t serial = w & 0xFFFF;
            m_ittrExpected = static_cast<int32_t>(count);
            const uint64_t synced = OverflowSerial() * 65536 + serial;
            m_ittr.CheckStatisticsLead(m_board, static_cast<int32_t>(channel), static_cast<int32_t>(serial));
            if (write) {
                char* p = line;
                p = PutU(p, count);
                *p++ = '\t';
                p = PutU(p, channel);
                *p++ = '\t';
                p = PutU(p, synced);
                *p++ = '\t';
                p = PutU(p, serial);
                *p++ = '\t';
                if (count == 0) *p++ = '\n';
                IttrLine(sink, line, static_cast<size_t>(p - line));
                m_ittrRowOpen = count != 0;
            }
        } else if ((w >> 30) == 0) {
            if (m_ittrExpected > 0) {
                m_ittrState = 12;
                --m_ittrExpected;
                m_ittr.CountIttrChannelEvent();
                if (write) {
                    char* p = sink.Reserve(32);
                    p = PutU(p, w & 0x3FFFFFFFu);
                    *p++ = '\n';
                    sink.Commit(p);
                    m_ittrRowOpen = false;
                }
            } else {
                ++m_ittr.noClassWords;
            }
        } else if (top4 == 0xF) {
            const uint32_t v = w & 0xFFFF;
            m_ittr.CheckStatisticsOverflow(v);
            AdvanceOverflow(static_cast<int32_t>(v));
            m_ittrState = 14;
            if (write && writeOverflow) {
                char* p = PutHexRecord(line, "[Statistics Serial Overflow, Value: 0x", v);
                IttrLine(sink, line, static_cast<size_t>(p - line));
            }
        } else if (top4 == 8) {
            m_ittrState = 15;
        } else {
            ++m_ittr.noClassWords;
        }
    }
    return sink.Produced() - before;
}

// --- headers and reports --------------------------------------------------

namespace {

void FormatTttrHeader(TextSink& sink, uint32_t resolution, const char* deviceName, bool t3) {
    std::string s = "Device Type: ";
    s += deviceName;
    s += "\nFirmware Version:Dummy Version\nStart Freqency Division:0\nWindow Resolution:";
    Num(s, resolution);
    s += t3 ? "ps\nMask Window:0ns\n" : "ps\nMask Window:0d ns\n";
    s += "Start Threshold:0mV\nStop Threshold:0mV\nStop Delay: 0\n";
    s += t3 ? "Mode:T3\n" : "Mode:T2\n";
    s += "End By:\n";
    s += t3 ? "Flag\t Channel\t Time(bin)\t  Seq\t Time(ps)\n" : "Flag\tChannel\tTime(bin)\tTime(ps)\n";
    sink.Append(s);
}

}  // namespace

void ParseStatistics::FormatT2Header(TextSink& sink, uint32_t resolution, const char* deviceName) const {
    FormatTttrHeader(sink, resolution, deviceName, false);
}

void ParseStatistics::FormatT3Header(TextSink& sink, uint32_t resolution, const char* deviceName) const {
    FormatTttrHeader(sink, resolution, deviceName, true);
}

void ParseStatistics::FormatReport(std::string& out, int32_t dataType) const {
    switch (dataType) {
        case 1:
            FormatT1Report(out);
            break;
        case 2:
        case 3:
            m_tttr.FormatTttrReport(out);
            break;
        case 4:
        case 5:
            m_ittr.FormatIttrReport(out);
            break;
        default:
            break;
    }
}

}  // namespace tagsift
