// The ground-truth file of plrnsim (--truth-out): one line per generated
// event, marker and intensity record. The records are taken as the stream
// is made and written behind, formatted on a thread of their own, in their
// order: making the stream does not wait for the text (until the file is
// far behind), and the host's side of the instrument never does.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "SimPhysics.h"
#include "SimWriteBehind.h"

namespace plrn::sim {

class SimTruthFile {
public:
    SimTruthFile();

    bool Open(const std::string& path, std::string* error) { return m_Behind.Open(path, error); }
    explicit operator bool() const { return m_Behind.File() != nullptr; }

    // Takes records; waits only while kBehindLimit records are still
    // unwritten.
    void Add(std::span<const TruthEvent> records) { m_Behind.Add(records.data(), records.size()); }
    void Add(const TruthEvent& e) { m_Behind.Add(&e, 1); }
    // Returns once every record taken is in the file.
    void Flush() { m_Behind.Flush(); }

    // The line of a record, without its line end, into `out` (at least
    // kLineBytes); answers its length.
    static constexpr std::size_t kLineBytes = 96;
    static std::size_t FormatLine(const TruthEvent& e, char* out);

private:
    static constexpr std::size_t kBehindLimit = 1u << 20;  // records
    static constexpr std::size_t kBlockRecords = 4096;     // gathered, then formatted and written at once

    // Written behind, formatted on the writer's thread; what is still
    // behind is written when the file goes.
    WriteBehind<TruthEvent> m_Behind;
};

}  // namespace plrn::sim
