/*
 * Counts T1 histogram words into per-board, per-channel bins and formats the result as text.
 * ParseT1Chunk reads 32-bit words. A head word picks the board and channel, creates their record
 * and restarts bin numbering. A tail word ends the frame, and every other word goes to T1Count,
 * either as a count/bin pair or as a count for the next bin. The frame state lives in m_state, so
 * a frame may span chunks. FormatT1Header and FormatT1Histogram read the records back through
 * ForEachT1Record.
 */
#include <string>

#include "ParseStatistics.h"
#include "RecordText.h"

namespace tagsift {

using namespace record;

T1ChannelStatus& ParseStatistics::T1Record(int board, int channel) {
    // The record is created on first use and keeps its board and channel so the formatters can
    // print them; T1Count later indexes the same slot through m_state.
    auto& slot = m_t1Table[static_cast<size_t>(board * kT1Channels + channel)];
    if (!slot) {
        slot = std::make_unique<T1ChannelStatus>();
        slot->board = board;
        slot->channel = channel;
    }
    return *slot;
}

const T1ChannelStatus* ParseStatistics::T1Channel(int board, int channel) const {
    // Null for an index outside the table or for a channel that no head word has named.
    if (board < 0 || board >= kBoards || channel < 0 || channel >= kT1Channels) return nullptr;
    return m_t1Table[static_cast<size_t>(board * kT1Channels + channel)].get();
}

void ParseStatistics::T1Count(uint32_t count, uint32_t bin) {
    // The record exists here because ParseT1Chunk counts words only after a head word has created
    // the record for m_state's board and channel.
    T1ChannelStatus& r = *m_t1Table[static_cast<size_t>(m_state.t1Board * kT1Channels + m_state.t1Channel)];
    ++r.countWords;
    // A bin at or past kT1MaxBins still counts as a word but is not stored.
    if (bin >= kT1MaxBins) return;
    if (bin >= r.bins.size()) {
        // Growth starts at 1024 and doubles until it covers bin, capped at kT1MaxBins; for
        // example, an empty vector and bin 3000 give 1024, 2048, 4096.
        size_t n = r.bins.size() < 1024 ? 1024 : r.bins.size() * 2;
        while (n <= bin) n *= 2;
        if (n > kT1MaxBins) n = kT1MaxBins;
        r.bins.resize(n, 0);
    }
    const uint64_t v = (r.bins[bin] += count);
    // The test is strict, so on a tie the first bin to reach the peak keeps it.
    if (v > r.peakCount) {
        r.peakCount = v;
        r.peakBin = static_cast<int32_t>(bin);
    }
    // highestBin decides how many rows the histogram prints.
    if (static_cast<int32_t>(bin) > r.highestBin) r.highestBin = static_cast<int32_t>(bin);
    // The flag lets the first count set the peak even when that count is zero.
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
        // A head word matches a fixed pattern once bits 16–19 (board) and bits 4–7 (channel) are
        // masked out.
        if ((w & ~0x000F00F0u) == 0xEB90BA00u) {
            m_state.t1Board = static_cast<int32_t>((w >> 16) & 15);
            m_state.t1Channel = static_cast<int32_t>((w >> 4) & 15);
            m_state.t1Bin = 0;
            m_state.t1FrameState = 1;
            ++m_t1.headCount;
            // Creates the record now so that T1Count can dereference its slot.
            T1Record(m_state.t1Board, m_state.t1Channel);
            continue;
        }
        if (w == kT1Tail) {
            ++m_t1.tailCount;
            // A tail outside a frame only counts; it does not start the post-tail state.
            if (m_state.t1FrameState == 1) m_state.t1FrameState = 2;
            continue;
        }
        if (m_state.t1FrameState == 0) {
            // Before the first frame head a word has no bin.
            ++m_t1.outsideWords;
            continue;
        }
        if (m_state.t1FrameState == 2 && w == 0) {
            // Words after a frame tail continue the frame's bin numbering;
            // zero words there (the padding of a frame buffer) add to no
            // count.
            if (layout == T1Layout::kSequential && m_state.t1Bin < kT1MaxBins) ++m_state.t1Bin;
            continue;
        }
        // Pairs hold the count in the upper 16 bits and the bin in the lower 16 bits; for example,
        // 0x00030010 adds 3 to bin 16.
        if (layout == T1Layout::kPairs) {
            T1Count(w >> 16, w & 0xFFFF);
        } else {
            T1Count(w, m_state.t1Bin);
            // The capped bin makes later words land at kT1MaxBins, which T1Count drops.
            if (m_state.t1Bin < kT1MaxBins) ++m_state.t1Bin;
        }
    }
}

void ParseStatistics::FormatT1Header(TextSink& sink, uint32_t resolution, const char* deviceName) const {
    std::string s = "Device Type: ";
    s += deviceName;
    s += "\nData For Channels:";
    int board = -1;
    ForEachT1Record([&](const T1ChannelStatus& r) {
        // Channels whose highest counted bin is 0 or below are left out of the list.
        if (r.highestBin <= 0) return;
        const int b = r.board;
        // A new board line starts whenever a record's board differs from the previous record's.
        if (b != board) {
            s += "\n\tbrd: ";
            // Board 0 prints as 'A', board 1 as 'B'.
            s += static_cast<char>('A' + b);
            s += ' ';
            board = b;
        }
        s += "chl: ";
        AppendDecimal(s, static_cast<uint64_t>(r.channel));
        s += ' ';
    });
    s += "\nWindow Resolution: ";
    AppendDecimal(s, resolution);
    s += "ps\n\n\n";
    sink.Append(s);
}

void ParseStatistics::FormatT1Histogram(TextSink& sink, uint32_t resolution, const char* deviceName) const {
    FormatT1Header(sink, resolution, deviceName);
    ForEachT1Record([&](const T1ChannelStatus& r) {
        if (r.peakCount == 0) return;  // all counts zero: no block
        // Reserve hands out room in the sink's buffer and Commit keeps what was written up to p.
        char* p = sink.Reserve(128);
        p = Put(p, "Board ");
        *p++ = static_cast<char>('A' + r.board);
        p = Put(p, ", Channel ");
        p = PutU(p, static_cast<uint64_t>(r.channel));
        p = Put(p, ": MAX @");
        // The peak time is bin times resolution; for example, bin 250 at 25 ps gives 6250ps.
        p = PutU(p, static_cast<uint64_t>(r.peakBin) * resolution);
        p = Put(p, "ps\nTime(ps)\tCount\n");
        sink.Commit(p);
        // Rows run from bin 0 through highestBin, and bins past the vector's end print 0.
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

}  // namespace tagsift
