// Helpers of the USB tests: a scripted instrument behind an in-process USB
// emulator socket, and a per-test working folder (the library log goes there).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimUsbServer.h"

namespace plrn::test {

// Register bank, 8-byte replies, and a stream of counting words (word i
// holds i, big-endian) started by the T2 start command and ended by the T2
// stop command with the end word EE EE DD DD. Extra raw bytes can be queued
// for the bulk IN side.
class FakeInstrument : public sim::IUsbInstrument {
public:
    // The serial is only stored and reported back through Serial(); none of the other members read
    // it.
    explicit FakeInstrument(std::uint32_t serial) : m_serial(serial) {}

    std::uint32_t Serial() const override { return m_serial; }

    // Host bytes are read as 4-byte big-endian words that may arrive split across calls. Each
    // call's bytes are appended to m_partial, and only whole commands are consumed from it. A word
    // whose third byte is A0 is a write and needs 8 bytes: the word, then the value. B7 is a
    // stream command, B0 is a register read that earns an 8-byte reply, and any other word is
    // dropped.
    void HandleHostBytes(const std::uint8_t* data, std::size_t length) override {
        // The activity callback is copied under the lock and called only after the lock is
        // released, so it never runs with m_mutex held.
        std::function<void()> notify;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outs.emplace_back(data, data + length);
            // This holds the stream word count at the moment this OUT transfer arrived, before any
            // stream command inside it acts.
            m_wordsAtOut.push_back(m_word);
            m_partial.insert(m_partial.end(), data, data + length);
            std::size_t off = 0;
            while (m_partial.size() - off >= 4) {
                const std::uint8_t* w = m_partial.data() + off;
                if (w[2] == 0xA0) {
                    // Here a write's first word has arrived but not its value word. Breaking
                    // leaves the command in m_partial for the next call.
                    if (m_partial.size() - off < 8) break;
                    std::uint32_t key = Word(w);
                    // For example, a write word EB90A089 is stored under EB90B089, which is the
                    // exact word a later read sends and looks up.
                    key = (key & 0xFFFF00FFu) | 0xB000u;  // stored under the read form
                    m_regs[key] = Word(w + 4);
                    off += 8;
                } else if (w[2] == 0xB7) {
                    // B7 with a fourth byte of 12 starts streaming and clears the stop and end
                    // flags. 02 asks for a stop only while streaming; any other B7 word is
                    // consumed with no effect.
                    if (w[3] == 0x12) m_streaming = true, m_stopRequested = false, m_ended = false;
                    if (w[3] == 0x02 && m_streaming) m_stopRequested = true;
                    off += 4;
                } else if (w[2] != 0xB0) {
                    off += 4;  // other commands: nothing to answer
                } else {
                    // The reply echoes the 4 request bytes, then the value big-endian; an unknown
                    // register reads 0. For example, after SetRegister(0xEB90B0F4, 0x1234), a read
                    // returns EB 90 B0 F4 00 00 12 34.
                    std::array<std::uint8_t, 8> r{};
                    std::copy(w, w + 4, r.begin());
                    const std::uint32_t v = m_regs.count(Word(w)) ? m_regs[Word(w)] : 0;
                    r[4] = std::uint8_t(v >> 24), r[5] = std::uint8_t(v >> 16), r[6] = std::uint8_t(v >> 8),
                    r[7] = std::uint8_t(v);
                    // While muted, reads are still consumed but queue no reply.
                    if (!m_muted) m_replies.push_back(r);
                    off += 4;
                }
            }
            // Only the consumed prefix is dropped; an incomplete command stays for the next call.
            m_partial.erase(m_partial.begin(), m_partial.begin() + static_cast<std::ptrdiff_t>(off));
            notify = m_activity;
        }
        if (notify) notify();
    }

