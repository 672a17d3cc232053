/*
 * Turns raw big-endian 32-bit TTTR and ITTR words into tab-separated text lines, and builds the
 * four text file headers. A TextDecoder carries state across calls: the overflow value, the wrap
 * count, the header and section chain position and the pending intensity count. Blocks must
 * therefore be fed in stream order through one decoder per stream. The block forms first trim a
 * head word and an end word through the range functions, then pass the rest to the word
 * formatters. The word formatters write event lines directly and send every other word through
 * DecodeCommon for its state changes and chain text. Headers are built by a HeaderWriter, which
 * turns any overflow of the caller's buffer into -1.
 */
#include "recording/PlrnTextFormat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "PlrnHelpers.h"
#include "PlrnModels.h"
#include "recording/PlrnFastDecimal.h"

namespace plrn {

using words::LoadBE32;

namespace {

inline void SetTriple(DecodedWord& r, std::int32_t kind, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    r.kind = kind;
    r.a = a;
    r.b = b;
    r.c = c;
}

// Shared part of the T2 and T3 classification: everything but the event fields.
inline DecodedWord DecodeCommon(TextDecoder& d, std::uint32_t w, words::TttrWordClass cls) {
    DecodedWord r;
    switch (cls) {
        case words::TttrWordClass::Event:
            r.kind = wordkind::kEvent;
            r.channel = words::EventChannel(w);
            break;
        case words::TttrWordClass::SyncOverflow: {
            r.kind = wordkind::kSyncOverflow;
            const std::int32_t v = static_cast<std::int32_t>(words::SyncOverflowValue(w));
            r.value = static_cast<std::uint32_t>(v);
            d.prevOverflow = d.lastOverflow;
            d.lastOverflow = v;
            // The previous value is kept so that only a step from 1023 to 0 counts a wrap. For
            // example, values 1022, 1023, 0 raise wraps by one, while 1023 followed by 1023 or by
            // 5 does not.
            if (d.prevOverflow == 1023 && v == 0) ++d.wraps;
            break;
        }
        case words::TttrWordClass::Marker:
            r.kind = wordkind::kMarker;
            r.value = words::MarkerBits(w);
            break;
        // Starts the header chain: the next three header-value words are read as date, time and
        // number, in that order. A further value word, or one with no start before it, is out of
        // chain.
        case words::TttrWordClass::HeaderStart:
            r.kind = wordkind::kHeaderStart;
            d.headerState = 1;
            break;
        case words::TttrWordClass::HeaderValue:
            if (d.headerState == 1) {
                const auto date = words::DecodeHeaderDate(w);
                SetTriple(r, wordkind::kHeaderDate, date.year, date.month, date.day);
                d.headerState = 2;
            } else if (d.headerState == 2) {
                const auto t = words::DecodeHeaderTime(w);
                SetTriple(r, wordkind::kHeaderTime, t.hours, t.minutes, t.seconds);
                d.headerState = 3;
            } else if (d.headerState == 3) {
                r.kind = wordkind::kHeaderNumber;
                r.value = words::DecodeHeaderNumber(w);
                d.headerState = 4;
            } else {
                r.kind = wordkind::kOutOfChain;
            }
            break;
        // Shares headerState with the header chain, so a section start in the middle of a header
        // ends that chain. The text buffer is emptied here, not after output, so it keeps the last
        // completed section until the next start.
        case words::TttrWordClass::SectionStart:
            r.kind = wordkind::kSectionStart;
            d.headerState = 5;
            d.sectionLength = 0;
            break;
        case words::TttrWordClass::SectionText:
            if (d.headerState >= 5 && d.headerState <= 12) {
                // Position runs 1 to 8 for states 5 to 12. Each word adds up to 8 characters, and
                // characters past the 64-byte buffer are dropped rather than written.
                const int position = d.headerState - 4;
                char chars[8];
                const int n = words::SectionTextChars(position, w, chars);
                for (int i = 0; i < n && d.sectionLength < static_cast<std::int64_t>(sizeof d.sectionText);
                     ++i) {
                    d.sectionText[d.sectionLength++] = chars[i];
                }
                if (d.headerState == 12) {
                    r.kind = wordkind::kSectionLast;
                    d.headerState = 13;
                } else {
                    // Section words 1 to 7 map to kinds 8 to 14; for example, state 7 gives kind
                    // 10.
                    r.kind = wordkind::kSectionFirst + (d.headerState - 5);
                    ++d.headerState;
                }
            } else {
                r.kind = wordkind::kOutOfChain;
            }
            break;
        case words::TttrWordClass::None:
            r.kind = wordkind::kNone;
            break;
    }
    return r;
}

// Output of the chain kinds shared by T2 and T3.
inline char* WriteChainText(const TextDecoder& d, const DecodedWord& r, char* p) {
    // A complete header chain prints as one line: the date and the time each end with a space, and
    // the number ends the line. A section prints only at its eighth word, as all the text gathered
    // since its start.
    switch (r.kind) {
        case wordkind::kHeaderDate:
            *p++ = '2';
            *p++ = '0';
            p = fastdec::Write(p, r.a);
            *p++ = '-';
            p = fastdec::Write(p, r.b);
            *p++ = '-';
            p = fastdec::Write(p, r.c);
            *p++ = ' ';
            break;
        case wordkind::kHeaderTime:
            p = fastdec::Write(p, r.a);
            *p++ = ':';
            p = fastdec::Write(p, r.b);
            *p++ = ':';
            p = fastdec::Write(p, r.c);
            *p++ = ' ';
            break;
        case wordkind::kHeaderNumber:
            p = fastdec::Write(p, r.value);
            *p++ = '\n';
            break;
        case wordkind::kSectionLast:
            std::memcpy(p, d.sectionText, static_cast<std::size_t>(d.sectionLength));
            p += d.sectionLength;
            *p++ = '\n';
            break;
        default:
            break;
    }
    return p;
}

// Channels 0 to 9 print as one digit; larger channels take two characters from the digit-pair
// table, so this relies on the channel being below 100.
inline char* WriteChannel(char* p, std::uint32_t ch) {
    if (ch < 10) {
        *p++ = static_cast<char>('0' + ch);
    } else {
        std::memcpy(p, fastdec::kDigitPairs + 2 * ch, 2);
        p += 2;
    }
    return p;
}

// The overflow words count the overflows of the time field (value v after
// n steps from 1023 to 0: n x 1024 + v periods since the stream began; the
// first word of a stream carries 1). T2: the offset of the time field in
// resolution units, 2^25 units a period; T3: the sync number of sequence
// 0, 1024 syncs a period.
inline std::uint64_t Periods(const TextDecoder& d) {
    // For example, wraps 2 and last value 5 give 2053 periods, a T2 base of 2053 << 25 units and a
    // T3 sync base of 2053 x 1024.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(d.wraps)) * 1024 +
           static_cast<std::uint64_t>(d.lastOverflow);
}

inline std::uint64_t T2Base(const TextDecoder& d) { return Periods(d) << 25; }

inline std::uint64_t T3SyncBase(const TextDecoder& d) { return Periods(d) * 1024; }

}  // namespace

DecodedWord TextDecoder::DecodeT2Word(const std::uint8_t* bytes) {
    const std::uint32_t w = LoadBE32(bytes);
    DecodedWord r = DecodeCommon(*this, w, words::ClassifyTttrWord(w));
    // Only events get the T2 time field; other kinds leave time at 0.
    if (r.kind == wordkind::kEvent) r.time = words::T2EventTime(w);
    return r;
}

DecodedWord TextDecoder::DecodeT3Word(const std::uint8_t* bytes) {
    const std::uint32_t w = LoadBE32(bytes);
    DecodedWord r = DecodeCommon(*this, w, words::ClassifyTttrWord(w));
    if (r.kind == wordkind::kEvent) {
        r.bin = words::T3EventBin(w);
        r.sequence = words::T3EventSequence(w);
    }
    return r;
}

std::uint32_t T2TextResolutionPs(std::int32_t deviceType, std::int32_t deviceResolutionPs) {
    const std::uint32_t own = ModelOf(deviceType).t2ResolutionPs;
    // A model resolution of 0 means the model gives none, so the device's value is used.
    return own != 0 ? own : static_cast<std::uint32_t>(deviceResolutionPs);
}

namespace {
// The T2 and T3 line output: events "0<TAB>channel<TAB>time" (T3: and
// "<TAB>sync"), markers "1<TAB>bits<TAB>0" (T3: "<TAB>0"), header and
// section texts. `unit` is the T2 resolution or the T3 bin width in ps.
template <bool kT3>
std::size_t FormatTttrWords(TextDecoder& d, std::uint64_t unit, const std::uint8_t* words, std::size_t count,
                            char* out) {
    char* p = out;
    // The base comes from overflow state left by earlier blocks. Until the stream's first overflow
    // word, lastOverflow is -1 and the base is 0.
    bool haveBase = d.lastOverflow != -1;
    std::uint64_t base = haveBase ? (kT3 ? T3SyncBase(d) : T2Base(d)) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* wp = words + 4 * i;
        const std::uint32_t w = LoadBE32(wp);
        // Bit 31 clear marks an event. Events are formatted inline, without a DecodedWord, because
        // they change no decoder state.
        if ((w & 0x80000000U) == 0) {
            p[0] = '0';
            p[1] = '\t';
            p = WriteChannel(p + 2, words::EventChannel(w));
            *p++ = '\t';
            if constexpr (kT3) {
                // The T3 time in ps is bin x unit. The sync is the current sync base plus the
                // sequence field, so before any overflow it is the bare sequence.
                p = fastdec::Write(p, unit * words::T3EventBin(w));
                *p++ = '\t';
                p = fastdec::Write(p, base + words::T3EventSequence(w));
            } else {
                const std::uint32_t t = words::T2EventTime(w);
                // The T2 time in ps is unit x (base + field). For example, unit 4, base 2^25 and
                // field 10 give 134217768.
                p = fastdec::Write(p, haveBase ? unit * (base + t) : unit * t);
            }
            *p++ = '\n';
            continue;
        }
        // Every non-event word goes through the decoder, which updates the overflow and chain
        // state even for kinds that print nothing.
        const DecodedWord dw = kT3 ? d.DecodeT3Word(wp) : d.DecodeT2Word(wp);
        switch (dw.kind) {
            case wordkind::kSyncOverflow:
                // The base is recomputed at once, so events later in the same block use the new
                // overflow value.
                haveBase = true;
                base = kT3 ? T3SyncBase(d) : T2Base(d);
                break;
            case wordkind::kMarker:
                p[0] = '1';
                p[1] = '\t';
                p = fastdec::Write(p + 2, dw.value);
                if constexpr (kT3) {
                    std::memcpy(p, "\t0\t0\n", 5);
                    p += 5;
                } else {
                    std::memcpy(p, "\t0\n", 3);
                    p += 3;
                }
                break;
            default:
                // Handles header, section and out-of-chain kinds. Start words, section words 1 to
                // 7, out-of-chain words and classless words print nothing.
                p = WriteChainText(d, dw, p);
                break;
        }
    }
    return static_cast<std::size_t>(p - out);
}
}  // namespace

