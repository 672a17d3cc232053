// Runs plrnsim from a test: start with arguments, wait for "ready", read the
// UDP ports it reports, write lines to its standard input, stop it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RecordingTestUtil.h"
#include "TempDir.h"

namespace plrn::test {

std::vector<std::string> ReadLines(const std::string& path);
// Polls `done` every few milliseconds until it answers true or the time-out passes.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Starts and joins one thread. A thread sanitizer starts its own helper
// thread along with the process's first thread; call this before counting
// threads so that helper is counted in the baseline too.
void StartAndJoinOneThread();

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The plrnsim built with this tree.
    static std::string BinaryPath();
    // Runs another plrnsim from the next Start on (a benchmark that compares
    // two builds of it).
    void SetBinary(std::string path) { m_Binary = std::move(path); }

    // Starts plrnsim with `args` and waits until it prints "ready". False
    // (with the reason and what the program printed in *error) when it ends
    // or stays silent for `timeout`.
    bool Start(const std::vector<std::string>& args, std::string* error = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The UDP ports of the "udp <address>:<port>" lines, in order.
    const std::vector<std::uint16_t>& UdpPorts() const { return m_UdpPorts; }
    std::uint16_t UdpPort() const { return m_UdpPorts.empty() ? 0 : m_UdpPorts.front(); }
    // Standard output lines printed before "ready".
    const std::vector<std::string>& StartLines() const { return m_StartLines; }

    // One line to standard input (a newline is added).
    bool WriteLine(const std::string& line);
    // The next standard output line after "ready"; false on time-out or end.
    bool ReadLine(std::string* line, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Sends SIGTERM and waits for the exit (SIGKILL after `grace`). Answers
    // the exit status as waitpid gives it, -1 when not running.
    int Stop(std::chrono::milliseconds grace = std::chrono::seconds(20));
    bool Running() const { return m_Pid > 0; }
    pid_t Pid() const { return m_Pid; }
    // What the program wrote to standard error so far.
    std::string Stderr() const;

private:
    void ReaderLoop(int fd);

    std::string m_Binary;  // empty: BinaryPath()
    pid_t m_Pid = -1;
    int m_Stdin = -1;
    std::string m_StderrPath;
    std::string m_TempDir;
    std::thread m_Reader;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::deque<std::string> m_Lines;
    bool m_Eof = false;
    std::vector<std::uint16_t> m_UdpPorts;
    std::vector<std::string> m_StartLines;
};

}  // namespace plrn::test
