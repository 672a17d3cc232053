/*
 * Turns truth records into text lines and writes them through the write-behind queue. The
 * constructor hands the queue a formatter that runs on the writer's thread: for each block it
 * formats every record with FormatLine into one buffer and writes the block with a single fwrite.
 * FormatLine writes 'E' lines with channel, time and sync (and group when nonzero), 'M' lines with
 * value, time and sync, and 'I' lines for any other kind with channel, value and sync.
 */
#include "SimTruthFile.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace plrn::sim {

// The buffer is owned by the lambda, so it is allocated once and reused for every block. Each
// record takes its line plus one '\n', which overwrites the '\0' FormatLine leaves at the end, so
// the block stays one continuous run of text.
SimTruthFile::SimTruthFile()
    : m_Behind(kBehindLimit, kBlockRecords,
               [text = std::vector<char>(kBlockRecords * kLineBytes)](
                   std::FILE* file, const TruthEvent* records, std::size_t count) mutable {
                   std::size_t used = 0;
                   for (std::size_t i = 0; i < count; ++i) {
                       used += FormatLine(records[i], text.data() + used);
                       text[used++] = '\n';
                   }
                   std::fwrite(text.data(), 1, used, file);
               }) {}

namespace {
// Each overload writes at most 20 characters, the length of the longest 64-bit decimal value, and
// returns the end of what it wrote.
char* Put(char* p, std::uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }
char* Put(char* p, std::int64_t v) { return std::to_chars(p, p + 20, v).ptr; }
}  // namespace

// Without printf: the file keeps up with a stream of millions of records a
// second on one busy processor.
std::size_t SimTruthFile::FormatLine(const TruthEvent& e, char* out) {
    char* p = out;
    switch (e.kind) {
        case TruthEvent::Event:
            *p++ = 'E';
            *p++ = ' ';
            p = Put(p, std::int64_t{e.channel});
            *p++ = ' ';
            p = Put(p, e.timePs);
            *p++ = ' ';
            p = Put(p, e.sync);
            // A zero group is left off, so such Event lines have three numbers after the letter.
            if (e.group != 0) {
                *p++ = ' ';
                p = Put(p, e.group);
            }
            break;
        case TruthEvent::Marker:
            *p++ = 'M';
            *p++ = ' ';
            p = Put(p, std::uint64_t{e.value});
            *p++ = ' ';
            p = Put(p, e.timePs);
            *p++ = ' ';
            p = Put(p, e.sync);
            break;
        default:
            *p++ = 'I';
            *p++ = ' ';
            p = Put(p, std::int64_t{e.channel});
            *p++ = ' ';
            p = Put(p, std::uint64_t{e.value});
            *p++ = ' ';
            p = Put(p, e.sync);
            break;
    }
    *p = '\0';
    return static_cast<std::size_t>(p - out);
}

}  // namespace plrn::sim
