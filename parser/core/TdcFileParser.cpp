/*
 * Runs one parse of a segmented recording. It checks the settings, opens the outputs, reads each
 * segment file in kChunkBytes chunks into the StreamDecoder and reports progress. At the end it
 * flushes the parsed text, writes the report and calls onFinished. Start runs Run on a worker
 * thread and RunSync runs it on the caller's thread; both first pass ClaimRun, whose
 * compare-exchange on m_busy lets one run in at a time, and Finish clears m_busy. Status and error
 * text sit behind m_resultMutex, and through FailRun the first failure is the one kept. Parsed
 * text goes through the TextPipeline when several formatting threads are used, otherwise through
 * the TextSink.
 */
#include "TdcFileParser.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "Console.h"

namespace tagsift {

namespace {

bool IsDirectoryPath(const std::string& path) {
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    return std::filesystem::is_directory(path, ec);
}

// Processors this process may run on (its affinity).
unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // When the affinity cannot be read, the hardware count is used, at least 1 since it may report
    // 0.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Threads of other programs that want a processor: the load average of the
// last minute, or the threads runnable right now when fewer (the average
// still counts the threads of a run that has just ended). 0 when unknown.
double BusyThreads() {
    // The "e" mode flag is glibc's close-on-exec.
    std::FILE* f = std::fopen("/proc/loadavg", "re");
    if (f == nullptr) return 0;
    double minute = 0;
    unsigned running = 0;
    unsigned total = 0;
    // Reads the one-minute average, skips the five- and fifteen-minute ones, then reads
    // running/total; for example, an average of 3.2 with 2 runnable gives min(3.2, 1) = 1.
    const int n = std::fscanf(f, "%lf %*f %*f %u/%u", &minute, &running, &total);
    std::fclose(f);
    if (n != 3) return 0;
    // The runnable count includes the calling thread.
    return std::max(0.0, std::min(minute, static_cast<double>(running) - 1));
}

// Formatting threads of a run's parsed text (1: on the run's own thread).
unsigned TextThreadsOf(const ParseSettings& settings) {
    // A nonzero setting wins over the machine estimate.
    if (settings.textThreads != 0) return settings.textThreads;
    return DefaultTextThreads();
}

bool UsesResolution(int32_t dataType) {
    return dataType == kDataT1 || dataType == kDataT2 || dataType == kDataT3;
}

// Reads up to n bytes; false on a read error (bytes read so far in got).
bool ReadFull(int fd, uint8_t* buffer, size_t n, size_t& got, bool& eof) {
    // read may return fewer bytes than asked for, so it loops; EINTR is retried, and at end of
    // file got may stay below n.
    got = 0;
    eof = false;
    while (got < n) {
        const ssize_t r = ::read(fd, buffer + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) {
            eof = true;
            break;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

unsigned TextThreadsFor(unsigned usable, unsigned online, double busy) {
    // Example: usable 4, online 8, busy 6 gives theirs 3, free floor(4 - 3 + 0.5) = 1, then 0,
    // clamped to 1; with usable 16 and nothing busy, 15 is clamped to 8.
    usable = std::max(usable, 1u);
    online = std::max(online, usable);
    // Others' threads spread over the machine: their part on ours.
    const double theirs = std::max(busy, 0.0) * usable / online;
    const double free = std::floor(usable - theirs + 0.5);
    // One of the free processors goes to the writer of the text.
    return static_cast<unsigned>(std::clamp(free - 1, 1.0, 8.0));
}

unsigned DefaultTextThreads() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return TextThreadsFor(UsableProcessors(), online > 0 ? static_cast<unsigned>(online) : 1u, BusyThreads());
}

// The header declares m_statistics and m_sink before m_decoder, so both exist when the decoder
// takes them.
TdcFileParser::TdcFileParser() : m_decoder(m_statistics, m_sink) {}

TdcFileParser::~TdcFileParser() {
    // Stop first so that the worker leaves its read loop before the join below.
    Stop();
    if (OnWorkerThread()) {
        // Destroyed from its own callback: the worker cannot join itself.
        std::lock_guard<std::mutex> lock(m_threadMutex);
        // A thread cannot join itself, so a worker that destroys its own parser is detached.
        if (m_worker.joinable()) m_worker.detach();
        return;
    }
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_worker.joinable()) m_worker.join();
}

bool TdcFileParser::OnWorkerThread() const { return m_workerId.load() == std::this_thread::get_id(); }

bool TdcFileParser::ClaimRun(const ParseSettings& settings, const ParseCallbacks& callbacks) {
    bool expected = false;
    // Only one caller wins the exchange; m_busy stays true until Finish.
    if (!m_busy.compare_exchange_strong(expected, true)) return false;
    // The worker of a finished run may still be returning after it cleared m_busy, so it is joined
    // before m_worker is reused.
    if (m_worker.joinable()) m_worker.join();
    m_settings = settings;
    m_callbacks = callbacks;
    m_stopped = false;
    m_running = true;
    return true;
}

bool TdcFileParser::Start(const ParseSettings& settings, const ParseCallbacks& callbacks) {
    // From a callback, ClaimRun could reach a join of the calling thread itself.
    if (OnWorkerThread()) return false;
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (!ClaimRun(settings, callbacks)) return false;
    try {
        m_worker = std::thread([this] {
            // m_workerId lets OnWorkerThread recognise calls made from this run's callbacks.
            m_workerId = std::this_thread::get_id();
            Run();
            m_workerId = std::thread::id{};
        });
    } catch (...) {
        m_running = false;
        m_busy = false;
        return false;
    }
    return true;
}

int TdcFileParser::RunSync(const ParseSettings& settings, const ParseCallbacks& callbacks) {
    if (OnWorkerThread()) return -1;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (!ClaimRun(settings, callbacks)) return -1;
    }
    Run();
    return GetStatus();
}

// Only clears the flag that RunBody checks before each chunk.
void TdcFileParser::Stop() { m_running = false; }

bool TdcFileParser::IsBusy() const { return m_busy.load(); }

void TdcFileParser::Wait() {
    if (OnWorkerThread()) return;
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_worker.joinable()) m_worker.join();
}

int TdcFileParser::GetStatus() const {
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return m_status;
}

std::string TdcFileParser::GetErrorText() const {
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return m_errorText;
}

bool TdcFileParser::WasStopped() const { return m_stopped.load(); }
std::string TdcFileParser::GetParsedPath() const { return m_parsedPath; }
std::string TdcFileParser::GetReportPath() const { return m_reportPath; }
uint64_t TdcFileParser::BytesRead() const { return m_bytesRead; }
uint64_t TdcFileParser::TextBytes() const { return m_textBytes; }
uint64_t TdcFileParser::TotalSize() const { return m_totalSize; }
unsigned TdcFileParser::TextThreads() const { return m_textThreads; }
std::vector<SegmentFile> TdcFileParser::Files() const { return m_files; }

void TdcFileParser::SetStatus(int status, std::string text) {
    std::lock_guard<std::mutex> lock(m_resultMutex);
    m_status = status;
    m_errorText = std::move(text);
}

void TdcFileParser::ResetStatistics() {
    m_textBytes = 0;
    m_bytesRead = 0;
    m_totalSize = 0;
    m_files.clear();
    m_parsedPath.clear();
    m_reportPath.clear();
    m_textThreads = 0;
    SetStatus(kStatusOk, std::string());
    DecodeOptions options;
    options.dataType = m_settings.dataType;
    options.device = m_settings.device;
    options.resolution = static_cast<uint32_t>(m_settings.resolution);
    options.writeRecords = m_settings.genParsed;
    options.writeOverflow = m_settings.writeOverflow;
    options.packetInfo = m_settings.packetInfo;
    // The decoder gets this run's options before any chunk is decoded.
    m_decoder.Begin(options);
    m_sink.Detach();
    m_sink.Reset();
}

bool TdcFileParser::OpenOutputs() {
    // Only regular files are read and written: a named pipe or a device
    // could hold the run in open() or feed it without end.
    const std::string& input = m_settings.inputPath;
    // The input must be a regular file; this case reports kStatusInput.
    if (input.empty() || KindOf(input) != PathKind::kRegular) {
        SetStatus(kStatusInput, "Could Not Create OutputFile: " + input);
        return false;
    }
    if (m_settings.outputDir.empty() || !IsDirectoryPath(m_settings.outputDir)) {
        SetStatus(kStatusOutputDir, "Could Not Open Output Directory :" + m_settings.outputDir);
        return false;
    }
    const std::string base = BaseNameOf(input);
    // The report path is set even without genReport, so GetReportPath still returns it.
    m_reportPath = JoinPath(m_settings.outputDir, base + "_report.txt");
    if (m_settings.genReport) {
        const PathKind report = KindOf(m_reportPath);
        // A missing report file is created later; an existing one must be a regular file.
        if (report != PathKind::kRegular && report != PathKind::kMissing) {
            SetStatus(kStatusOutputFile, "Could Not Open Output File: " + m_reportPath);
            return false;
        }
    }
    if (m_settings.genParsed) {
        m_parsedPath = JoinPath(m_settings.outputDir, base + "_parsed.txt");
        if (!m_parsedFile.Open(m_parsedPath)) {
            SetStatus(kStatusOutputFile, "Could Not Open Output File: " + m_parsedPath);
            return false;
        }
        const unsigned threads = m_decoder.TextPerPiece() ? TextThreadsOf(m_settings) : 0;
        // The pipeline is used only with more than one thread and only when Begin started its
        // threads; otherwise the sink formats on this thread and writes in the background.
        if (threads > 1 && m_pipeline.Begin(m_decoder.Options(), &m_parsedFile, threads)) {
            m_decoder.SetPipeline(&m_pipeline);
            m_textThreads = threads;
        } else {
            m_sink.Attach(&m_parsedFile, /*background=*/true);
            m_textThreads = threads > 0 ? 1 : 0;
        }
    }
    return true;
}

void TdcFileParser::CollectFiles() {
    tagsift::CollectFiles(m_settings.inputPath, m_settings.rangeFirst, m_settings.rangeLast, m_files,
                          m_totalSize);
}

bool TdcFileParser::ParseChunk(const uint8_t* data, size_t length) {
    if (m_settings.dataType == kDataNone) {
        SetStatus(kStatusDataType, "Data Type Not Recognized!");
        return false;
    }
    if (m_settings.device == kDeviceNone) {
        SetStatus(kStatusDeviceType, "Device Type Not Recognized!");
        return false;
    }
    const int64_t r = DecodeChunk(data, length);
    if (r < 0) {
        SetStatus(kStatusSave, "Parsed Content Save Error!");
        return false;
    }
    m_textBytes += static_cast<uint64_t>(r);
    return true;
}

int64_t TdcFileParser::DecodeChunk(const uint8_t* data, size_t length) {
    if (m_settings.dataType == kDataNone) return -1;
    const uint64_t r = m_decoder.Decode(data, length);
    // A write failure shows only in the sink's or the pipeline's flag after the decode.
    if (m_sink.Failed() || m_pipeline.Failed()) return -1;
    return static_cast<int64_t>(r);
}

bool TdcFileParser::FailRun(int status, std::string text) {
    // A status already set is kept, so the first failure stays the reported one.
    if (GetStatus() != kStatusOk) return false;
    SetStatus(status, std::move(text));
    return true;
}

bool TdcFileParser::WriteReport() {
    const std::string report = m_decoder.Report();
    std::string text;
    text.reserve(report.size() + report.size() / 16);
    for (char c : report) {
        // Each '\n' becomes "\r\n"; the reserve allows one extra byte per 16.
        if (c == '\n') text += '\r';
        text += c;
    }
    FileTextOutput file;
    // Returns false only when this call set the status, so the caller's onStatus fires at most
    // once.
    if (!file.Open(m_reportPath))
        return !FailRun(kStatusOutputFile, "Could Not Open Output File: " + m_reportPath);
    const bool written = file.Write(text.data(), text.size());
    // Close runs even when Write failed.
    if (!file.Close() || !written) return !FailRun(kStatusSave, "Parsed Content Save Error!");
    return true;
}

void TdcFileParser::Finish() {
    const int status = GetStatus();
    // The callbacks are copied before m_busy clears, because once it is false another Start may
    // overwrite m_callbacks.
    ParseCallbacks callbacks = m_callbacks;
    m_busy = false;
    try {
        // An exception from onFinished is swallowed, so it cannot escape the worker.
        if (callbacks.onFinished) callbacks.onFinished(status);
    } catch (...) {
    }
}

void TdcFileParser::Run() {
    bool failed = false;
    try {
        RunBody();
    } catch (const std::bad_alloc& e) {
        ConsoleLine(std::string("内存申请失败：") + e.what());
        failed = true;
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // The run itself failed (out of memory, a throwing callback): end it
        // cleanly and say so.
        if (m_inputFd >= 0) ::close(m_inputFd);
        m_inputFd = -1;
        m_pipeline.Cancel();
        try {
            m_sink.Detach();
        } catch (...) {
        }
        m_parsedFile.Close();
        SetStatus(kStatusSave, "Parsed Content Save Error!");
        try {
            if (m_callbacks.onStatus) m_callbacks.onStatus(kStatusSave);
        } catch (...) {
        }
    }
    Finish();
}

void TdcFileParser::RunBody() {
    const ParseCallbacks& cb = m_callbacks;
    auto fail = [&] {
        if (cb.onStatus) cb.onStatus(GetStatus());
    };
    ResetStatistics();

    // The resolution is checked only for T1, T2 and T3; other data types ignore it.
    if (UsesResolution(m_settings.dataType) &&
        (m_settings.resolution < kMinResolutionPs || m_settings.resolution > kMaxResolutionPs)) {
        SetStatus(kStatusResolution, "Resolution Out Of Range: " + std::to_string(m_settings.resolution) +
                                         " ps (1 to 1000000 ps)");
        fail();
        return;
    }
    if (!OpenOutputs()) {
        // Ends whatever OpenOutputs set up before it failed.
        m_pipeline.Finish();
        m_parsedFile.Close();
        fail();
        return;
    }
    CollectFiles();
    if (m_files.empty()) {
        m_pipeline.Finish();
        m_sink.Detach();
        m_parsedFile.Close();
        SetStatus(kStatusSave, "No Data File In Range!");
        fail();
        return;
    }

    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunkBytes]());
    size_t index = 0;
    int& fd = m_inputFd;
    bool stopped = false;
    for (;;) {
        // Stop is seen only here, between chunks.
        if (!m_running.load()) {
            stopped = true;
            break;
        }
        const std::string& path = m_files[index].path;
        if (fd < 0) {
            fd = OpenRegularFile(path, O_RDONLY);
            if (fd < 0) {
                SetStatus(kStatusInput, "Could Not Read Input File: " + path);
                fail();
                break;
            }
            // onFile fires once per segment file, when it is opened.
            if (cb.onFile && !path.empty()) cb.onFile(path);
        }
        size_t n = 0;
        bool eof = false;
        const bool readOk = ReadFull(fd, buffer.get(), kChunkBytes, n, eof);
        // Bytes read before an error are counted and decoded before the read error is reported.
        m_bytesRead += n;
        if (!ParseChunk(buffer.get(), n)) {
            fail();
            break;
        }
        if (!readOk) {
            SetStatus(kStatusInput, "Could Not Read Input File: " + path);
            fail();
            break;
        }
        bool last = false;
        // Only a zero-byte read moves to the next file, so a file whose size is a multiple of
        // kChunkBytes takes one extra, empty read.
        if (eof) {
            ::close(fd);
            fd = -1;
            ++index;
            last = index >= m_files.size();
        }
        if (cb.onProgress) {
            int percent;
            if (last) {
                percent = 100;
            } else if (m_totalSize == 0) {
                percent = 0;
            } else {
                // The 128-bit product keeps bytesRead * 100 from overflowing; for example, 512 MiB
                // of 2 GiB gives 25, and a value above 100 is held at 100.
                const unsigned __int128 p = static_cast<unsigned __int128>(m_bytesRead) * 100 / m_totalSize;
                percent = p > 100 ? 100 : static_cast<int>(p);
            }
            cb.onProgress(percent);
        }
        if (last) break;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;

    // End of the run: also after Stop and after a failure while reading.
    if (m_settings.genParsed && m_parsedFile.IsOpen()) m_textBytes += m_decoder.End();
    // The pipeline is drained and joined before the sink detaches and the file closes, so every
    // piece reaches the file first.
    m_pipeline.Finish();
    const bool flushed = m_sink.Detach() && !m_pipeline.Failed();
    const bool closed = m_parsedFile.Close();
    // FailRun is true only for the run's first failure, so onStatus is not repeated.
    if ((!flushed || !closed) && FailRun(kStatusSave, "Parsed Content Save Error!")) fail();
    if (m_settings.genReport && !WriteReport()) fail();
    for (const std::string& note : m_decoder.Notes()) ConsoleLine(note);
    m_stopped = stopped;
}

}  // namespace tagsift
