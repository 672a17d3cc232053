/*
 * Decodes package streams of 32-bit words, T2 or T3, into per-board channel counts and marker,
 * head, tail and overflow statistics, plus record text lines as the output switches allow. The
 * public writers pick a template by T2/T3 and by writeRecords, so the write branch is fixed at
 * compile time. RunPackageWords keeps the package state, count row, last channel, pending count
 * and T2 time base in locals while it reads event words inside a package. It hands every other
 * word to DecodePackageWord, the state machine over m_state.packageState: 0 before a data head, 1
 * awaiting a storage serial, 2 between packages, 3 inside one. The locals are written back before
 * that call and reloaded after it.
 */
#include "Console.h"
#include "ParseStatistics.h"
#include "RecordText.h"

namespace tagsift {

using namespace record;

uint64_t ParseStatistics::WritePackageT2Records(const uint8_t* data, size_t length, TextSink& sink,
                                                uint32_t resolution, bool packetInfo) {
    return RunPackage<false>(data, length, sink, resolution, packetInfo);
}

uint64_t ParseStatistics::WritePackageT3Records(const uint8_t* data, size_t length, TextSink& sink,
                                                uint32_t resolution, bool packetInfo) {
    return RunPackage<true>(data, length, sink, resolution, packetInfo);
}

template <bool kT3>
uint64_t ParseStatistics::RunPackage(const uint8_t* data, size_t length, TextSink& sink, uint64_t resolution,
                                     bool packetInfo) {
    if (writeRecords) return RunPackageWords<kT3, true>(data, length, sink, resolution, packetInfo);
    return RunPackageWords<kT3, false>(data, length, sink, resolution, packetInfo);
}

template <bool kT3, bool kWrite>
uint64_t ParseStatistics::RunPackageWords(const uint8_t* data, size_t length, TextSink& sink,
                                          uint64_t resolution, bool packetInfo) {
    const uint64_t before = sink.Produced();
    // Only whole words are read and a trailing part of fewer than 4 bytes is ignored. With no
    // whole word the call returns 0 and leaves every state, plainStream included, as it was.
    const size_t words = length / 4;
    if (words == 0) return 0;
    const bool write = kWrite;
    const uint32_t headWord = kT3 ? 0xEB90B713u : 0xEB90B712u;
    // Marks the run as a package stream; the plain decoder sets this flag to 1.
    m_tttr.plainStream = 0;
    // Hot state of the event words, written back before any other word.
    int32_t state = m_state.packageState;
    auto* row = &m_tttr.events.counts[m_state.board & (kBoards - 1)];
    int64_t pendingWords = 0;
    uint32_t lastChannel = static_cast<uint32_t>(m_state.lastEventChannel);
    // T2 time base: the overflow serial times 2^25, the span of the 25-bit time field. With no
    // wraps and last overflow 2, base is 2 << 25 = 67108864, so a time field of 100 at resolution
    // 5 writes (67108864 + 100) * 5 = 335544820.
    uint64_t base = m_state.OverflowSerial() << 25;
    for (size_t i = 0; i < words; ++i) {
        const uint32_t w = LoadWord(data + 4 * i);
        // Inside a package: events first (the common word).
        if (state == 3) {
            const uint32_t top7 = w >> 25;
            // Event test: bit 31 clear, or any word other than a tail (100), serial overflow
            // (108), event overflow (127), marker (top three bits 100) or, in T2, the end word.
            // The channel is the low six bits of the top seven.
            if (top7 < 0x40 ||
                (top7 != 100 && top7 != 108 && top7 != 127 && (w >> 29) != 4 && (kT3 || w != kEndWord))) {
                const uint32_t ch = top7 & 63;
                ++(*row)[ch];
                ++pendingWords;
                lastChannel = ch;
                if constexpr (kWrite) {
                    char* p = sink.Reserve(96);
                    p = PutEventHead(p, ch);
                    if constexpr (kT3) {
                        p = PutT3Times(p, w, resolution);
                    } else {
                        const uint32_t t = w & 0x1FFFFFFu;
                        p += AppendInt32(p, t);
                        *p++ = '\t';
                        p = PutU(p, (base + t) * resolution);
                    }
                    *p++ = '\n';
                    sink.Commit(p);
                }
                continue;
            }
        }
        // Any other word: write the hot state back, decode, reload.
        m_tttr.wordCounter += pendingWords;
        pendingWords = 0;
        m_state.lastEventChannel = static_cast<int32_t>(lastChannel);
        m_state.packageState = state;
        DecodePackageWord<kT3>(w, sink, packetInfo, headWord, write);
        // Reload, since the word may have changed the state, the board (data head) or the overflow
        // serial (event overflow).
        state = m_state.packageState;
        row = &m_tttr.events.counts[m_state.board & (kBoards - 1)];
        base = m_state.OverflowSerial() << 25;
    }
    m_tttr.wordCounter += pendingWords;
    m_state.lastEventChannel = static_cast<int32_t>(lastChannel);
    m_state.packageState = state;
    return sink.Produced() - before;
}

template <bool kT3>
void ParseStatistics::DecodePackageWord(uint32_t w, TextSink& sink, bool packetInfo, uint32_t headWord,
                                        bool write) {
    if (!kT3 && writeConsole && (w == 0xD8000000u || w == 0xD8000001u))
        ConsoleLine("Package Serial Overflow");
    if ((w >> 29) == 4) {  // marker, any state
        const uint32_t m = (w >> 25) & 15;
        m_tttr.CountMarker(m);
        if (write) {
            char* p = sink.Reserve(32);
            p = kT3 ? Put(p, "Marker[marker] \t") : Put(p, "Marker[ marker] \t");
            p = PutU(p, m);
            *p++ = '\n';
            sink.Commit(p);
        }
        return;
    }
    // In T2 the end word counts as a data tail in any state; a T3 stream takes it as a tail only
    // between packages (state 2).
    if (!kT3 && w == kEndWord) {  // end of data, any state
        ++m_tttr.dataTailCount;
        return;
    }
    switch (m_state.packageState) {
        case 0:
            // Data head: the head word with bits 16..19 masked out, and those bits select the
            // board. For example, 0xEB93B712 in T2 gives board 3.
            if ((w & ~0xF0000u) == headWord) {
                m_state.board = static_cast<int32_t>((w >> 16) & 15);
                ++m_tttr.dataHeadCount;
                m_state.packageState = 2;
            } else if (w == kStorageMark) {
                m_state.previousPackageState = 0;
                m_state.packageState = 1;
            } else {
                ++m_tttr.noClassWords;
            }
            break;
        case 1: {
            if (m_tttr.storageSerials.size() < kMaxStorageSerials) m_tttr.storageSerials.push_back(w);
            ++m_tttr.storageOverflowCount;
            m_state.packageState = m_state.previousPackageState;
            if (write) {
                char* p = sink.Reserve(96);
                p = Put(p, "Storage Overflow[serial] \t");
                p = PutU(p, w);
                *p++ = '\n';
                sink.Commit(p);
            }
            break;
        }
        case 2:
            if ((w >> 25) == 0x60) {
                const int32_t len = static_cast<int32_t>((w >> 10) & 0x7FFF);
                const int32_t serial = static_cast<int32_t>(w & 0x3FF);
                m_tttr.CheckPackageSerial(len, serial);
                // Serial unwrapped by the wraps seen before this head. With 2 wraps, serial 1023
                // gives 3071 and only then raises the wraps to 3, so a following serial 0 gives
                // 3072.
                const uint64_t synced = m_state.packageSerialWraps * 1024 + static_cast<uint32_t>(serial);
                if (serial == 1023) ++m_state.packageSerialWraps;
                m_state.packageState = 3;
                if (write && packetInfo) {
                    char* p = sink.Reserve(96);
                    p = kT3 ? Put(p, "Package Head[serial]\t") : Put(p, "Package Head[serial] \t");
                    p = PutU(p, static_cast<uint32_t>(serial));
                    *p++ = '\t';
                    p = PutU(p, synced);
                    *p++ = '\n';
                    sink.Commit(p);
                }
            } else if (w == kStorageMark) {
                m_state.previousPackageState = 2;
                m_state.packageState = 1;
            } else if (kT3 && w == kEndWord) {
                ++m_tttr.dataTailCount;
            } else {
                ++m_tttr.noClassWords;
            }
            break;
        // Only the tail (100), the serial overflow (108) and the event overflow (127) reach here.
        // RunPackageWords takes every other word as an event, and markers and the T2 end word
        // return above.
        default: {  // 3: the words that are not events
            const uint32_t top7 = w >> 25;
            if (top7 == 100) {
                m_tttr.CheckPackageLength();
                m_state.packageState = 2;
                if (write && packetInfo) {
                    char* p = sink.Reserve(32);
                    p = kT3 ? Put(p, "Package Tail\n") : Put(p, "Package Tail \n");
                    sink.Commit(p);
                }
            } else if (top7 == 108) {
                if (write) {
                    char* p = sink.Reserve(96);
                    p = Put(p, "Package Serial Overflow[overflow] \t");
                    p = PutU(p, w & 0x3FF);
                    *p++ = '\n';
                    sink.Commit(p);
                }
            } else {  // 127: event overflow
                const int32_t v = static_cast<int32_t>(w & 0x3FF);
                // Changes the overflow serial, which RunPackageWords reloads as its T2 time base
                // after this call.
                SyncOverflow(v);
                if (write && writeOverflow) {
                    char* p = sink.Reserve(96);
                    if constexpr (kT3) {
                        p = Put(p, "Event Seq Overflow[channel, overflow] \t");
                        p = PutU(p, static_cast<uint32_t>(m_state.lastEventChannel));
                        *p++ = '\t';
                    } else {
                        p = Put(p, "Event Overflow[overflow] \t");
                    }
                    p = PutU(p, static_cast<uint32_t>(v));
                    *p++ = '\n';
                    sink.Commit(p);
                }
            }
            break;
        }
    }
}

}  // namespace tagsift
