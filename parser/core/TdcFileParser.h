// Tagsift parse run: one parse of a recording on a worker thread owned by
// the parser.
//
// Threads and callbacks
// ---------------------
// * The owner (for example the dialog's GUI thread) calls Start(), Stop(),
//   IsBusy(), Wait(), GetStatus() and GetErrorText(). Start() copies the
//   settings and the callbacks, starts the worker and returns at once.
// * Every callback runs on the worker thread. The parser holds no lock
//   while it calls one. A callback must return promptly and must never
//   wait for the thread that owns the parser (a GUI posts the value to its
//   own thread, e.g. a queued signal); the worker never waits for the
//   owner's thread.
// * Order of notifications of one run: onFile (each segment file as it is
//   opened), onProgress (after every chunk, 0..100), onStatus (only when
//   the run fails, once, with a nonzero ParseStatus), and finally
//   onFinished (always exactly once per started run, also after Stop, a
//   failure or an empty input, after the parsed text and the report have
//   been written and closed). IsBusy() is already false when onFinished is
//   called, so a new Start() may follow at once.
// * Stop() only asks: the chunk being decoded is finished, then the run
//   writes what it has (T1 histogram, report) and ends. Stop() may also be
//   called from a callback. Start() while a run is busy is refused (false).
//   Start(), Wait() and RunSync() are refused when called from a callback.
// * Destroying the parser stops the current run and joins its worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ParseStatistics.h"
#include "SegmentFiles.h"
#include "StreamDecoder.h"
#include "TextPipeline.h"
#include "TextSink.h"

namespace tagsift {

// Data kind of a run (the dialog's Data Type).
enum DataTypeCode : int32_t {
    kDataNone = -1,
    kDataT1 = 1,
    kDataT2 = 2,
    kDataT3 = 3,
    kDataIttrT = 4,
    kDataIttrM = 5,
};

// Device family of a run (the dialog's Device Type; VN48 = 3).
enum DeviceCode : int32_t {
    kDeviceNone = -1,
    kDeviceRq50x0 = 1,
    kDeviceVn2c48 = 3,
    kDeviceVn3820 = 64,
};

// Status of a run. Each code has a fixed error text (GetErrorText()).
enum ParseStatus : int32_t {
    kStatusOk = 0,
    kStatusDataType = 1,    // "Data Type Not Recognized!"
    kStatusDeviceType = 2,  // "Device Type Not Recognized!"
    kStatusInput = 3,       // input missing / no regular file / unreadable
    kStatusOutputDir = 4,   // "Could Not Open Output Directory :" + dir
    kStatusOutputFile = 5,  // "Could Not Open Output File: " + parsed or report path
    kStatusResolution = 6,  // resolution outside 1..1000000 ps (T1/T2/T3)
    kStatusSave = 7,        // nothing in range / "Parsed Content Save Error!"
};

// Name of a device family as the parsed files print it: 1, 4 and 8 give
// "RQ50X0", 64 "VN3820", 3 "VN2C48", anything else "Unknown Type".
const char* DeviceTypeName(int32_t device);

// Everything one run needs, copied by Start().
struct ParseSettings {
    std::string inputPath;   // the chosen data file
    std::string outputDir;   // folder of <base>_parsed.txt / <base>_report.txt
    int32_t rangeFirst = 0;  // positions in the number-sorted series
    int32_t rangeLast = 0x7fffffff;
    bool genParsed = true;         // "Generate Parsed File"
    bool genReport = false;        // "Generate Report"
    bool writeOverflow = false;    // "Output Overflow"
    bool packetInfo = false;       // "Output Packet Info"
    int32_t dataType = kDataNone;  // DataTypeCode
    int32_t device = kDeviceNone;  // DeviceCode
    int32_t resolution = 0;        // ps; checked for T1/T2/T3: 1..1000000
    // Threads that format the parsed text of T2, T3 and ITTR streams: 0
    // picks DefaultTextThreads() at the start of the run; 1 formats on the
    // run's own thread. The text is the same byte for byte.
    unsigned textThreads = 0;
};

struct ParseCallbacks {
    std::function<void(int percent)> onProgress;
    std::function<void(int status)> onStatus;
    std::function<void(const std::string& path)> onFile;
    std::function<void(int status)> onFinished;
};

// Formatting threads for the parsed text on a machine with `online`
// processors, of which this process may use `usable` (its affinity), while
// `busy` threads of other programs want one: one per usable processor that
// the others leave free (their threads taken as spread over the machine)
// beyond the first, which the writer of the text keeps busy; 1 to 8.
unsigned TextThreadsFor(unsigned usable, unsigned online, double busy);
// The same for this process now: its affinity, and as busy threads the
// load average of the last minute or, when fewer, the threads runnable now.
unsigned DefaultTextThreads();

// Limits of the resolution in ps.
inline constexpr int32_t kMinResolutionPs = 1;
inline constexpr int32_t kMaxResolutionPs = 1000000;
// Size of one read.
inline constexpr size_t kChunkBytes = 0x100000;

class TdcFileParser {
public:
    TdcFileParser();
    ~TdcFileParser();
    TdcFileParser(const TdcFileParser&) = delete;
    TdcFileParser& operator=(const TdcFileParser&) = delete;