    // Replies leave in the order their reads arrived, one per call. False means none is queued.
    bool PopReply(std::uint8_t out[8], TimePoint* notBefore) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_replies.empty()) return false;
        std::copy(m_replies.front().begin(), m_replies.front().end(), out);
        m_replies.pop_front();
        *notBefore = TimePoint{};
        return true;
    }

    bool PopT1Frame(std::vector<std::uint8_t>*) override { return false; }

    // Order of precedence: an armed hold, then queued raw bytes, then the end word once a stop is
    // requested, then counting words. *last is set only with the end word.
    std::size_t ReadStream(std::uint8_t* buffer, std::size_t max, bool* last) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        *last = false;
        // A hold is taken only while streaming. Clearing m_holdArmed makes it apply to one read.
        // The 30-second bound keeps an unreleased hold from blocking the emulator forever.
        if (m_holdArmed && m_streaming) {
            // The emulator's thread stays here until the test lets it go.
            m_holdArmed = false;
            m_held = true;
            m_holdCv.notify_all();
            m_holdCv.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
        }
        // Raw bytes are served before any stream word, even when not streaming, and in any length,
        // not just whole words.
        if (!m_raw.empty()) {
            const std::size_t n = std::min(max, m_raw.size());
            std::copy(m_raw.begin(), m_raw.begin() + static_cast<std::ptrdiff_t>(n), buffer);
            m_raw.erase(m_raw.begin(), m_raw.begin() + static_cast<std::ptrdiff_t>(n));
            return n;
        }
        // When idle, or after the end word went out, a read returns 0 bytes.
        if (!m_streaming || m_ended) return 0;
        if (m_stopRequested) {
            // The end word needs room for 4 bytes. With less room nothing is returned and the stop
            // stays pending for a later read.
            if (max < 4) return 0;
            buffer[0] = buffer[1] = 0xEE;
            buffer[2] = buffer[3] = 0xDD;
            m_ended = true;
            m_streaming = false;
            *last = true;
            return 4;
        }
        // The byte count is rounded down to whole words: max 1030 gives 1028 bytes, which is 257
        // words. With a limit of 10 and m_word at 8, only 8 bytes go out. At the limit the read
        // returns 0 while StreamRuns stays true.
        std::size_t n = (max / 4) * 4;
        if (m_wordLimit != 0) n = std::min<std::size_t>(n, (m_wordLimit - m_word) * 4);
        for (std::size_t i = 0; i < n; i += 4, ++m_word) {
            // Each word carries its own index, the low 32 bits of m_word, big-endian.
            buffer[i] = std::uint8_t(m_word >> 24), buffer[i + 1] = std::uint8_t(m_word >> 16);
            buffer[i + 2] = std::uint8_t(m_word >> 8), buffer[i + 3] = std::uint8_t(m_word);
        }
        return n;
    }

    void SetActivityCallback(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_activity = std::move(fn);
    }

    // This is true from a start command until the end word has been handed out.
    bool StreamRuns() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_streaming && !m_ended;
    }

    // ---- test controls
    void QueueRaw(const std::vector<std::uint8_t>& bytes) {
        // Same pattern as HandleHostBytes: the callback is called after the lock is released.
        std::function<void()> notify;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_raw.insert(m_raw.end(), bytes.begin(), bytes.end());
            notify = m_activity;
        }
        if (notify) notify();
    }
    // Give the read form (third byte B0), since reads look up the word exactly as sent.
    void SetRegister(std::uint32_t readForm, std::uint32_t value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_regs[readForm] = value;
    }
    void Mute(bool muted) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_muted = muted;
    }
    // Stops producing new words after this many (0: endless).
    void SetWordLimit(std::uint64_t words) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wordLimit = words;
    }
    // These accessors return copies taken under the lock, so the emulator's thread can keep
    // appending meanwhile.
    std::vector<std::vector<std::uint8_t>> Outs() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outs;
    }
    std::uint64_t WordsSent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_word;
    }
    // Stream words handed out before each OUT transfer was taken.
    std::vector<std::uint64_t> WordsAtOuts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wordsAtOut;
    }
    // The next stream read (while streaming) holds the emulator until
    // ReleaseStream; WaitStreamHeld waits (bounded) until it is held.
    void HoldNextStreamRead() {
        // Resetting m_held and m_released keeps an earlier hold's state from satisfying
        // WaitStreamHeld or from skipping the new wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdArmed = true;
        m_held = m_released = false;
    }
    bool WaitStreamHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // This is false if no stream read was held within 30 seconds, for example when nothing is
        // streaming.
        return m_holdCv.wait_for(lock, std::chrono::seconds(30), [this] { return m_held; });
    }
    void ReleaseStream() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_holdCv.notify_all();
    }

private:
    // Assembles four bytes big-endian into one word.
    static std::uint32_t Word(const std::uint8_t* b) {
        return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    }

    const std::uint32_t m_serial;
    std::mutex m_mutex;
    std::map<std::uint32_t, std::uint32_t> m_regs;
    std::deque<std::array<std::uint8_t, 8>> m_replies;
    // Holds the bytes of a command not yet complete.
    std::vector<std::uint8_t> m_partial;
    std::deque<std::uint8_t> m_raw;
    std::vector<std::vector<std::uint8_t>> m_outs;
    std::vector<std::uint64_t> m_wordsAtOut;
    std::function<void()> m_activity;
    std::condition_variable m_holdCv;
    bool m_holdArmed = false;
    bool m_held = false;
    bool m_released = false;
    bool m_muted = false;
    bool m_streaming = false;
    bool m_stopRequested = false;
    bool m_ended = false;
    // Counts the stream words handed out, and is also the value of the next word.
    std::uint64_t m_word = 0;
    // 0 means no limit.
    std::uint64_t m_wordLimit = 0;
};

// A fresh working folder per test (the library's log.txt lands there) and
// the socket path of an in-process emulator inside it.
class UsbTestDir : public ::testing::Test {
protected:
    // The process's current directory is moved into a fresh folder, so a relative log.txt lands
    // there. The current directory is process-wide, and TearDown puts it back before removing the
    // folder.
    void SetUp() override {
        m_old = std::filesystem::current_path();
        char tmpl[] = "/tmp/plrn-usb-XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place, which is why tmpl becomes the folder path.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        std::filesystem::current_path(m_dir);
        m_socket = (m_dir / "usb.sock").string();
    }
    void TearDown() override {
        std::filesystem::current_path(m_old);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing inside TearDown.
        std::filesystem::remove_all(m_dir, ec);
    }
    std::vector<std::string> LogLines() const {
        std::vector<std::string> out;
        std::ifstream in(m_dir / "log.txt");
        std::string line;
        // Each line is "HH:MM:SS.mmm:<message>"; keep the message.
        while (std::getline(in, line)) out.push_back(line.size() > 13 ? line.substr(13) : line);
        return out;
    }
    // Polls every 2 ms and returns true once done holds, or false once the limit has passed.
    static bool WaitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::filesystem::path m_old;
    std::filesystem::path m_dir;
    std::string m_socket;
};

}  // namespace plrn::test