std::size_t FormatT2Words(TextDecoder& d, std::uint32_t resolutionPs, const std::uint8_t* words,
                          std::size_t count, char* out) {
    return FormatTttrWords<false>(d, resolutionPs, words, count, out);
}

std::size_t FormatT3Words(TextDecoder& d, std::int32_t timeWindowResCode, const std::uint8_t* words,
                          std::size_t count, char* out) {
    // The resolution code is turned into a bin width in ps before formatting.
    return FormatTttrWords<true>(d, LookupResolutionPs(timeWindowResCode), words, count, out);
}

std::size_t FormatIttrWords(TextDecoder& d, const std::uint8_t* words, std::size_t count, char* out) {
    char* p = out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t w = LoadBE32(words + 4 * i);
        // Any word with bit 31 set only updates the overflow state and prints nothing. Here a wrap
        // is counted on a step from 0xFFFF to 0.
        if ((w & 0x80000000U) != 0) {
            // Package heads and tails, serial overflows, storage marks: all
            // count as overflow words here.
            const std::int32_t v = static_cast<std::int32_t>(words::IttrOverflowValue(w));
            d.prevOverflow = d.lastOverflow;
            d.lastOverflow = v;
            if (d.prevOverflow == 0xFFFF && v == 0) ++d.wraps;
            continue;
        }
        // Top bits 01 mark a statistics word, which opens a row and announces how many intensity
        // words follow.
        if ((w >> 30) == 1) {
            const std::uint32_t c = words::IttrStatisticsCount(w);
            const std::uint32_t serial = words::IttrStatisticsSerial(w);
            std::uint64_t synced = serial;
            // Before any overflow word the synced value is the bare serial. After one, it is
            // (wraps x 1024 + last overflow) x 65536 + serial; for example, wraps 0, last 3 and
            // serial 7 give 196615.
            if (d.lastOverflow != -1) {
                synced = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(d.wraps)) * 1024 +
                          static_cast<std::uint64_t>(d.lastOverflow)) *
                             65536 +
                         serial;
            }
            d.pendingIntensities = static_cast<std::int32_t>(c);
            // "0\t\t<count>\t\t<channel>\t\t<synced> <serial>\t\t:"
            std::memcpy(p, "0\t\t", 3);
            p = fastdec::Write(p + 3, c);
            p[0] = '\t';
            p[1] = '\t';
            p = fastdec::Write(p + 2, words::IttrStatisticsChannel(w));
            p[0] = '\t';
            p[1] = '\t';
            p = fastdec::Write(p + 2, synced);
            *p++ = ' ';
            p = fastdec::Write(p, serial);
            std::memcpy(p, "\t\t:", 3);
            p += 3;
            // A row announcing no intensities ends at once, so that it does
            // not run into the next row.
            if (c == 0) *p++ = '\n';
            continue;
        }
        // The remaining words, with top bits 00, are intensities. Each one extends the open row,
        // separated by two tabs, and the row ends after the announced count. The count carries
        // across blocks, so a row can span two blocks. Intensity words that arrive when none are
        // pending print nothing.
        if (d.pendingIntensities > 0) {
            p = fastdec::Write(p, words::IttrIntensity(w));
            if (--d.pendingIntensities == 0) {
                *p++ = '\n';
            } else {
                *p++ = '\t';
                *p++ = '\t';
            }
        }
    }
    return static_cast<std::size_t>(p - out);
}

