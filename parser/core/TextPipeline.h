// Record text of a stream formatted on several threads and written to one
// output in the order of the stream's pieces: byte for byte the text that
// one thread decoding the pieces in order writes.
//
// The caller decodes each piece once itself to count its statistics (fast,
// no text) and hands the piece with the decoder state from before it to the
// pipeline; a formatting thread decodes the piece again from that state
// into text of its own, and a writer thread writes the texts in order.
//
// Threads: Begin() starts them, Finish() or Cancel() ends them; Submit*(),
// Begin(), Finish() and Cancel() are called from one thread (the parse run).
// The buffers of the pieces in flight stay allocated from one stream to the
// next (one text buffer of up to 10 MiB per formatting thread and two more).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ParseStatistics.h"
#include "StreamDecoder.h"
#include "TextSink.h"

namespace tagsift {

class TextPipeline {
public:
    TextPipeline() = default;
    ~TextPipeline();
    TextPipeline(const TextPipeline&) = delete;
    TextPipeline& operator=(const TextPipeline&) = delete;

    // Starts `threads` formatting threads (at least 1) and the writer for a
    // stream decoded with options whose text goes to output. False (nothing
    // started) when no thread could be started.
    bool Begin(const DecodeOptions& options, TextOutput* output, unsigned threads);
    bool Running() const { return !m_threads.empty(); }

    // Queues text that stands as it is.
    void SubmitText(std::string text);
    // Queues the record text of one piece, decoded from state (the decoder
    // state before the piece). Copies the bytes; waits while the queue is
    // full.
    void SubmitWords(const uint8_t* data, size_t length, const DecoderState& state);

    // Waits until everything queued is written and ends the threads. True
    // when every write succeeded.
    bool Finish();
    // Ends the threads at once; what is queued and not yet written is lost.
    void Cancel();
    // A write (or a decode) has failed; later text is dropped.
    bool Failed() const { return m_failed.load(); }
    // Text bytes written since Begin().
    uint64_t Written() const { return m_written.load(); }

private:
    enum class SlotState { kFree, kQueued, kWorking, kDone };
    // Adds what a full text buffer hands over to a string.
    class AppendOutput : public TextOutput {
    public:
        explicit AppendOutput(std::string& target) : m_target(target) {}
        bool Write(const char* data, size_t n) override {
            m_target.append(data, n);
            return true;
        }

    private:
        std::string& m_target;
    };
    // One piece on its way: its words and decoder state, or its text. The
    // text of a piece is `head` followed by what `text` holds when the
    // piece has words. `text` is sized to its pieces (10 bytes of text
    // per byte of words); text beyond that goes to `head` as it comes.
    struct Slot {
        SlotState state = SlotState::kFree;
        bool words = false;  // words to decode, else `head` as it is
        std::vector<uint8_t> data;
        DecoderState decoderState;
        std::string head;
        AppendOutput headOutput{head};
        std::unique_ptr<TextSink> text;
    };
    // Gives slot a text buffer for its piece, empty.
    static void PrepareText(Slot& slot);

    Slot& Claim();
    void Queue(Slot& slot);
    void FormatLoop();
    void WriteLoop();
    void Stop(bool drain);

    DecodeOptions m_options;
    TextOutput* m_output = nullptr;
    std::unique_ptr<Slot[]> m_slots;  // ring: piece n uses slot n % m_slotCount
    size_t m_slotCount = 0;
    uint64_t m_submitted = 0;  // pieces queued
    uint64_t m_taken = 0;      // pieces a formatting thread has taken
    uint64_t m_writtenPieces = 0;
    bool m_quit = false;    // Finish: end once everything is written
    bool m_cancel = false;  // Cancel: end now
    std::mutex m_mutex;
    std::condition_variable m_queued;    // a piece is queued (formatting threads wait)
    std::condition_variable m_done;      // a piece is formatted (the writer waits)
    std::condition_variable m_freed;     // a slot is free again (the caller waits)
    std::vector<std::thread> m_threads;  // formatting threads, then the writer
    std::atomic<bool> m_failed{false};
    std::atomic<uint64_t> m_written{0};
};

}  // namespace tagsift
