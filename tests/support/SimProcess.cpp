/*
 * Starts the emulator with posix_spawn, with its standard input and output on pipes and its
 * standard error going to stderr.txt in a temporary folder of its own. A reader thread splits
 * standard output into lines and queues them under m_Mutex, waking waiters through m_Cv. Start
 * takes queued lines until "ready", keeping the earlier ones and the UDP ports they name, and
 * ReadLine hands out the rest. Stop reaps the child, closes its input and joins the reader, which
 * ends once the child's output closes.
 */
#include "SimProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

// posix_spawn passes this process's environment, so the setenv calls made before Start reach the
// emulator.
extern char** environ;

namespace plrn::test {

// A file that cannot be opened gives an empty vector, because the first getline already fails.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// done is checked before the deadline, so even a zero time-out calls it once.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void StartAndJoinOneThread() {
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::string SimProcess::BinaryPath() { return PLRNSIM_PATH; }

// Stops and joins first, so the folder holding stderr.txt is removed only after the child has
// gone.
SimProcess::~SimProcess() {
    Stop();
    RemoveTree(m_TempDir);
}

bool SimProcess::Start(const std::vector<std::string>& args, std::string* error,
                       std::chrono::milliseconds timeout) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // m_Pid stays positive until Stop, so a second Start without a Stop fails here.
    if (m_Pid > 0) return fail("already running");
    signal(SIGPIPE, SIG_IGN);  // a write to the pipe of a program that ended must not end the test
    RemoveTree(m_TempDir);     // of an earlier run of this object
    m_TempDir = MakeTempDir("plrnsim-proc");
    if (m_TempDir.empty()) return fail("no temporary folder");
    m_StderrPath = m_TempDir + "/stderr.txt";

    int in[2], out[2];
    // O_CLOEXEC keeps these ends out of programs this process spawns later. A stray copy of out's
    // write end would keep the reader from ever seeing end of file.
    if (pipe2(in, O_CLOEXEC) != 0) return fail("pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return fail("pipe failed");
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 in the child clears close-on-exec on descriptors 0 and 1, so those two survive the
    // exec.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // A file rather than a pipe: Stderr can read it at any time, and the emulator never blocks on
    // a full pipe nobody drains.
    posix_spawn_file_actions_addopen(&fa, 2, m_StderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string bin = m_Binary.empty() ? BinaryPath() : m_Binary;
    std::vector<std::string> all;
    all.push_back(bin);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into `all`, which lives until after the spawn.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn answers an error number instead of setting errno, hence strerror(rc).
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // After these closes the emulator is the only writer of out.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return fail("cannot start " + bin + ": " + std::strerror(rc));
    }
    m_Pid = pid;
    m_Stdin = in[1];
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.clear();
        m_Eof = false;
    }
    // The thread owns the read end and closes it.
    m_Reader = std::thread([this, fd = out[0]] { ReaderLoop(fd); });

    m_UdpPorts.clear();
    m_StartLines.clear();
    // One deadline covers the whole wait, and each ReadLine gets only what is left: with 60 s and
    // 20 s spent, the next read waits at most 40 s.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::string line;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Also false when the emulator closes its output before "ready". Stop reaps it so the
        // object can start again.
        if (left.count() <= 0 || !ReadLine(&line, left)) {
            std::string why = "plrnsim did not get ready: " + Stderr();
            Stop();
            return fail(why);
        }
        if (line == "ready") break;
        m_StartLines.push_back(line);
        if (line.rfind("udp ", 0) == 0) {
            std::size_t colon = line.rfind(':');
            if (colon != std::string::npos)
                m_UdpPorts.push_back(static_cast<std::uint16_t>(std::atoi(line.c_str() + colon + 1)));
        }
    }
    return true;
}

// An incomplete line stays in pending until its newline arrives. A fragment still pending at end
// of file is dropped.
void SimProcess::ReaderLoop(int fd) {
    std::string pending;
    char buf[4096];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // 0 is end of file; any other error also ends the loop.
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            m_Cv.notify_all();
        }
    }
    close(fd);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Set after every complete line is queued, so ReadLine drains the queue before it reports the
    // end.
    m_Eof = true;
    m_Cv.notify_all();
}

bool SimProcess::ReadLine(std::string* line, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The predicate makes wait_for false only when time ran out with nothing queued and no end
    // seen.
    if (!m_Cv.wait_for(lock, timeout, [this] { return !m_Lines.empty() || m_Eof; })) return false;
    if (m_Lines.empty()) return false;
    *line = m_Lines.front();
    m_Lines.pop_front();
    return true;
}

bool SimProcess::WriteLine(const std::string& line) {
    if (m_Stdin < 0) return false;
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // SIGPIPE is ignored in Start, so writing to an emulator that has ended fails here instead
        // of ending the test.
        ssize_t n = write(m_Stdin, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

int SimProcess::Stop(std::chrono::milliseconds grace) {
    if (m_Pid <= 0) return -1;
    kill(m_Pid, SIGTERM);
    int status = 0;
    auto end = std::chrono::steady_clock::now() + grace;
    while (true) {
        pid_t r = waitpid(m_Pid, &status, WNOHANG);
        // A failure other than EINTR, such as a child already reaped, also ends the wait.
        if (r == m_Pid || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= end) {
            // Past the grace period: SIGKILL, then a blocking wait.
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_Pid = -1;
    if (m_Stdin >= 0) close(m_Stdin);
    m_Stdin = -1;
    // The join returns because the reaped child's output is closed and the reader reads end of
    // file.
    if (m_Reader.joinable()) m_Reader.join();
    // 0 when waitpid never filled it.
    return status;
}

// Before the first Start the path is empty and the answer is an empty string.
std::string SimProcess::Stderr() const {
    std::ifstream in(m_StderrPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace plrn::test
