/*
 * Decodes the ITTR statistics stream into text and into the statistics kept in m_ittr.
 * ParseIttrChunk reads each chunk as 32-bit words and drives m_state.ittrState, which carries over
 * between chunks: a head word resets it to 0, IttrHeaderWord fills the header from the next five
 * words, two more words are passed over and the header text is written, and later words are
 * classified by their top bits into package, statistics-row, intensity and overflow records.
 * FinishRecords ends a row still open after the last chunk.
 */
#include <string>

#include "ParseStatistics.h"
#include "RecordText.h"

namespace tagsift {

using namespace record;

namespace {

// "<lead><hex>=><decimal>] \n" of the bracketed ITTR records.
template <size_t N>
inline char* PutHexRecord(char* p, const char (&lead)[N], uint32_t v) {
    p = Put(p, lead);
    p = PutX(p, v);
    p = Put(p, "=>");
    p = PutU(p, v);
    return Put(p, "] \n");
}

}  // namespace

void ParseStatistics::FinishRecords(TextSink& sink) { CloseIttrRow(sink, true); }

// The row of a statistics word stays open for its intensity words; any
// other line of the text ends it first. The row state follows the text
// whether or not it is written.
void ParseStatistics::CloseIttrRow(TextSink& sink, bool write) {
    // Returning early means that a second close, or a close with no row open, writes no extra line
    // end.
    if (!m_state.ittrRowOpen) return;
    m_state.ittrRowOpen = false;
    if (write) sink.Append("\n", 1);
}

// Called only for states 0 to 4, so the default branch takes state 4. Example: w = 0x12000005
// gives version 0x12 and statistics number 5.
void ParseStatistics::IttrHeaderWord(uint32_t w) {
    IttrHeader& h = m_state.ittrHeader;
    switch (m_state.ittrState) {
        case 0:
            h.version = static_cast<int32_t>(w >> 24);
            h.statisticsNumber = static_cast<int32_t>(w & 0xFFFFFF);
            break;
        case 1:
            h.period = static_cast<int32_t>(w);
            break;
        case 2:
            h.maskLow = w;
            break;
        case 3:
            h.maskHigh = w;
            break;
        default:
            h.zeroUpdate = static_cast<int32_t>(w);
            break;
    }
    m_ittr.header = h;
    ++m_state.ittrState;
}

void ParseStatistics::FormatIttrHeader(TextSink& sink) const {
    const IttrHeader& h = m_state.ittrHeader;
    std::string s = "Mode: 0x";
    AppendHexDigits(s, m_state.ittrHead);
    // The low byte of the head word gives the mode: 0x10 is ITTR_T, and any other value is ITTR_M.
    s += (m_state.ittrHead & 0xFF) == 0x10 ? ", ITTR_T\n" : ", ITTR_M\n";
    s += "Version: 0x";
    AppendHexDigits(s, static_cast<uint32_t>(h.version));
    s += "=>";
    // The version's two nibbles print as major.minor, so 0x12 becomes 1.2.
    AppendDecimal(s, static_cast<uint32_t>(h.version >> 4) & 15);
    s += '.';
    AppendDecimal(s, static_cast<uint32_t>(h.version) & 15);
    s += "\nStatistics Number(";
    s += h.statisticsNumber == 0 ? "Stop By Software" : "Stop by N automatically";
    s += "): 0x";
    AppendHexDigits(s, static_cast<uint32_t>(h.statisticsNumber));
    s += "=>";
    AppendDecimal(s, static_cast<uint32_t>(h.statisticsNumber));
    s += "\n";
    if (h.period == 0) {
        s += "Statistics Period: M(Depends on Marker)\n";
    } else {
        s += "Statistics Period: 0x";
        AppendHexAndDecimal(s, h.period);
        s += " us\n";
    }
    s += "Zero Update: 0x";
    AppendHexDigits(s, static_cast<uint32_t>(h.zeroUpdate));
    s += "\n\nChannels Enabled:\n";
    const uint64_t mask = h.Mask();
    for (int n = 0; n < 64; ++n) {
        s += "ch ";
        AppendDecimal(s, static_cast<uint64_t>(n));
        s += ((mask >> n) & 1u) ? ":True, \t" : ":False, \t";
        if (n % 8 == 7) s += '\n';
    }
    s += "\n\nWordNumber\tChannel\tSerialSynced\tSerial\tIntensity\n";
    sink.Append(s);
}

uint64_t ParseStatistics::ParseIttrChunk(const uint8_t* data, size_t length, TextSink& sink) {
    // The result is the number of bytes the sink produced for this chunk; bytes after the last
    // whole word are not read.
    const uint64_t before = sink.Produced();
    const size_t words = length / 4;
    const bool write = writeRecords;
    char line[96];
    // Ends an open row, then writes the n bytes of line.
    auto putLine = [&](const char* text, size_t n) {
        CloseIttrRow(sink, write);
        if (write) sink.Append(text, n);
    };
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = LoadWord(data + 4 * i);
        // Clearing bits 16 to 19 lets a head word match for any board, so 0xEB93B110 is a head of
        // board 3.
        const uint32_t masked = w & ~0xF0000u;
        if (masked == 0xEB90B110u || masked == 0xEB90B111u) {
            m_state.ittrHead = w;
            m_state.ittrState = 0;
            m_state.board = static_cast<int32_t>((w >> 16) & 15);
            continue;
        }
        // The end word is tested before the header states, so it also ends a header that is still
        // being read.
        if (w == kEndWord) {
            m_state.ittrState = 16;
            continue;
        }
        if (m_state.ittrState <= 4) {
            IttrHeaderWord(w);
            continue;
        }
        // States 5 and 6 pass over two words after the header; the second of them writes the
        // header text, ending any open row first.
        if (m_state.ittrState == 5) {
            m_state.ittrState = 6;
            continue;
        }
        if (m_state.ittrState == 6) {
            CloseIttrRow(sink, write);
            if (write) FormatIttrHeader(sink);
            m_state.ittrState = 7;
            continue;
        }
        if (w == kStorageMark) {
            m_state.ittrState = 8;
            continue;
        }
        if (m_state.ittrState == 8) {
            m_ittr.CheckStatisticsOverflow(w);
            char* p = Put(line, "Data Overflow, Value: 0x");
            p = PutX(p, w);
            p = Put(p, "=>");
            p = PutS(p, static_cast<int32_t>(w));
            p = Put(p, ", \n");
            putLine(line, static_cast<size_t>(p - line));
            m_state.ittrState = 9;
            continue;
        }
        // Nibbles 9 and 0xA are tested before the two-bit classes: top bits 01 lead a row, 00
        // carry intensity, and nibbles 0xB to 0xE count as unclassified.
        const uint32_t top4 = w >> 28;
        if (top4 == 9) {
            m_state.ittrState = 10;
            const uint32_t serial = w & 0xFFFF;
            m_ittr.CheckIttrPackageSerial(static_cast<int32_t>(serial));
            char* p = PutHexRecord(line, "[Package Head, Serial: 0x", serial);
            putLine(line, static_cast<size_t>(p - line));
        } else if (top4 == 0xA) {
            m_state.ittrState = 13;
            ++m_ittr.packageTailCount;
            putLine("[Package Tail] \n", 16);
        } else if ((w >> 30) == 1) {
            m_state.ittrState = 11;
            const uint32_t count = (w >> 24) & 15;
            const uint32_t channel = (w >> 16) & 63;
            const uint32_t serial = w & 0xFFFF;
            m_state.ittrExpected = static_cast<int32_t>(count);
            m_ittr.CheckStatisticsLead(m_state.board, static_cast<int32_t>(channel),
                                       static_cast<int32_t>(serial));
            char* p = line;
            if (write) {
                p = PutU(p, count);
                *p++ = '\t';
                p = PutU(p, channel);
                *p++ = '\t';
                p = PutU(p, m_state.OverflowSerial() * 65536 + serial);
                *p++ = '\t';
                p = PutU(p, serial);
                *p++ = '\t';
                // A row with no intensity words ends at once; otherwise it stays open for them.
                if (count == 0) *p++ = '\n';
            }
            putLine(line, static_cast<size_t>(p - line));
            m_state.ittrRowOpen = count != 0;
        } else if ((w >> 30) == 0) {
            // The first expected intensity value completes the open row with its own line end, and
            // each later one takes a line of its own. Without an expected count the word is
            // counted as unclassified.
            if (m_state.ittrExpected > 0) {
                m_state.ittrState = 12;
                --m_state.ittrExpected;
                m_ittr.CountIttrChannelEvent();
                m_state.ittrRowOpen = false;
                if (write) {
                    // 32 bytes hold the at most ten digits of a 30-bit value and its line end.
                    char* p = sink.Reserve(32);
                    p = PutU(p, w & 0x3FFFFFFFu);
                    *p++ = '\n';
                    sink.Commit(p);
                }
            } else {
                ++m_ittr.noClassWords;
            }
        } else if (top4 == 0xF) {
            // The low 16 bits go to the overflow check and to AdvanceOverflow; the record is
            // written only when writeOverflow is set.
            const uint32_t v = w & 0xFFFF;
            m_ittr.CheckStatisticsOverflow(v);
            AdvanceOverflow(static_cast<int32_t>(v));
            m_state.ittrState = 14;
            if (writeOverflow) {
                char* p = PutHexRecord(line, "[Statistics Serial Overflow, Value: 0x", v);
                putLine(line, static_cast<size_t>(p - line));
            }
        } else if (top4 == 8) {
            m_state.ittrState = 15;
        } else {
            ++m_ittr.noClassWords;
        }
    }
    return sink.Produced() - before;
}

}  // namespace tagsift
