/*
 * Builds the text report of a T1 run: a header with the device, each board's enabled channels,
 * board settings and the position of the overall histogram peak, then one section per enabled
 * channel listing each bin's time in picoseconds and its count. WriteT1Text makes the header with
 * T1TextHeader, then walks the enabled channels through CT1Histograms::ForEachEnabled, formats
 * each one with T1TextSection and hands every string to the caller's write callback, ending at the
 * first failed write. BinWidthPs turns the power-of-two codes in T1TextSource into picoseconds for
 * the header and for the rows.
 */
#include "t1/PlrnT1Text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "PlrnHelpers.h"
#include "recording/PlrnFastDecimal.h"
#include "recording/PlrnTextFormat.h"

namespace plrn {

namespace {

// Gives 2^code ps; codes outside 0..63 give 0 instead of shifting by an out-of-range amount. For
// example, code 4 gives 16 ps, while code 64 gives 0, so every row time and the MAX position then
// print as 0.
std::uint64_t BinWidthPs(std::int32_t code) { return code >= 0 && code < 64 ? std::uint64_t(1) << code : 0; }

void AppendF(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a 256-byte stack buffer. vsnprintf answers the length the whole text would need, so
// n is clamped to 255 and longer output is cut there; a negative n appends nothing.
void AppendF(std::string* out, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) out->append(line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
}

}  // namespace

std::string T1TextHeader(const T1TextSource& s, const CT1Histograms& histograms) {
    std::string h;
    AppendF(&h, "Device Type: %s\n", s.deviceName.c_str());
    AppendF(&h, "Firmware Version: %s\n", s.firmware.c_str());
    h += "Data For Channels:";
    // Each board lists its enabled channels by the model's slots per board.
    const std::int32_t slots = s.slots > 0 ? s.slots : 1;
    // At most 8 boards are listed, lettered A to H.
    for (std::int32_t b = 0; b < s.boardCount && b < 8; ++b) {
        const std::int32_t first = b * slots;
        // A board whose first slot lies at bit 64 or beyond has no bits in the 64-bit mask, and
        // shifting by that much would be undefined.
        if (first >= 64) break;
        // Keeps the board's low `slots` bits; 64 or more slots takes the whole word because 1ull
        // << 64 is undefined. Example: slots 8, board 1, mask 0x0300 gives group 0x03, printed as
        // "brd B : CH1 CH2".
        const std::uint64_t group = (s.channelMask >> first) & (slots >= 64 ? ~0ull : ((1ull << slots) - 1));
        // A board with no enabled channel gets no line at all.
        if (group == 0) continue;
        AppendF(&h, "\n\tbrd %c : ", 'A' + b);
        for (std::int32_t i = 1; i <= slots; ++i)
            if ((group >> (i - 1)) & 1u) AppendF(&h, "CH%d ", i);
    }
    h += "\n";
    AppendF(&h, "Start Freqency Division: %u\n", static_cast<unsigned>(s.startFreqDiv));
    AppendF(&h, "Window Resolution: %ups\n", static_cast<unsigned>(BinWidthPs(s.timeWindowRes)));
    AppendF(&h, "Mask Window: %u ns\n", static_cast<unsigned>(s.blockedWindow));
    AppendF(&h, "Start Threshold: %dmV\n", ThresholdCodeToMv(s.startThreshold));
    AppendF(&h, "Stop Threshold: %dmV\n", ThresholdCodeToMv(s.stopThreshold));
    h += "\n\n";
    // The peak bin is turned into picoseconds with the row bin width: binCode 4 (16 ps) and peak
    // bin 100 print "@1600 ps", and channel index 0 prints as CH1.
    const CT1Histograms::PeakChannel peak = histograms.FindOverallPeak();
    AppendF(&h, "MAX(For All Channels) @%" PRIu64 " ps on CHANNEL:CH%d\n\n",
            BinWidthPs(s.binCode) * static_cast<std::uint32_t>(peak.peakBin), peak.channel + 1);
    return h;
}

// The sequential layout names only the channel; otherwise the board letter comes first, from board
// 0 as 'A'.
std::string T1TextSection(const T1TextSource& s, const CT1ChannelStatus& status, bool sequential) {
    std::string text;
    if (sequential) {
        AppendF(&text, "The histogram from CH%d:\n", status.channel + 1);
    } else {
        AppendF(&text, "The histogram from brd %c CH%d:\n", 'A' + status.board, status.channel + 1);
    }
    const std::uint64_t w = BinWidthPs(s.binCode);
    // Prints no more rows than the source asks for and no more than the channel has bins.
    const std::uint32_t rows = std::min<std::uint32_t>(s.rows, status.bins);
    const std::size_t start = text.size();
    text.resize(start + std::size_t(rows) * 42 + 2);  // two 20-digit numbers, a tab and a line end per row
    // Digits are written straight into the reserved space, and p advances past each number; the
    // string is cut back to the real length afterwards.
    char* p = text.data() + start;
    for (std::uint32_t i = 0; i < rows; ++i) {
        // Row time is the bin index times the bin width: a 16 ps width and row 3 give 48.
        p = fastdec::Write(p, w * i);
        *p++ = '\t';
        p = fastdec::Write(p, status.histogram[i]);
        *p++ = '\n';
    }
    *p++ = '\n';
    *p++ = '\n';
    // Drops the unused part of the worst-case reservation.
    text.resize(static_cast<std::size_t>(p - text.data()));
    return text;
}

// `written` counts only the bytes of writes that reported success. Returning ok from the lambda
// ends the walk over the channels at the first failed section write.
bool WriteT1Text(const T1TextSource& s, const CT1Histograms& histograms,
                 const std::function<bool(const char*, std::size_t)>& write, std::uint64_t* bytes) {
    std::uint64_t written = 0;
    const std::string header = T1TextHeader(s, histograms);
    bool ok = write(header.data(), header.size());
    if (ok) written += header.size();
    if (ok) {
        histograms.ForEachEnabled([&](const CT1ChannelStatus& status) {
            const std::string section = T1TextSection(s, status, histograms.Sequential());
            ok = write(section.data(), section.size());
            if (ok) written += section.size();
            return ok;
        });
    }
    // bytes may be null. After a failure it still holds the total of the writes that succeeded
    // before it.
    if (bytes != nullptr) *bytes = written;
    return ok;
}

}  // namespace plrn
