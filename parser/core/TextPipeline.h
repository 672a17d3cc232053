// Record text of a stream formatted on several threads and written to one
// output in the order of the stream's pieces: byte for byte the text that
// one thread decoding the pieces in order writes.
//
// The caller decodes each piece once itself to count its statistics (fast,
// no text) and hands the piece with the decoder state from before it to the
// pipeline; a formatting thread decodes the piece again from that state
// into text of its own, and a writer thread writes the texts in order.
//
// Nothing waits for a formatting thread that has not come to a piece: when
// the caller finds every place in flight taken, it formats the oldest piece
// still waiting itself instead of waiting, and when the piece the writer is
// to write next still waits, the writer formats it. So formatting threads
// that get no processor on a busy machine hold nothing up: at worst the
// caller and the writer do all the work, as one thread with its writer would.
//
// Threads: Begin() starts them, Finish() or Cancel() ends them; Submit*(),
// Begin(), Finish() and Cancel() are called from one thread (the parse run).
// At most (formatting threads + 2) pieces are in flight; their buffers stay
// allocated from one stream to the next (one text buffer of up to 10 MiB per
// piece).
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

    // Starts `threads` formatting threads and the writer for a stream
    // decoded with options whose text goes to output (with no formatting
    // thread the caller and the writer format). False (nothing started)
    // when no thread could be started.
    bool Begin(const DecodeOptions& options, TextOutput* output, unsigned threads);
    bool Running() const { return !m_threads.empty(); }

    // Queues text that stands as it is.
    void SubmitText(std::string text);
    // Queues the record text of one piece, decoded from state (the decoder
    // state before the piece). Copies the bytes. While the queue is full it
    // formats waiting pieces, or waits.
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
    enum class SlotState { kFree, kQueued, kWorking, kDone, kFailed };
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
    // Gives slot a text buffer for a piece of length bytes, empty.
    static void PrepareText(Slot& slot, size_t length);

    Slot& Claim();
    // Hands the claimed slot on in state (kQueued or kDone).
    void Queue(Slot& slot, SlotState state);
    // A decoder of its own for a thread that formats queued pieces.
    void PrepareFormatter(ParseStatistics& statistics) const;
    // Decodes the words of a slot taken from the queue into its text; false
    // when that failed.
    bool Format(Slot& slot, ParseStatistics& statistics);
    // Oldest queued piece not yet taken (null: none); takes it. The caller
    // holds m_mutex.
    Slot* TakeQueued();
    // Formats a taken slot with statistics (made on first use) and hands it
    // to the writer.
    void FormatTaken(Slot& slot, std::unique_ptr<ParseStatistics>& statistics);
    void FormatLoop();
    void WriteLoop();
    void Stop(bool drain);

    DecodeOptions m_options;
    TextOutput* m_output = nullptr;
    std::unique_ptr<Slot[]> m_slots;  // ring: piece n uses slot n % m_slotCount
    size_t m_slotCount = 0;
    uint64_t m_submitted = 0;  // pieces handed on
    uint64_t m_writtenPieces = 0;
    size_t m_queued = 0;                                  // pieces waiting for a formatting thread
    std::unique_ptr<ParseStatistics> m_callerStatistics;  // the caller's own formatter
    bool m_quit = false;                                  // Finish: end once everything is written
    bool m_cancel = false;                                // Cancel: end now
    std::mutex m_mutex;
    std::condition_variable m_work;      // a piece is queued (formatting threads wait)
    std::condition_variable m_done;      // a piece is formatted or queued (the writer waits)
    std::condition_variable m_freed;     // a slot is free again (the caller waits)
    std::vector<std::thread> m_threads;  // formatting threads, then the writer
    std::atomic<bool> m_failed{false};
    std::atomic<uint64_t> m_written{0};
};

}  // namespace tagsift
