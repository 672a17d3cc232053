/*
 * Builds the report text of a parse run and holds the sequence checks that feed it. Decoders call
 * the Check and Count methods word by word; these bump counters and add error texts to bounded
 * ErrorLists. After the run, the Format methods turn the collected TTTR, ITTR and T1 data into
 * text, and RunNotes tells what the lists could not keep. The TTTR package checks depend on the
 * order head, then the package's words, then tail: the head clears the word counter that the tail
 * compares.
 */
#include <string>
#include <vector>

#include "ParseStatistics.h"

namespace tagsift {

namespace {

// The label followed by the decimal value.
void Field(std::string& out, const char* label, uint64_t v) {
    out += label;
    AppendDecimal(out, v);
}

// "<lead><previous><middle><current>\n": a value that does not follow the
// one before it.
std::string SequenceError(const char* lead, int64_t previous, const char* middle, int64_t current) {
    std::string t = lead;
    AppendSignedDecimal(t, previous);
    t += middle;
    AppendSignedDecimal(t, current);
    t += "\n";
    return t;
}

// Books value as the next serial after previous, serials running from 0 to
// mask: when it is not, the error text "<lead><previous><middle><value>\n".
// Then previous := value. True when value is the highest serial.
template <class T>
bool CheckStep(ErrorList& errors, const char* lead, const char* middle, T& previous, T value, uint32_t mask) {
    // The comparison is done in uint32_t so the step wraps at mask: with mask 0x3FF, 1023 followed
    // by 0 passes, and a previous of -1 (where package serials start) lets a first serial of 0
    // pass.
    if (static_cast<uint32_t>(value) != ((static_cast<uint32_t>(previous) + 1) & mask)) {
        errors.Add(SequenceError(lead, previous, middle, value));
    }
    // previous is updated even after an error, so one gap gives one error instead of an error on
    // every later value.
    previous = value;
    // A wrap is counted when the top serial is seen, not when the sequence returns to 0.
    return static_cast<uint32_t>(value) == mask;
}

// "Error <i>: \n<text>" for every kept text and then for extra (when given).
void FormatNumberedErrors(std::string& out, const ErrorList& list, const std::string* extra) {
    // Numbering starts at 0 and runs on from the kept texts into extra, so extra takes the next
    // number.
    size_t i = 0;
    auto one = [&](const std::string& text) {
        Field(out, "Error ", i++);
        out += ": \n";
        out += text;
    };
    for (const auto& t : list.texts) one(t);
    if (extra != nullptr) one(*extra);
}

// "<label>Yes\n\n" for an empty error list, else "<label>No\n" and its texts.
void FormatContinuity(std::string& out, const char* label, const ErrorList& list) {
    out += label;
    // Empty also counts dropped texts, so a list whose texts were all dropped prints "No" with
    // nothing beneath it.
    if (list.Empty()) {
        out += "Yes\n\n";
    } else {
        out += "No\n";
        for (const auto& t : list.texts) out += t;
    }
}

// "<label><n>" when n is not 0: a console line of the run notes.
void AddNote(std::vector<std::string>& notes, const char* label, uint64_t n) {
    // A zero count gives no line, so a clean run has no notes.
    if (n == 0) return;
    std::string line = label;
    AppendDecimal(line, n);
    notes.push_back(std::move(line));
}

// "<board>\t<channel>\t" of a report row.
void FormatBoardChannel(std::string& out, int board, int channel) {
    AppendDecimal(out, static_cast<uint64_t>(board));
    out += '\t';
    AppendDecimal(out, static_cast<uint64_t>(channel));
    out += '\t';
}

}  // namespace

void ErrorList::Add(std::string text) {
    // Beyond kMaxErrorTexts only the count grows; RunNotes reports it as texts not listed.
    if (texts.size() < kMaxErrorTexts) {
        texts.push_back(std::move(text));
    } else {
        ++dropped;
    }
}

void ChannelTable::Format(std::string& out) const {
    for (int b = 0; b < kBoards; ++b) {
        for (int c = 0; c < kChannels; ++c) {
            // Only nonzero cells are printed, board by board with channels in ascending order.
            if (counts[b][c] == 0) continue;
            FormatBoardChannel(out, b, c);
            AppendDecimal(out, counts[b][c]);
            out += '\n';
        }
    }
}

// ---------------------------------------------------------------------------
// TTTR statistics

void TttrStatistics::CheckSyncPulseSeq(int32_t value) {
    // Every sync overflow word is counted, and also counts toward the package length, whether or
    // not its value follows the one before.
    ++syncOverflowCount;
    ++wordCounter;
    CheckStep(syncErrors,
              "Sync Pulse Seq Overflow Error: Previous Value: ", ",\tCurrent Value: ", previousSync, value,
              0x3FF);
}

void TttrStatistics::CheckPackageSerial(int32_t length, int32_t serial) {
    ++packageHeadCount;
    // The head starts a new package: its length is stored and the word counter cleared, so
    // CheckPackageLength at the tail compares only the words counted since this head.
    expectedPackageLength = length;
    wordCounter = 0;
    if (CheckStep(packageSerialErrors, "Package Serial Error: Previous Value: ", ",\tCurrent Value: ",
                  previousPackageSerial, serial, 0x3FF)) {
        ++packageOverflowCount;
    }
}

void TttrStatistics::CheckPackageLength() {
    ++packageTailCount;
    // For example, a head with length 3 followed by two channel events and a marker passes; with
    // one word missing the text reads "Actual Number: 2". previousPackageSerial holds this
    // package's serial here, set by its head.
    if (wordCounter != expectedPackageLength) {
        std::string t = "Package Length Error, At Package with Serial:";
        AppendSignedDecimal(t, previousPackageSerial);
        t += ",\tData Length: ";
        AppendSignedDecimal(t, expectedPackageLength);
        t += ",\tActual Number: ";
        AppendSignedDecimal(t, wordCounter);
        t += "\n";
        errors.Add(std::move(t));
    }
}

void TttrStatistics::FormatTttrReport(std::string& out) const {
    // plainStream 1 marks a stream without packages: zero data heads or tails are shown as 1, and
    // the package lines are left out.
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
            AppendDecimal(out, storageSerials[i]);
            out += '\t';
            // A line break follows indices 0, 20, 40 and so on.
            if (i % 20 == 0) out += '\n';
        }
    }
    out += "\n\n";
    size_t markerEntries = 0;
    // Counts the distinct marker patterns seen at least once, not the marker words.
    for (uint64_t m : markers) markerEntries += m != 0 ? 1 : 0;
    Field(out, "Marker Numbers:", markerEntries);
    out += "\n";
    for (int m = 0; m < 16; ++m) {
        if (markers[m] == 0) continue;
        // Patterns with a single bit get an M1 to M4 label line; other patterns print only their
        // "[pattern,count]" line.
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
    // Serial continuity is checked only when the header's zero update is 1; serials wrap at
    // 0xFFFF, so 65535 followed by 0 passes.
    if (header.zeroUpdate == 1 && serial != ((previousStatisticsSerial + 1) & 0xFFFF)) {
        errors.Add(SequenceError("Statistics Lead Error: Previous Serial: ", previousStatisticsSerial,
                                 ",\tCurrent Serial: ", serial));
    }
    // A serial below the previous one is taken as a wrap; the report compares this count with the
    // overflow words actually read.
    if (previousStatisticsSerial > serial) ++calculatedOverflowCount;
    previousStatisticsSerial = serial;
}

