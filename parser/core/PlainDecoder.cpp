/*
 * Decodes plain T2 and T3 streams of 32-bit words and writes the fixed text header of both modes.
 * Events (bit 31 clear) go to the board's count row and, when writing, to one text line each. Sync
 * overflows, markers and section-text words update the shared decoder state, head and end words
 * are skipped, and anything else counts as a word without class. RunPlain picks a template by
 * T2/T3 and by writeRecords. SectionWord and SectionRecord build the section text piece by piece
 * across calls, since it lives in m_state.
 */
#include <cstring>
#include <string>

#include "ParseStatistics.h"
#include "RecordText.h"

namespace tagsift {

using namespace record;

namespace {

// True for the TTTR data head of the plain writers: EB, (b1 & 0x90) = 0x90,
// B7 and the mode byte.
inline bool IsPlainHead(uint32_t w, uint32_t modeByte) {
    // Bits 31..24 are EB, bits 23 and 20 are set, bits 15..8 are B7, and the low byte is the mode:
    // 0x12 for T2, 0x13 for T3.
    return (w >> 24) == 0xEB && ((w >> 16) & 0x90) == 0x90 && ((w >> 8) & 0xFF) == 0xB7 &&
           (w & 0xFF) == modeByte;
}

// True for the start and continuation words of a section text.
inline bool IsSectionWord(uint32_t w) { return ((w >> 24) & 0xFE) == 0xB2 || ((w >> 24) & 0xFE) == 0xA2; }

void FormatTttrHeader(TextSink& sink, uint32_t resolution, const char* deviceName, bool t3) {
    std::string s = "Device Type: ";
    s += deviceName;
    s += "\nFirmware Version:Dummy Version\nStart Freqency Division:0\nWindow Resolution:";
    AppendDecimal(s, resolution);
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

// Builds the section text in m_state.headerText across calls. A start word resets it and returns
// kind 7, each of the next eight words appends its piece and returns digitState + 3 (8..15), and
// any later word returns 16 and adds nothing. The pieces total 44 bytes, within the 64-byte
// buffer.
int ParseStatistics::SectionWord(uint32_t w, bool start) {
    // What each digit word adds, by digitState 5..12: 'a' to 'f' are the
    // digits of the nibbles at bits 20, 16, 12, 8, 4 and 0, 'B' is the last
    // byte of the word, '.' and ' ' stand for themselves.
    static constexpr const char* kPieces[8] = {"cd.ef",  "abcdef", "abB ",    "bcd.ef",
                                               "abcdef", "abB ",   "abcdef.", "abcdef"};
    if (start) {
        m_state.digitState = 5;
        m_state.headerTextLength = 0;
        return 7;
    }
    if (m_state.digitState < 5 || m_state.digitState > 12) return 16;
    char* t = m_state.headerText + m_state.headerTextLength;
    for (const char* c = kPieces[m_state.digitState - 5]; *c != '\0'; ++c) {
        // For example, at digitState 5 the piece "cd.ef" of 0xA2012345 takes the nibbles at bits
        // 12, 8, 4 and 0 and appends "23.45".
        if (*c >= 'a' && *c <= 'f') {
            *t++ = static_cast<char>('0' + ((w >> (20 - 4 * (*c - 'a'))) & 15));
        } else {
            *t++ = *c == 'B' ? static_cast<char>(w & 0xFF) : *c;
        }
    }
    m_state.headerTextLength = static_cast<int32_t>(t - m_state.headerText);
    const int kind = m_state.digitState + 3;
    ++m_state.digitState;
    return kind;
}

void ParseStatistics::SectionRecord(uint32_t w, TextSink& sink, bool write) {
    const int kind = SectionWord(w, ((w >> 24) & 0xFE) == 0xB2);
    // Kind 15 comes from the eighth word after the start, when the text is complete, so the text
    // is written once, followed by a line end.
    if (write && kind == 15) {
        char* p = sink.Reserve(128);
        std::memcpy(p, m_state.headerText, static_cast<size_t>(m_state.headerTextLength));
        p += m_state.headerTextLength;
        *p++ = '\n';
        sink.Commit(p);
    }
}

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
    // With no whole word the call returns 0 and leaves the state and the plain flag as they are.
    if (words == 0) return 0;
    if (writeRecords) return RunPlainWords<kT3, true>(data, words, sink, resolution);
    return RunPlainWords<kT3, false>(data, words, sink, resolution);
}

template <bool kT3, bool kWrite>
uint64_t ParseStatistics::RunPlainWords(const uint8_t* data, size_t words, TextSink& sink,
                                        uint64_t resolution) {
    const uint64_t before = sink.Produced();
    auto& row = m_tttr.events.counts[m_state.board & (kBoards - 1)];
    // Only T2 uses the base, since T3 times come from the bin field alone.
    uint64_t base = m_state.OverflowSerial() << 25;  // T2 time of the current sync overflow
    uint64_t events = 0;
    bool other = false;  // a word that is neither event, head nor end
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = LoadWord(data + 4 * i);
        // Bit 31 clear: an event of channel w >> 25 (0..63). This decoder never changes the board,
        // so row stays valid for the whole chunk.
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
                    // T2 time: (overflow serial * 2^25 + low 25 bits) * resolution.
                    p = PutU(p, (base + (w & 0x1FFFFFFu)) * resolution);
                }
                *p++ = '\n';
                sink.Commit(p);
            }
            continue;
        }
        // Head and end words are skipped and do not count as other words.
        if (w == kEndWord || IsPlainHead(w, kT3 ? 0x13 : 0x12)) continue;
        other = true;
        if ((w >> 25) == 127) {
            const int32_t v = static_cast<int32_t>(w & 0x3FF);
            SyncOverflow(v);
            // The overflow serial has just changed, so the T2 base follows it.
            if constexpr (!kT3) base = m_state.OverflowSerial() << 25;
            if (kWrite && writeOverflow) {
                char* p = sink.Reserve(kT3 ? 96 : 32);
                if constexpr (kT3) {
                    p = Put(p, "Overflow\t1\t63\t");
                    // T3 overflow line: the bin field times resolution, then the overflow value.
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
            // Words matching no class are counted and never written.
            ++m_tttr.noClassWords;
        }
    }
    // wordCounter counts event words only.
    m_tttr.wordCounter += static_cast<int64_t>(events);
    // A T2 stream is plain once it has anything but head and end words; a T3
    // stream once it has an event.
    if (events > 0 || (!kT3 && other)) m_tttr.plainStream = 1;
    return sink.Produced() - before;
}

}  // namespace tagsift
