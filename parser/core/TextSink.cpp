/*
 * Two outputs feed on one buffer scheme. FileTextOutput writes raw bytes to a descriptor and loops
 * over short writes. TextSink fills one of two buffers: with no background thread a full buffer is
 * written on the caller's thread; otherwise it is handed to WriterLoop, which writes it while the
 * caller fills the other buffer. m_pending makes sure at most one buffer waits. A failed write
 * latches m_failed, and later text is dropped.
 */
#include "TextSink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "SegmentFiles.h"

namespace tagsift {

FileTextOutput::~FileTextOutput() { Close(); }

bool FileTextOutput::Open(const std::string& path) {
    // Closing first keeps a reopen from leaking the earlier descriptor.
    Close();
    m_fd = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    return m_fd >= 0;
}

bool FileTextOutput::Close() {
    if (m_fd < 0) return true;
    int rc = ::close(m_fd);
    // The descriptor is forgotten even when close fails, so a second Close answers true and never
    // closes the number again.
    m_fd = -1;
    return rc == 0;
}

bool FileTextOutput::Write(const char* data, size_t n) {
    if (m_fd < 0) return false;
    while (n > 0) {
        ssize_t w = ::write(m_fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (w == 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Capacity is raised to at least 2 * kMaxReserve (8192), so an emptied buffer always holds a full
// reservation; for example, 100 becomes 8192.
TextSink::TextSink(size_t capacity) : m_capacity(capacity < 2 * kMaxReserve ? 2 * kMaxReserve : capacity) {}

TextSink::~TextSink() { Detach(); }

void TextSink::Attach(TextOutput* output, bool background) {
    Detach();
    m_output = output;
    if (output != nullptr && background) {
        m_quit = false;
        // If the thread cannot start, m_writer stays unjoinable and MakeRoom and Flush take their
        // synchronous branches.
        try {
            m_writer = std::thread([this] { WriterLoop(); });
        } catch (const std::system_error&) {
            // No thread to spare: the sink writes on the caller's thread.
        }
    }
}

bool TextSink::Detach() {
    // Flushing before the writer quits means buffered text still goes out.
    const bool ok = Flush();
    if (m_writer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_all();
        m_writer.join();
    }
    m_output = nullptr;
    return ok;
}

void TextSink::Reset() {
    // Waits out a handed-over buffer so its write result is settled before m_failed is cleared.
    WaitWriterIdle();
    m_length = 0;
    m_produced = 0;
    m_failed = false;
}

void TextSink::MakeRoom() {
    if (m_current == nullptr) {
        UseBuffer();
        return;
    }
    if (m_writer.joinable()) {
        HandOver();
    } else {
        Flush();
    }
}

void TextSink::WaitWriterIdle() {
    if (!m_writer.joinable()) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return !m_pending; });
}

void TextSink::HandOver() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits for the previous handover: after the index flips, the caller would fill the buffer
        // the writer may still be reading.
        m_cv.wait(lock, [this] { return !m_pending; });
        m_pending = true;
        m_pendingIndex = m_index;
        m_pendingLength = m_length;
    }
    m_cv.notify_all();
    m_index ^= 1;
    UseBuffer();
    m_length = 0;
}

void TextSink::UseBuffer() {
    if (!m_buffers[m_index]) m_buffers[m_index].reset(new char[m_capacity]);
    m_current = m_buffers[m_index].get();
}

void TextSink::WriterLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_pending || m_quit; });
        if (m_pending) {
            const char* data = m_buffers[m_pendingIndex].get();
            const size_t n = m_pendingLength;
            // The lock is dropped during Write so the caller can keep filling the other buffer;
            // m_pending stays set until the write ends.
            lock.unlock();
            // After a failure, buffers are skipped but still marked done, so waiters never hang.
            if (!m_failed.load() && n > 0 && !m_output->Write(data, n)) m_failed = true;
            lock.lock();
            m_pending = false;
            m_cv.notify_all();
            continue;
        }
        return;
    }
}

bool TextSink::Flush() {
    if (m_writer.joinable()) {
        if (m_length > 0) HandOver();
        WaitWriterIdle();
        return !m_failed.load();
    }
    if (m_length > 0) {
        // With a null output the text is discarded, but the length is still reset.
        if (m_output != nullptr && !m_failed.load() && !m_output->Write(m_current, m_length)) m_failed = true;
        m_length = 0;
    }
    return !m_failed.load();
}

void TextSink::Append(const char* text, size_t n) {
    while (n > 0) {
        // The text is split to fit Reserve's limit; 10000 bytes go as 4096, 4096 and 1808.
        size_t piece = n < kMaxReserve ? n : kMaxReserve;
        char* p = Reserve(piece);
        std::memcpy(p, text, piece);
        Commit(p + piece);
        text += piece;
        n -= piece;
    }
}

void TextSink::Append(const char* text) { Append(text, std::strlen(text)); }

}  // namespace tagsift
