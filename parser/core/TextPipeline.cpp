/*
 * Formats parsed text on several threads while keeping the output in submission order. The caller
 * submits pieces, either ready text or raw words with the decoder state at their start, into a
 * ring of slots indexed by m_submitted modulo m_slotCount. Formatting threads take queued slots
 * and decode them with their own ParseStatistics, and one writer thread writes slots in order of
 * m_writtenPieces and frees them. A slot goes from Free to Queued to Working to Done or Failed and
 * back to Free, always under m_mutex; text pieces skip straight to Done. Finish lets everything
 * submitted be written, while Cancel stops at once.
 */
#include "TextPipeline.h"

#include <algorithm>
#include <system_error>

namespace tagsift {

namespace {

// Room of a piece's text buffer per byte of the piece, and its bounds.
constexpr size_t kTextPerByte = 10;
constexpr size_t kMinText = 64u << 10;
constexpr size_t kMaxText = 10u << 20;

}  // namespace

void TextPipeline::PrepareText(Slot& slot, size_t length) {
    slot.head.clear();
    // Example: a 1 MiB piece wants 10 MiB, which is the cap; a 1000-byte piece gets the 64 KiB
    // minimum.
    const size_t want = std::clamp(length * kTextPerByte, kMinText, kMaxText);
    // A buffer is replaced only when it is too small; otherwise it is reused.
    if (!slot.text || slot.text->Capacity() < want) {
        if (slot.text) slot.text->Reset();
        slot.text = std::make_unique<TextSink>(want);
        slot.text->Attach(&slot.headOutput);
    }
    // Empties the previous piece's text.
    slot.text->Reset();
}

TextPipeline::~TextPipeline() { Cancel(); }

bool TextPipeline::Begin(const DecodeOptions& options, TextOutput* output, unsigned threads) {
    // Stops the threads of any earlier stream before the state below is reset.
    Cancel();
    m_options = options;
    m_output = output;
    // One piece per formatting thread, one being written, one being
    // decoded by the caller. The slots and their buffers stay for later
    // streams: fresh memory is costly to touch.
    const size_t slots = static_cast<size_t>(threads) + 2;
    if (slots != m_slotCount) {
        m_slots = std::make_unique<Slot[]>(slots);
        m_slotCount = slots;
    }
    for (size_t i = 0; i < m_slotCount; ++i) m_slots[i].state = SlotState::kFree;
    m_submitted = 0;
    m_writtenPieces = 0;
    m_queued = 0;
    m_quit = false;
    m_cancel = false;
    m_failed = false;
    m_written = 0;
    try {
        // threads formatting threads plus one writer are started.
        for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { FormatLoop(); });
        m_threads.emplace_back([this] { WriteLoop(); });
    } catch (const std::system_error&) {
        // Thread creation failed: Cancel stops the threads already started.
        Cancel();
        return false;
    }
    return true;
}

TextPipeline::Slot& TextPipeline::Claim() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The next slot in the ring; it is busy until the writer has written and freed it.
    Slot& slot = m_slots[m_submitted % m_slotCount];
    // The writer frees slots in order and signals m_freed after each one.
    while (slot.state != SlotState::kFree) {
        if (Slot* waiting = TakeQueued()) {
            // Every place is taken and a piece still waits for a formatting
            // thread: format it here rather than wait.
            lock.unlock();
            // The caller formats with its own statistics, separate from those of the formatting
            // threads.
            FormatTaken(*waiting, m_callerStatistics);
            lock.lock();
            continue;
        }
        // Only this thread queues pieces: none comes while it waits.
        m_freed.wait(lock, [&] { return slot.state == SlotState::kFree; });
    }
    return slot;
}

void TextPipeline::Queue(Slot& slot, SlotState state) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.state = state;
        if (state == SlotState::kQueued) ++m_queued;
        // m_submitted advances only after the slot is filled, so the writer never sees a
        // half-filled slot.
        ++m_submitted;
    }
    if (state == SlotState::kQueued) m_work.notify_one();
    m_done.notify_one();
}

void TextPipeline::SubmitText(std::string text) {
    Slot& slot = Claim();
    slot.words = false;
    slot.head = std::move(text);
    Queue(slot, SlotState::kDone);
}

void TextPipeline::SubmitWords(const uint8_t* data, size_t length, const DecoderState& state) {
    Slot& slot = Claim();
    slot.words = true;
    // The words are copied because the caller reuses its buffer.
    slot.data.assign(data, data + length);
    slot.decoderState = state;
    Queue(slot, SlotState::kQueued);
}

