// The ground-truth file of plrnsim (--truth-out): one line per generated
// event, marker and intensity record. The events are taken as the stream
// is served and written behind, formatted on a thread of their own, in
// their order: serving the stream does not wait for the text.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimPhysics.h"

namespace plrn::sim {

class SimTruthFile {
public:
    SimTruthFile() = default;
    SimTruthFile(const SimTruthFile&) = delete;
    SimTruthFile& operator=(const SimTruthFile&) = delete;
    // What is still behind is written; the file is closed.
    ~SimTruthFile();

    bool Open(const std::string& path, std::string* error);
    explicit operator bool() const { return m_File != nullptr; }

    // Takes one record; waits only while kBehindLimit records are still
    // unwritten.
    void Add(const TruthEvent& e);
    // Returns once every record taken is in the file.
    void Flush();

    // The line of a record, without its line end, into `out` (at least
    // kLineBytes); answers its length.
    static constexpr std::size_t kLineBytes = 96;
    static std::size_t FormatLine(const TruthEvent& e, char* out);

private:
    static constexpr std::size_t kBehindLimit = 1u << 20;  // records
    static constexpr std::size_t kWakeRecords = 4096;

    void WriterLoop();
    void StopWriter();

    std::FILE* m_File = nullptr;
    std::unique_ptr<char[]> m_Buffer;  // the file's buffer; outlives it
    std::mutex m_Mutex;
    std::condition_variable m_Pending;
    std::condition_variable m_Drained;
    std::vector<TruthEvent> m_Behind;
    bool m_bWriting = false;
    bool m_bFlushWanted = false;
    bool m_bStop = false;
    std::thread m_Writer;
};

}  // namespace plrn::sim
