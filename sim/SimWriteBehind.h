// A file that items are written into behind, in their order, by a thread
// of its own: the thread that makes the items does not wait for the file,
// only while `behindLimit` items are still unwritten. The items gather in
// blocks of `blockItems`; the writer wakes once a block is full (or at a
// flush or the end) and hands `write` the items of each block taken. The
// blocks are used again once written: a file that falls behind and catches
// up costs no new memory after the first time, and nothing is moved.
#pragma once

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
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
    using WriteBatch = std::function<void(std::FILE*, const T* items, std::size_t count)>;

    WriteBehind(std::size_t behindLimit, std::size_t blockItems, WriteBatch write)
        : m_BehindLimit(std::max(behindLimit, blockItems)),
          m_BlockItems(blockItems),
          m_Write(std::move(write)) {}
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
        m_Drained.wait(lock, [this] { return m_Behind < m_BehindLimit; });
        while (n > 0) {
            if (m_Blocks.empty() || m_Blocks.back().used == m_BlockItems)
                m_Blocks.push_back(NewBlockLocked());
            Block& b = m_Blocks.back();
            const std::size_t k = std::min(n, m_BlockItems - b.used);
            std::copy(items, items + k, b.items.get() + b.used);
            b.used += k;
            m_Behind += k;
            items += k;
            n -= k;
            if (b.used == m_BlockItems) m_Pending.notify_one();
        }
    }
    // Returns once every item taken is in the file.
    void Flush() {
        if (m_File == nullptr) return;
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_bFlushWanted = true;
        m_Pending.notify_one();
        m_Drained.wait(lock, [this] { return m_Behind == 0 && !m_bWriting; });
        m_bFlushWanted = false;
        std::fflush(m_File);
    }

private:
    static constexpr std::size_t kFileBufferBytes = 1u << 20;

    struct Block {
        std::unique_ptr<T[]> items;
        std::size_t used = 0;
    };

    std::size_t FullBlocksLocked() const {
        if (m_Blocks.empty()) return 0;
        return m_Blocks.back().used == m_BlockItems ? m_Blocks.size() : m_Blocks.size() - 1;
    }

    Block NewBlockLocked() {
        if (m_Free.empty()) return Block{std::make_unique<T[]>(m_BlockItems), 0};
        Block b = std::move(m_Free.back());
        m_Free.pop_back();
        b.used = 0;
        return b;
    }

    void WriterLoop() {
        std::deque<Block> taken;
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            m_Pending.wait(lock, [this] { return FullBlocksLocked() > 0 || m_bFlushWanted || m_bStop; });
            if (m_Behind == 0 && m_bStop) return;
            // The full blocks, and at a flush or the end the one being filled.
            const std::size_t n = m_bFlushWanted || m_bStop ? m_Blocks.size() : FullBlocksLocked();
            for (std::size_t i = 0; i < n; ++i) {
                taken.push_back(std::move(m_Blocks.front()));
                m_Blocks.pop_front();
            }
            m_bFlushWanted = false;
            m_bWriting = true;
            lock.unlock();
            for (const Block& b : taken) m_Write(m_File, b.items.get(), b.used);
            lock.lock();
            for (Block& b : taken) {
                m_Behind -= b.used;
                m_Free.push_back(std::move(b));
            }
            taken.clear();
            m_bWriting = false;
            m_Drained.notify_all();
        }
    }

    const std::size_t m_BehindLimit;
    const std::size_t m_BlockItems;
    const WriteBatch m_Write;
    std::unique_ptr<char[]> m_Buffer;  // the file's buffer; outlives it
    std::FILE* m_File = nullptr;
    std::mutex m_Mutex;
    std::condition_variable m_Pending;
    std::condition_variable m_Drained;
    std::deque<Block> m_Blocks;  // items not yet taken by the writer, oldest first
    std::vector<Block> m_Free;   // written blocks, for the next items
    std::size_t m_Behind = 0;    // items not yet written (taken ones included)
    bool m_bWriting = false;
    bool m_bFlushWanted = false;
    bool m_bStop = false;
    std::thread m_Writer;
};

}  // namespace plrn::sim
