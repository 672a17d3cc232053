#include "correlation/PlrnParseCo.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "PlrnLog.h"

namespace plrn {

CPlrnParseCo::CPlrnParseCo(std::string path, const std::vector<plrncrtn::StrategySpec>& strategies,
                           std::int32_t coBoard, std::int32_t channelsPerBoard)
    : m_nBoard(coBoard), m_nChannelsPerBoard(channelsPerBoard), m_strPath(std::move(path)) {
    m_Array.Build(strategies);
    m_Array.StartWorkers();
}

CPlrnParseCo::~CPlrnParseCo() {
    // Nobody reads this analysis any more: end the reading and the counting.
    m_bStopRequested.store(true);
    m_Array.AbandonWorkers();
    {
        std::lock_guard<std::mutex> lock(m_mutexReader);
        if (m_Reader.joinable()) {
            if (m_Reader.get_id() == std::this_thread::get_id()) {
                m_Reader.detach();
            } else {
                m_Reader.join();
            }
        }
    }
    m_Array.Free();
}

bool CPlrnParseCo::Start() {
    std::lock_guard<std::mutex> lock(m_mutexReader);
    if (m_Reader.joinable()) return false;
    try {
        m_Reader = std::thread(&CPlrnParseCo::RunCorre, this);
    } catch (const std::system_error& e) {
        WriteConsole(std::string("std::make_unique<std::thread>(&CPlrnParseCo::RunCorre, this):") + e.what());
        return false;
    }
    return true;
}

void CPlrnParseCo::Stop() {
    // The counts of a stopped analysis are those of the words handled so far:
    // the workers drop what is still queued instead of working through it.
    m_bStopRequested.store(true);
    m_Array.AbandonWorkers();
    std::lock_guard<std::mutex> lock(m_mutexReader);
    if (m_Reader.joinable() && m_Reader.get_id() != std::this_thread::get_id()) m_Reader.join();
}

void CPlrnParseCo::RefreshResults() { m_Results.Refresh(m_Array, true); }

void CPlrnParseCo::RunCorre() {
    m_bDone.store(false);
    m_nBytesRead.store(0);
    std::uint64_t total = 0;
    m_Files = CollectSegmentFiles(m_strPath, &total);
    m_nTotalSize.store(total);
    std::uint64_t wholeWords = 0;
    for (const SegmentFile& f : m_Files) wholeWords += f.size & ~std::uint64_t(3);
    m_nWholeWordBytes.store(wholeWords);
    std::unique_ptr<std::uint8_t[]> buffer;
    // Files without a whole word hold nothing to read.
    if (wholeWords > 0) buffer.reset(new (std::nothrow) std::uint8_t[kChunkBytes]());
    if (buffer) {
        m_bRunning.store(true);
        std::FILE* file = nullptr;
        std::size_t next = 0;
        std::uint64_t bytes = 0;
        while (!m_bStopRequested.load()) {
            // A strategy with a time limit ends its own counting; the reading
            // ends early only when nothing is left to count.
            if (m_Array.AllDone()) break;
            if (file == nullptr) {
                file = std::fopen(m_Files[next].path.c_str(), "rb");
                if (file == nullptr) {
                    const int error = errno;
                    WriteConsole("文件打开失败，错误码：" + std::to_string(error), ConsoleStream::Err);
                    WriteConsole(std::string("错误信息: ") + ": " + std::strerror(error), ConsoleStream::Err);
                    break;
                }
                ++next;
            }
            const std::size_t n = std::fread(buffer.get(), 1, kChunkBytes, file);
            bool end = n < static_cast<std::size_t>(kChunkBytes);
            if (!end) {
                // A file of whole chunks ends here too: no empty chunk after it.
                const int c = std::fgetc(file);
                if (c == EOF) {
                    end = true;
                } else {
                    std::ungetc(c, file);
                }
            }
            if (n > 0) {
                bytes += n;
                m_nBytesRead.store(bytes);
                m_Array.Dispatch(buffer.get(), static_cast<std::int32_t>(n));
            }
            if (m_fnProgress && bytes != 0 && total != 0)
                m_fnProgress(static_cast<std::uint32_t>(bytes * 100 / total));
            if (end) {
                std::fclose(file);
                file = nullptr;
                if (next >= m_Files.size()) break;
            }
            // Kept pause: bounds the reading to about 50 MiB/s.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (file != nullptr) std::fclose(file);
        m_bRunning.store(false);
    }
    Finish();
}

void CPlrnParseCo::Finish() {
    // Every way out ends the workers (after what is queued) and reports.
    m_bDone.store(true);
    m_Array.StopWorkers();
    if (m_fnCompleted) m_fnCompleted(true);
}

}  // namespace plrn