void IttrStatistics::CheckStatisticsOverflow(uint32_t value) {
    // The word is counted before the check, so the count includes words that break the sequence.
    ++overflowWordCount;
    if (CheckStep(errors, "Statistics Overflow Value Error: Previous Overflow Value: ",
                  ",\tCurrent Overflow Value: ", previousOverflowValue, value, 0xFFFF)) {
        ++overflowWrapCount;
    }
}

void IttrStatistics::CheckIttrPackageSerial(int32_t serial) {
    ++packageHeadCount;
    // Both ITTR sequence checks write into the one errors list.
    if (CheckStep(errors, "Package Serial Value Error: Previous Package Serial Value: ",
                  ",\tCurrent Package Serial Value: ", previousPackageSerial, serial, 0xFFFF)) {
        ++packageSerialWrapCount;
    }
}

void IttrStatistics::FormatIttrReport(std::string& out) const {
    out += "----------------ITTR Statistics Report---------------: \n";
    out += "Header Info:\n";
    out += "Version: 0x";
    AppendHexDigits(out, static_cast<uint32_t>(header.version));
    out += "\nStatistics Number: 0x";
    AppendHexAndDecimal(out, header.statisticsNumber);
    out += "\nPeriod: 0x";
    AppendHexAndDecimal(out, header.period);
    out += "\nZero Update: 0x";
    AppendHexDigits(out, static_cast<uint32_t>(header.zeroUpdate));
    out += "\n\n";
    out += "Enabled Channles:\n";
    const uint64_t mask = header.Mask();
    for (int c = 0; c < 64; ++c) {
        // Bit c of the 64-bit mask stands for channel c; a line ends after channels 31 and 63, one
        // line per mask word.
        if ((mask >> c) & 1u) {
            AppendDecimal(out, static_cast<uint64_t>(c));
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
    std::string overflowText;
    // A mismatch between the wraps inferred from serials and the overflow words read becomes one
    // more numbered error after the kept texts.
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

void ParseStatistics::FormatT1Report(std::string& out) const {
    Field(out, "T1 Statistics Report: \nHead Number:", m_t1.headCount);
    Field(out, "\tTail Number:", m_t1.tailCount);
    out += "\n";
    out += "Board,\t Channel,\t Total Event Number,\t Max Value(MaxY@X)\n";
    ForEachT1Record([&](const T1ChannelStatus& r) {
        // Channels without count words are left out; the columns give the total count words and
        // the peak count at its first bin.
        if (r.countWords == 0) return;
        FormatBoardChannel(out, r.board, r.channel);
        AppendDecimal(out, r.countWords);
        out += '\t';
        AppendDecimal(out, r.statPeakCount);
        out += '@';
        AppendDecimal(out, static_cast<uint64_t>(r.statPeakBin));
        out += '\n';
    });
}

// dataType follows DecodeOptions: 1 is T1, 2 and 3 are TTTR, 4 and 5 are ITTR; any other value
// gives no notes.
std::vector<std::string> ParseStatistics::RunNotes(int32_t dataType) const {
    std::vector<std::string> notes;
    switch (dataType) {
        case 1:
            AddNote(notes, "Words Outside Frames: ", m_t1.outsideWords);
            break;
        case 2:
        case 3:
            AddNote(notes, "Words Without Class: ", m_tttr.noClassWords);
            // Adds up the dropped texts of all three TTTR lists.
            AddNote(notes, "Error Texts Not Listed: ",
                    m_tttr.syncErrors.dropped + m_tttr.packageSerialErrors.dropped + m_tttr.errors.dropped);
            // The storage overflow words minus the serials kept gives the number that were counted
            // but not listed.
            AddNote(notes, "Storage Serials Not Listed: ",
                    m_tttr.storageOverflowCount - m_tttr.storageSerials.size());
            break;
        case 4:
        case 5:
            AddNote(notes, "Words Without Class: ", m_ittr.noClassWords);
            AddNote(notes, "Error Texts Not Listed: ", m_ittr.errors.dropped);
            break;
        default:
            break;
    }
    return notes;
}

}  // namespace tagsift