words::WordRange TttrTextRange(const std::uint8_t* data, std::int64_t length) {
    return words::TttrRecordWords(data, length);
}

words::WordRange IttrTextRange(const std::uint8_t* data, std::int64_t length) {
    words::WordRange r{0, 0, false};
    if (data == nullptr || length < 4) return r;
    // For example, 40 bytes with a head word and an end word give first 1 and count 8. Bytes past
    // the last whole word are ignored, and null data or fewer than 4 bytes give an empty range.
    std::size_t n = static_cast<std::size_t>(length / 4);
    if (words::IsIttrHeadWord(data)) {
        r.first = 1;
        --n;
    }
    // The n > 0 test keeps a block holding only the head word from also being read as the end
    // word.
    if (n > 0 && words::IsEndOfDataWord(data + (length / 4 - 1) * 4)) {
        r.endWord = true;
        --n;
    }
    r.count = n;
    return r;
}

std::size_t FormatT2(TextDecoder& d, std::uint32_t resolutionPs, const std::uint8_t* data,
                     std::int64_t length, char* out) {
    const auto range = TttrTextRange(data, length);
    return FormatT2Words(d, resolutionPs, data + 4 * range.first, range.count, out);
}

std::size_t FormatT3(TextDecoder& d, std::int32_t timeWindowResCode, const std::uint8_t* data,
                     std::int64_t length, char* out) {
    const auto range = TttrTextRange(data, length);
    return FormatT3Words(d, timeWindowResCode, data + 4 * range.first, range.count, out);
}

