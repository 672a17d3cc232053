// Bounded text buffer of the parser: writers reserve room for one line at a
// time; when the buffer cannot hold it, the buffer is handed to its output
// and reused. No writer can run past the buffer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tagsift {

// Where a sink's text goes when it flushes.
class TextOutput {
public:
    virtual ~TextOutput() = default;
    // Stores all n bytes; false when they could not be stored.
    virtual bool Write(const char* data, size_t n) = 0;
};

// Binary file output ("\n" stays "\n").
class FileTextOutput : public TextOutput {
public:
    FileTextOutput() = default;
    ~FileTextOutput() override;
    FileTextOutput(const FileTextOutput&) = delete;
    FileTextOutput& operator=(const FileTextOutput&) = delete;
    // Creates or truncates the file; false when the path names something
    // other than a regular file (nothing is opened then).
    bool Open(const std::string& path);
    // Closes the file; false when a buffered write or the close failed.
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }
    bool Write(const char* data, size_t n) override;

private:
    int m_fd = -1;
};

// Collects everything in a string (tests, in-memory use).
class StringTextOutput : public TextOutput {
public:
    bool Write(const char* data, size_t n) override {
        text.append(data, n);
        return true;
    }
    std::string text;
};

class TextSink {
public:
    // Longest piece a writer may reserve at once.
    static constexpr size_t kMaxReserve = 4096;
    static constexpr size_t kDefaultCapacity = 4u << 20;

    explicit TextSink(size_t capacity = kDefaultCapacity);
    ~TextSink();
    TextSink(const TextSink&) = delete;
    TextSink& operator=(const TextSink&) = delete;

    // Output of the flushes; null discards the text (it is still counted).
    // With background set, full buffers are written by a thread of the sink
    // while the caller fills the other buffer (at most one buffer waits).
    void Attach(TextOutput* output, bool background = false);
    // Flushes, ends the background writer and detaches the output.
    bool Detach();
    // Drops buffered text, clears the counters and the failure flag.
    void Reset();

    // Room for n (at most kMaxReserve) bytes at the returned position.
    char* Reserve(size_t n) {
        if (m_capacity - m_length < n || m_current == nullptr) MakeRoom();
        return m_current + m_length;
    }
    // Ends a piece begun by Reserve at position end.
    void Commit(char* end) {
        size_t n = static_cast<size_t>(end - (m_current + m_length));
        m_length += n;
        m_produced += n;
    }
    // Appends any amount of text.
    void Append(const char* text, size_t n);
    void Append(const std::string& text) { Append(text.data(), text.size()); }
    void Append(const char* text);

    // Hands the buffered text to the output and waits until it is written.
    // False once a write has failed.
    bool Flush();
    bool Failed() const { return m_failed.load(); }
    // Text bytes committed since the last Reset.
    uint64_t Produced() const { return m_produced; }
    // The text in the buffer, not yet handed to the output.
    std::string_view Buffered() const { return {m_current, m_current != nullptr ? m_length : 0}; }
    size_t Capacity() const { return m_capacity; }

private:
    void MakeRoom();
    void HandOver();
    // Fills buffer m_index from now on (allocated on first use).
    void UseBuffer();
    void WaitWriterIdle();
    void WriterLoop();

    std::unique_ptr<char[]> m_buffers[2];
    int m_index = 0;            // buffer being filled
    char* m_current = nullptr;  // m_buffers[m_index] once allocated
    size_t m_capacity;
    size_t m_length = 0;
    uint64_t m_produced = 0;
    TextOutput* m_output = nullptr;
    std::atomic<bool> m_failed{false};
    // Background writer.
    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_pending = false;  // a buffer is handed over and not yet written
    int m_pendingIndex = 0;
    size_t m_pendingLength = 0;
    bool m_quit = false;
};

}  // namespace tagsift
