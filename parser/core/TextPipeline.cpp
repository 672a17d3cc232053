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

void TextPipeline::PrepareText(Slot& slot) {
    slot.head.clear();
    const size_t want = std::clamp(slot.data.size() * kTextPerByte, kMinText, kMaxText);
    if (!slot.text || slot.text->Capacity() < want) {
        if (slot.text) slot.text->Reset();
        slot.text = std::make_unique<TextSink>(want);
        slot.text->Attach(&slot.headOutput);
    }
    slot.text->Reset();
}

TextPipeline::~TextPipeline() { Cancel(); }

bool TextPipeline::Begin(const DecodeOptions& options, TextOutput* output, unsigned threads) {
    Cancel();
    if (threads == 0) threads = 1;
    m_options = options;
    m_output = output;
    // One piece per formatting thread, one being written, one queued. The
    // slots and their buffers stay for later streams: fresh memory is
    // costly to touch.
    const size_t slots = static_cast<size_t>(threads) + 2;
    if (slots != m_slotCount) {
        m_slots = std::make_unique<Slot[]>(slots);
        m_slotCount = slots;
    }
    for (size_t i = 0; i < m_slotCount; ++i) m_slots[i].state = SlotState::kFree;
    m_submitted = 0;
    m_taken = 0;
    m_writtenPieces = 0;
    m_quit = false;
    m_cancel = false;
    m_failed = false;
    m_written = 0;
    try {
        for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { FormatLoop(); });
        m_threads.emplace_back([this] { WriteLoop(); });
    } catch (const std::system_error&) {
        Cancel();
        return false;
    }
    return true;
}

TextPipeline::Slot& TextPipeline::Claim() {
    std::unique_lock<std::mutex> lock(m_mutex);
    Slot& slot = m_slots[m_submitted % m_slotCount];
    m_freed.wait(lock, [&] { return slot.state == SlotState::kFree; });
    return slot;
}

void TextPipeline::Queue(Slot& slot) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.state = SlotState::kQueued;
        ++m_submitted;
    }
    m_queued.notify_one();
}

void TextPipeline::SubmitText(std::string text) {
    Slot& slot = Claim();
    slot.words = false;
    slot.head = std::move(text);
    Queue(slot);
}

void TextPipeline::SubmitWords(const uint8_t* data, size_t length, const DecoderState& state) {
    Slot& slot = Claim();
    slot.words = true;
    slot.data.assign(data, data + length);
    slot.decoderState = state;
    Queue(slot);
}

void TextPipeline::FormatLoop() {
    ParseStatistics statistics;
    statistics.writeRecords = true;
    statistics.writeOverflow = m_options.writeOverflow;
    statistics.writeConsole = false;  // the run's own decode prints them
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_queued.wait(lock, [&] { return m_cancel || m_quit || m_taken < m_submitted; });
            if (m_cancel || m_taken == m_submitted) return;
            slot = &m_slots[m_taken % m_slotCount];
            ++m_taken;
            slot->state = SlotState::kWorking;
        }
        bool ok = true;
        if (slot->words && !m_failed.load()) {
            try {
                PrepareText(*slot);
                statistics.SetState(slot->decoderState);
                statistics.ClearStatistics();
                DecodeWords(statistics, m_options, slot->data.data(), slot->data.size(), *slot->text);
            } catch (...) {
                ok = false;
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot->state = SlotState::kDone;
            if (!ok) m_failed = true;
        }
        m_done.notify_one();
    }
}

void TextPipeline::WriteLoop() {
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done.wait(lock, [&] {
                if (m_cancel || (m_quit && m_writtenPieces == m_submitted)) return true;
                return m_writtenPieces < m_submitted &&
                       m_slots[m_writtenPieces % m_slotCount].state == SlotState::kDone;
            });
            if (m_cancel || m_writtenPieces == m_submitted) return;
            slot = &m_slots[m_writtenPieces % m_slotCount];
        }
        const std::string_view body = slot->words && slot->text ? slot->text->Buffered() : std::string_view();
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
    m_queued.notify_all();
    m_done.notify_all();
    m_freed.notify_all();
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
    return !m_failed.load();
}

void TextPipeline::Cancel() {
    if (Running()) Stop(false);
}

}  // namespace tagsift