std::size_t FormatIttr(TextDecoder& d, const std::uint8_t* data, std::int64_t length, char* out) {
    const auto range = IttrTextRange(data, length);
    return FormatIttrWords(d, data + 4 * range.first, range.count, out);
}

// ---------------------------------------------------------------------------
// Headers.

std::int32_t ThresholdCodeToMv(std::int32_t code) {
    float mv;
    if ((code & 0x800) != 0) {
        // For example, code 100 gives 244. Code 4000 (bit 11 set) gives 96 / -0.4096 = -234.375,
        // truncated toward zero to -234.
        mv = static_cast<float>(4096 - code) / -0.4096f;
    } else {
        mv = static_cast<float>(code) / 0.4096f;
    }
    return static_cast<std::int32_t>(mv);
}

double StopDelayCodeToNs(std::int32_t code, std::uint32_t stepPs) {
    // For example, code 0x0305 with stepPs 100 gives coarse 5 and fine 3, so (500 + 3) / 1000 =
    // 0.503 ns. The sign comes from the code as a whole, the two fields from its low bits.
    const double sign = code < 0 ? -1.0 : 1.0;
    const std::int32_t coarse = code & 0xFF;
    const std::int32_t fine = (code >> 8) & 0x1FFF;
    return sign * (static_cast<double>(coarse) * static_cast<double>(stepPs) + static_cast<double>(fine)) /
           1000.0;
}

