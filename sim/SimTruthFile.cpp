#include "SimTruthFile.h"

#include <cerrno>
#include <cstring>

namespace plrn::sim {

namespace {
constexpr std::size_t kFileBufferBytes = 1u << 20;
}  // namespace

SimTruthFile::~SimTruthFile() {
    StopWriter();
    if (m_File != nullptr) std::fclose(m_File);
}

bool SimTruthFile::Open(const std::string& path, std::string* error) {
    m_File = std::fopen(path.c_str(), "wb");
    if (m_File == nullptr) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    m_Buffer = std::make_unique<char[]>(kFileBufferBytes);
    std::setvbuf(m_File, m_Buffer.get(), _IOFBF, kFileBufferBytes);
    m_Writer = std::thread(&SimTruthFile::WriterLoop, this);
    return true;
}

std::size_t SimTruthFile::FormatLine(const TruthEvent& e, char* out) {
    int n = 0;
    switch (e.kind) {
        case TruthEvent::Event:
            if (e.group != 0) {
                n = std::snprintf(out, kLineBytes, "E %d %llu %llu %llu", e.channel,
                                  static_cast<unsigned long long>(e.timePs),
                                  static_cast<unsigned long long>(e.sync),
                                  static_cast<unsigned long long>(e.group));
            } else {
                n = std::snprintf(out, kLineBytes, "E %d %llu %llu", e.channel,
                                  static_cast<unsigned long long>(e.timePs),
                                  static_cast<unsigned long long>(e.sync));
            }
            break;
        case TruthEvent::Marker:
            n = std::snprintf(out, kLineBytes, "M %u %llu %llu", e.value,
                              static_cast<unsigned long long>(e.timePs),
                              static_cast<unsigned long long>(e.sync));
            break;
        default:
            n = std::snprintf(out, kLineBytes, "I %d %u %llu", e.channel, e.value,
                              static_cast<unsigned long long>(e.sync));
            break;
    }
    if (n < 0) return 0;
    return static_cast<std::size_t>(n) < kLineBytes ? static_cast<std::size_t>(n) : kLineBytes - 1;
}

void SimTruthFile::Add(const TruthEvent& e) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Behind.size() >= kBehindLimit)
        m_Drained.wait(lock, [this] { return m_Behind.size() < kBehindLimit; });
    m_Behind.push_back(e);
    if (m_Behind.size() == kWakeRecords) m_Pending.notify_one();
}

void SimTruthFile::Flush() {
    if (m_File == nullptr) return;
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_bFlushWanted = true;
    m_Pending.notify_one();
    m_Drained.wait(lock, [this] { return m_Behind.empty() && !m_bWriting; });
    m_bFlushWanted = false;
    std::fflush(m_File);
}

void SimTruthFile::WriterLoop() {
    std::vector<TruthEvent> taken;
    std::vector<char> text;
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Pending.wait(lock, [this] {
            return m_Behind.size() >= kWakeRecords || ((m_bFlushWanted || m_bStop) && !m_Behind.empty()) ||
                   m_bStop;
        });
        if (m_Behind.empty()) return;  // only when told to stop
        taken.swap(m_Behind);
        m_bWriting = true;
        m_Drained.notify_all();
        lock.unlock();
        text.resize(taken.size() * kLineBytes);
        std::size_t used = 0;
        for (const TruthEvent& e : taken) {
            used += FormatLine(e, text.data() + used);
            text[used++] = '\n';
        }
        std::fwrite(text.data(), 1, used, m_File);
        taken.clear();
        lock.lock();
        m_bWriting = false;
        m_Drained.notify_all();
    }
}

void SimTruthFile::StopWriter() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = true;
        m_Pending.notify_all();
    }
    if (m_Writer.joinable()) m_Writer.join();
}

}  // namespace plrn::sim
