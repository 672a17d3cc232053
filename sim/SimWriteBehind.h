// A file that items are written into behind, in their order, by a thread
// of its own: the thread that serves the stream does not wait for the
// file, only while `behindLimit` items are still unwritten. The writer
// wakes once `wakeCount` items have gathered (or at a flush or the end)
// and hands them to `write` as one batch.
#pragma once

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plrn::sim {

template <class T>
class WriteBehind {
public:
    using WriteBatch = std::function<void(std::FILE*, const std::vector<T>&)>;

    WriteBehind(std::size_t behindLimit, std::size_t wakeCount, WriteBatch write)
        : m_BehindLimit(behindLimit), m_WakeCount(wakeCount), m_Write(std::move(write)) {}
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    // What is still behind is written; the file is closed.
    ~WriteBehind() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bStop = true;
            m_Pending.notify_all();
        }
        if (m_Writer.joinable()) m_Writer.join();
        if (m_File != nullptr) std::fclose(m_File);
    }

    bool Open(const std::string& path, std::string* error) {
        m_File = std::fopen(path.c_str(), "wb");
        if (m_File == nullptr) {
            *error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        // A large buffer: batches come in pieces, and a write call for each
        // would slow the writer down. (glibc ignores a size given without a
        // buffer: the buffer is ours.)
        m_Buffer = std::make_unique<char[]>(kFileBufferBytes);
        std::setvbuf(m_File, m_Buffer.get(), _IOFBF, kFileBufferBytes);
        return true;
    }
    std::FILE* File() const { return m_File; }

    void Add(const T* items, std::size_t n) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Writer.joinable()) m_Writer = std::thread(&WriteBehind::WriterLoop, this);
        m_Drained.wait(lock, [this] { return m_Behind.size() < m_BehindLimit; });
        const std::size_t before = m_Behind.size();
        m_Behind.insert(m_Behind.end(), items, items + n);
        if (before < m_WakeCount && m_Behind.size() >= m_WakeCount) m_Pending.notify_one();
    }
    // Returns once every item taken is in the file.
    void Flush() {
        if (m_File == nullptr) return;
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_bFlushWanted = true;
        m_Pending.notify_one();
        m_Drained.wait(lock, [this] { return m_Behind.empty() && !m_bWriting; });
        m_bFlushWanted = false;
        std::fflush(m_File);
    }

private:
    static constexpr std::size_t kFileBufferBytes = 1u << 20;

    void WriterLoop() {
        std::vector<T> taken;
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            m_Pending.wait(lock, [this] {
                return m_Behind.size() >= m_WakeCount || ((m_bFlushWanted || m_bStop) && !m_Behind.empty()) ||
                       m_bStop;
            });
            if (m_Behind.empty()) return;  // only when told to stop
            m_bFlushWanted = false;
            taken.swap(m_Behind);
            m_bWriting = true;
            m_Drained.notify_all();
            lock.unlock();
            m_Write(m_File, taken);
            taken.clear();
            lock.lock();
            m_bWriting = false;
            m_Drained.notify_all();
        }
    }

    const std::size_t m_BehindLimit;
    const std::size_t m_WakeCount;
    const WriteBatch m_Write;
    std::unique_ptr<char[]> m_Buffer;  // the file's buffer; outlives it
    std::FILE* m_File = nullptr;
    std::mutex m_Mutex;
    std::condition_variable m_Pending;
    std::condition_variable m_Drained;
    std::vector<T> m_Behind;
    bool m_bWriting = false;
    bool m_bFlushWanted = false;
    bool m_bStop = false;
    std::thread m_Writer;
};

}  // namespace plrn::sim