namespace {

// Appends formatted text; remembers a failure.
class HeaderWriter {
public:
    HeaderWriter(char* out, std::size_t capacity) : m_out(out), m_cap(capacity) {}

    void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // Each call writes at the current end. After the first failure every later call is
        // ignored, so one check of Result covers the whole header.
        if (m_failed) return;
        va_list ap;
        va_start(ap, format);
        const int n = std::vsnprintf(m_out + m_len, m_cap - m_len, format, ap);
        va_end(ap);
        // vsnprintf returns the length it needed. A value that leaves no room for the terminator
        // means the text was cut, so it counts as a failure and the length is not advanced.
        if (n < 0 || static_cast<std::size_t>(n) >= m_cap - m_len) {
            m_failed = true;
            return;
        }
        m_len += static_cast<std::size_t>(n);
    }
    // Overwrites the last character written; the TTTR header uses this to end the stop-delay list.
    void ReplaceLast(char c) {
        if (!m_failed && m_len > 0) m_out[m_len - 1] = c;
    }
    std::int32_t Result() const { return m_failed ? -1 : static_cast<std::int32_t>(m_len); }

private:
    char* m_out;
    std::size_t m_cap;
    std::size_t m_len = 0;
    bool m_failed = false;
};

// A slot count of 0 is read as 16. Boards are capped at 8, the size of blockedWindow.
std::uint32_t Slots(const TextHeaderSource& s) { return s.channelSlots == 0 ? 16 : s.channelSlots; }
std::uint32_t Boards(const TextHeaderSource& s) { return s.boardCount > 8 ? 8 : s.boardCount; }

std::int32_t StopDelayOf(const TextHeaderSource& s, std::uint32_t b, std::uint32_t j) {
    const std::uint32_t i = b * Slots(s) + j;
    // Slots beyond the 64-entry table read as delay 0.
    return i < 64 ? s.stopDelay[i] : 0;
}

// The first lines of every header; the ITTR headers put a space after the
// colons.
void AddIdentity(HeaderWriter& h, const TextHeaderSource& s, bool spaced) {
    h.Add("Device Type: %s\n", s.deviceName.c_str());
    h.Add(spaced ? "Firmware Version: %s\n" : "Firmware Version:%s\n", s.firmware.c_str());
    h.Add(spaced ? "Start Freqency Division: %u\n" : "Start Freqency Division:%u\n",
          static_cast<unsigned>(s.startFreqDiv));
}

// "Stop Delay:" and one entry per channel, under "Board:X" lines where the
// model lists its boards. The TTTR headers show the TTTR-enabled channels
// ("ch<j> <ns> ns,"), the ITTR headers every slot (" ch<j> <ns> ns,").
void AddStopDelays(HeaderWriter& h, const TextHeaderSource& s, bool enabledOnly) {
    h.Add("Stop Delay:");
    const std::uint32_t slots = Slots(s);
    // The model's own step, as the delay getter decodes it.
    const std::uint32_t stepPs = ModelOf(s.deviceType).stopDelayStepPs;
    for (std::uint32_t b = 0; b < Boards(s); ++b) {
        if (ModelOf(s.deviceType).boardSections) h.Add("\nBoard:%c\n", static_cast<char>('A' + b));
        for (std::uint32_t j = 0; j < slots; ++j) {
            const std::uint32_t bit = b * slots + j;
            // Bit b x slots + j of the channel mask enables a channel. Slots past bit 63 cannot be
            // enabled and are skipped.
            if (enabledOnly && (bit >= 64 || ((s.tttrChannelMask >> bit) & 1) == 0)) continue;
            h.Add(enabledOnly ? "ch%d %.1f ns," : " ch%d %.1f ns,", static_cast<int>(j),
                  StopDelayCodeToNs(StopDelayOf(s, b, j), stepPs));
        }
    }
}