TextPipeline::Slot* TextPipeline::TakeQueued() {
    if (m_queued == 0) return nullptr;
    // Searches from the oldest unwritten piece, so the piece the writer needs soonest is formatted
    // first; the caller holds m_mutex.
    for (uint64_t piece = m_writtenPieces; piece < m_submitted; ++piece) {
        Slot& slot = m_slots[piece % m_slotCount];
        if (slot.state == SlotState::kQueued) {
            slot.state = SlotState::kWorking;
            --m_queued;
            return &slot;
        }
    }
    return nullptr;
}

void TextPipeline::PrepareFormatter(ParseStatistics& statistics) const {
    statistics.writeRecords = true;
    statistics.writeOverflow = m_options.writeOverflow;
    statistics.writeConsole = false;  // the run's own decode prints them
}

void TextPipeline::FormatTaken(Slot& slot, std::unique_ptr<ParseStatistics>& statistics) {
    bool ok = false;
    try {
        if (!statistics) {
            statistics = std::make_unique<ParseStatistics>();
            PrepareFormatter(*statistics);
        }
        // An exception counts as a failure and marks the slot Failed.
        ok = Format(slot, *statistics);
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.state = ok ? SlotState::kDone : SlotState::kFailed;
    }
    m_done.notify_one();
}

bool TextPipeline::Format(Slot& slot, ParseStatistics& statistics) {
    // After a failure nothing more is written, so formatting is skipped and the slot is marked
    // Done.
    if (m_failed.load()) return true;  // nothing more is written anyway
    try {
        PrepareText(slot, slot.data.size());
        // Each piece is decoded from the decoder state recorded when it was submitted.
        statistics.SetState(slot.decoderState);
        statistics.ClearStatistics();
        DecodeWords(statistics, m_options, slot.data.data(), slot.data.size(), *slot.text);
    } catch (...) {
        return false;
    }
    return true;
}

void TextPipeline::FormatLoop() {
    std::unique_ptr<ParseStatistics> statistics;
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_work.wait(lock, [&] { return m_cancel || m_quit || m_queued > 0; });
            // A cancel returns at once; a quit returns only once no piece is queued.
            if (m_cancel) return;
            slot = TakeQueued();
            if (slot == nullptr) {
                if (m_quit) return;
                continue;
            }
        }
        FormatTaken(*slot, statistics);
    }
}

void TextPipeline::WriteLoop() {
    std::unique_ptr<ParseStatistics> statistics;
    for (;;) {
        Slot* slot = nullptr;
        SlotState state = SlotState::kFree;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done.wait(lock, [&] {
                // Ends on a cancel, or on a quit once every submitted piece has been written.
                if (m_cancel || (m_quit && m_writtenPieces == m_submitted)) return true;
                if (m_writtenPieces == m_submitted) return false;
                const SlotState state = m_slots[m_writtenPieces % m_slotCount].state;
                return state == SlotState::kDone || state == SlotState::kFailed ||
                       state == SlotState::kQueued;
            });
            if (m_cancel || m_writtenPieces == m_submitted) return;
            slot = &m_slots[m_writtenPieces % m_slotCount];
            state = slot->state;
            if (state == SlotState::kQueued) {
                // No formatting thread has come for the next piece: waiting
                // for one would hold up everything behind it.
                slot->state = SlotState::kWorking;
                --m_queued;
            }
        }
        if (state == SlotState::kQueued) {
            // The writer formats the piece itself, then rereads its final state under the lock.
            FormatTaken(*slot, statistics);
            std::lock_guard<std::mutex> lock(m_mutex);
            state = slot->state;
        }
        // One failed piece stops all later writes, but slots are still freed so that Claim never
        // blocks for good.
        if (state == SlotState::kFailed) m_failed = true;
        const std::string_view body = slot->words && slot->text ? slot->text->Buffered() : std::string_view();
        // The head text is written before the formatted body.
        for (const std::string_view text : {std::string_view(slot->head), body}) {
            if (m_failed.load() || text.empty()) continue;
            if (m_output != nullptr && m_output->Write(text.data(), text.size())) {
                m_written += text.size();
            } else {
                m_failed = true;
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot->state = SlotState::kFree;
            ++m_writtenPieces;
        }
        m_freed.notify_one();
    }
}

void TextPipeline::Stop(bool drain) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (drain) {
            m_quit = true;
        } else {
            m_cancel = true;
        }
    }
    m_work.notify_all();
    m_done.notify_all();
    m_freed.notify_all();
    // Joins the formatting threads and the writer.
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
    // Drop what the texts still hold: a text buffer would hand it over when
    // it is destroyed.
    for (size_t i = 0; i < m_slotCount; ++i) {
        if (m_slots[i].text) m_slots[i].text->Reset();
    }
}

bool TextPipeline::Finish() {
    if (Running()) Stop(true);
    // False when a piece failed to format or a write failed.
    return !m_failed.load();
}

void TextPipeline::Cancel() {
    if (Running()) Stop(false);
}

}  // namespace tagsift