    // Starts a run on the worker thread. False (nothing started) while a
    // run is busy or when called from one of this parser's callbacks.
    bool Start(const ParseSettings& settings, const ParseCallbacks& callbacks);
    // Asks the current run to end after its current chunk. Returns at once.
    void Stop();
    // True from Start() until just before onFinished.
    bool IsBusy() const;
    // Waits until the worker of the last run has ended (no-op when none).
    void Wait();
    // Runs a parse on the caller's thread (command line, tests); the
    // callbacks run on the caller's thread too. Returns the final status, or
    // -1 when refused because a run is busy.
    int RunSync(const ParseSettings& settings, const ParseCallbacks& callbacks);

    // Results of the last run (valid once it has finished).
    int GetStatus() const;
    std::string GetErrorText() const;
    bool WasStopped() const;
    std::string GetParsedPath() const;
    std::string GetReportPath() const;
    uint64_t BytesRead() const;
    uint64_t TextBytes() const;
    uint64_t TotalSize() const;
    std::vector<SegmentFile> Files() const;
    // Threads that formatted the last run's parsed text (1: the run's own
    // thread; 0: no T2, T3 or ITTR text was written).
    unsigned TextThreads() const;
    // Decoder state and statistics of the last run; read only while idle.
    const ParseStatistics& Statistics() const { return m_statistics; }

private:
    // Marks the parser busy and takes the settings and callbacks of a new
    // run; false while a run is busy. The caller holds m_threadMutex.
    bool ClaimRun(const ParseSettings& settings, const ParseCallbacks& callbacks);
    void Run();
    void RunBody();
    bool OpenOutputs();
    void CollectFiles();
    bool ParseChunk(const uint8_t* data, size_t length);
    int64_t DecodeChunk(const uint8_t* data, size_t length);
    // Writes the report; false when it could not and the run had not failed
    // before (the status then says why).
    bool WriteReport();
    // Sets the status of a failure unless the run has failed before; true
    // when it did.
    bool FailRun(int status, std::string text);
    void ResetStatistics();
    void SetStatus(int status, std::string text);
    void Finish();
    bool OnWorkerThread() const;

    // Settings of the current run (worker-owned while it runs).
    ParseSettings m_settings;
    ParseCallbacks m_callbacks;
    std::string m_parsedPath;
    std::string m_reportPath;
    std::vector<SegmentFile> m_files;
    uint64_t m_textBytes = 0;
    uint64_t m_bytesRead = 0;
    uint64_t m_totalSize = 0;
    ParseStatistics m_statistics;
    FileTextOutput m_parsedFile;
    TextSink m_sink;
    StreamDecoder m_decoder;
    TextPipeline m_pipeline;  // after the file: it ends before the file closes
    int m_inputFd = -1;
    unsigned m_textThreads = 0;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<std::thread::id> m_workerId{};
    std::thread m_worker;
    std::mutex m_threadMutex;          // guards m_worker (Start/Wait/destructor)
    mutable std::mutex m_resultMutex;  // guards m_status and m_errorText
    int m_status = kStatusOk;
    std::string m_errorText;
};

}  // namespace tagsift