std::int32_t WriteTttrHeader(const TextHeaderSource& s, char* out, std::size_t capacity, bool t3) {
    if (out == nullptr || capacity == 0) return -1;
    HeaderWriter h(out, capacity);
    AddIdentity(h, s, false);
    if (t3) {
        h.Add("Window Resolution:%dps\n", static_cast<int>(LookupResolutionPs(s.timeWindowRes)));
    } else {
        h.Add("Window Resolution:%ups\n", T2TextResolutionPs(s.deviceType, s.resolutionPs));
    }
    h.Add("Mask Window:%u ns\n", static_cast<unsigned>(s.blockedWindow[0]));
    h.Add("Start Threshold:%dmV\n", ThresholdCodeToMv(s.startThreshold));
    h.Add("Stop Threshold:%dmV\n", ThresholdCodeToMv(s.stopThreshold));
    AddStopDelays(h, s, true);
    // Replaces the last character written with a newline: normally the comma after the last
    // channel, or the colon of "Stop Delay:" when no channel is enabled and the model has no board
    // lines.
    h.ReplaceLast('\n');
    h.Add(t3 ? "Mode:T3\n" : "Mode:T2\n");
    h.Add("End By:%s\n", "");
    h.Add(t3 ? "Flag\tChannel\tTime(ps)\tSync\n" : "Flag\tChannel\tTime(ps)\n");
    return h.Result();
}

std::int32_t WriteIttrHeader(const TextHeaderSource& s, char* out, std::size_t capacity, bool modeT) {
    if (out == nullptr || capacity == 0) return -1;
    HeaderWriter h(out, capacity);
    AddIdentity(h, s, true);
    h.Add("Window Resolution:%dps\n", static_cast<int>(LookupResolutionPs(s.timeWindowRes)));
    h.Add("Mask Window:");
    for (std::uint32_t b = 0; b < Boards(s); ++b) {
        h.Add("brd%c %uns", static_cast<char>('A' + b), static_cast<unsigned>(s.blockedWindow[b]));
    }
    h.Add("\nStart Threshold: %dmV\n", ThresholdCodeToMv(s.startThreshold));
    h.Add("Stop Threshold: %dmV\n", ThresholdCodeToMv(s.stopThreshold));
    AddStopDelays(h, s, false);
    // Unlike the TTTR header, the trailing comma stays and a newline is appended.
    h.Add("\n");
    h.Add(modeT ? "Mode: ITTR_T\n" : "Mode: ITTR_M\n");
    // Only the T variant shows the pulse statistics cycle.
    if (modeT) h.Add("Pulse Statistics Cycle:%u\n", static_cast<unsigned>(s.pulseCycle));
    h.Add("Control,\t Word_Number,\t Channel,\t inc-Serial, Serial,\t:Intensity\n");
    return h.Result();
}

}  // namespace

std::int32_t WriteT2Header(const TextHeaderSource& s, char* out, std::size_t capacity) {
    return WriteTttrHeader(s, out, capacity, false);
}
std::int32_t WriteT3Header(const TextHeaderSource& s, char* out, std::size_t capacity) {
    return WriteTttrHeader(s, out, capacity, true);
}
std::int32_t WriteIttrTHeader(const TextHeaderSource& s, char* out, std::size_t capacity) {
    return WriteIttrHeader(s, out, capacity, true);
}
std::int32_t WriteIttrMHeader(const TextHeaderSource& s, char* out, std::size_t capacity) {
    return WriteIttrHeader(s, out, capacity, false);
}

}  // namespace plrn
