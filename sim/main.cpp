// plrnsim: emulated instruments on UDP (127.x.x.x) and on the USB emulation socket.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "SimFace.h"
#include "SimOptions.h"
#include "SimStreamHash.h"
#include "SimTruthFile.h"
#include "SimUdpFace.h"
#include "SimWriteBehind.h"

using namespace plrn::sim;

namespace {

// A file written by several threads, one whole line or block at a time.
class SharedFile {
public:
    // Opens through the write-behind queue, which owns the FILE; a SharedFile that is never opened
    // reports false and is never written.
    bool Open(const std::string& path, std::string* error) { return m_Behind.Open(path, error); }
    explicit operator bool() const { return m_Behind.File() != nullptr; }
    // flush: readers look at the file while the program runs (request log).
    void Line(const std::string& text, bool flush) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::FILE* file = m_Behind.File();
        std::fwrite(text.data(), 1, text.size(), file);
        std::fputc('\n', file);
        if (flush) std::fflush(file);
    }
    // Stream bytes are written behind, so that the instrument serving them
    // does not wait for the file; order is kept.
    void Bytes(const std::uint8_t* data, std::size_t n) { m_Behind.Add(data, n); }
    // For a file only written by Line, no items were ever added, so the wait ends at once and only
    // stdio is flushed. An unopened file returns at once.
    void Flush() { m_Behind.Flush(); }

private:
    std::mutex m_Mutex;
    // Up to 16 MiB may be unwritten before Bytes waits; bytes gather in 256 KiB blocks.
    WriteBehind<std::uint8_t> m_Behind{16u << 20, 256u << 10,
                                       [](std::FILE* file, const std::uint8_t* bytes, std::size_t count) {
                                           std::fwrite(bytes, 1, count, file);
                                       }};
};

// The count and check value of every stream byte, kept in memory and written
// once at the end: a recording can be checked without a copy of the stream.
class StreamCheck {
public:
    // An empty path means no check is wanted, and the prepare step attaches no hashing sink.
    explicit StreamCheck(std::string path) : m_Path(std::move(path)) {}
    explicit operator bool() const { return !m_Path.empty(); }
    void Bytes(const std::uint8_t* data, std::size_t n) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Hash.Add(data, n);
    }
    // Writes one line: the byte count, then the check value as 16 hex digits. Returns false if the
    // file cannot be opened or fclose reports an error from the buffered write.
    bool Write() {
        if (m_Path.empty()) return true;
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::FILE* f = std::fopen(m_Path.c_str(), "w");
        if (!f) return false;
        std::fprintf(f, "%llu %016llx\n", static_cast<unsigned long long>(m_Hash.Bytes()),
                     static_cast<unsigned long long>(m_Hash.Value()));
        return std::fclose(f) == 0;
    }

private:
    std::string m_Path;
    std::mutex m_Mutex;
    StreamHash m_Hash;
};

// Cuts the first ",link=..." option out of the model text and returns its value. Example:
// "m,link=usb,x=1" returns "usb" and leaves "m,x=1". Text without ",link=" is left as is and gives
// an empty link.
std::string LinkOf(std::string* modelText) {
    std::size_t pos = modelText->find(",link=");
    if (pos == std::string::npos) return {};
    std::size_t end = modelText->find(',', pos + 1);
    std::string link =
        modelText->substr(pos + 6, end == std::string::npos ? std::string::npos : end - pos - 6);
    modelText->erase(pos, end == std::string::npos ? std::string::npos : end - pos);
    return link;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    SimOptions options;
    std::string error;
    // Bad arguments exit with 2; help goes to stdout and exits 0.
    if (!ParseSimArgs(args, &options, &error)) {
        std::fprintf(stderr, "plrnsim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(SimHelpText().c_str(), stdout);
        return 0;
    }

    // Signals are taken by the main loop only.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    // Blocked before any thread is made, so every thread created later inherits the mask and only
    // the signalfd below receives these signals.
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    // A closed peer on a pipe then gives a write error instead of ending the program.
    signal(SIGPIPE, SIG_IGN);
    int sfd = signalfd(-1, &mask, SFD_CLOEXEC);

    // All four files exist even when unused, so the sinks and the shutdown code can test and flush
    // them without null checks.
    auto log = std::make_shared<SharedFile>();
    auto streamOut = std::make_shared<SharedFile>();
    auto truthOut = std::make_shared<SimTruthFile>();
    auto t1TruthOut = std::make_shared<SharedFile>();
    // The first file that fails to open stops the program with exit 2.
    if ((!options.logPath.empty() && !log->Open(options.logPath, &error)) ||
        (!options.streamOutPath.empty() && !streamOut->Open(options.streamOutPath, &error)) ||
        (!options.truthOutPath.empty() && !truthOut->Open(options.truthOutPath, &error)) ||
        (!options.t1TruthOutPath.empty() && !t1TruthOut->Open(options.t1TruthOutPath, &error))) {
        std::fprintf(stderr, "plrnsim: %s\n", error.c_str());
        return 2;
    }

    SimHost host;
    host.defaults = options.defaults;
    host.usbReply = options.usbReply;
    host.registry = std::make_shared<InstrumentRegistry>();
    auto streamCheck = std::make_shared<StreamCheck>(options.streamHashPath);
    // The sinks capture the shared pointers, so each file lives as long as any instrument still
    // holds a sink. The stream sink is chosen by which of the stream file and the check are
    // wanted: both, one, or neither.
    host.prepare = [log, streamOut, streamCheck, truthOut, t1TruthOut](SimInstrument& inst) {
        if (*log) inst.SetRequestLog([log](const std::string& line) { log->Line(line, true); });
        if (*streamOut && *streamCheck) {
            inst.SetStreamSink([streamOut, streamCheck](const std::uint8_t* d, std::size_t n) {
                streamOut->Bytes(d, n);
                streamCheck->Bytes(d, n);
            });
        } else if (*streamOut) {
            inst.SetStreamSink([streamOut](const std::uint8_t* d, std::size_t n) { streamOut->Bytes(d, n); });
        } else if (*streamCheck) {
            inst.SetStreamSink(
                [streamCheck](const std::uint8_t* d, std::size_t n) { streamCheck->Bytes(d, n); });
        }
        if (*t1TruthOut) {
            // Written behind, like the stream, so that serving a frame does not wait for the file.
            inst.SetT1TruthSink([t1TruthOut](const T1Truth& t) {
                const auto record = T1TruthRecord(t);
                t1TruthOut->Bytes(record.data(), record.size());
            });
        }
        if (*truthOut) {
            // Written behind, like the stream: the records are formatted on
            // the file's own thread, not on the one that serves the host.
            inst.SetUnitTruthSink([truthOut](std::span<const TruthEvent> unit) { truthOut->Add(unit); });
        }
    };

    std::vector<std::shared_ptr<SimInstrument>> udpInstruments, usbInstruments;
    bool first = true;
    // The model text is taken by copy, so LinkOf edits the copy. An explicit link wins. Without
    // UDP every model goes to USB, and with UDP but no USB socket every model goes to UDP. With
    // both, the first model goes to UDP and the rest to USB. first is cleared after every model,
    // including those with an explicit link.
    for (std::string modelText : options.models) {
        std::string link = LinkOf(&modelText);
        if (link.empty()) {
            if (!options.haveUdp)
                link = "usb";
            else if (options.usbPath.empty())
                link = "udp";
            else
                link = first ? "udp" : "usb";
        }
        first = false;
        auto inst = host.MakeInstrument(modelText, &error);
        if (!inst) {
            std::fprintf(stderr, "plrnsim: %s\n", error.c_str());
            return 2;
        }
        (link == "udp" ? udpInstruments : usbInstruments).push_back(inst);
    }

    std::vector<std::unique_ptr<SimFace>> faces;
    for (std::size_t k = 0; k < udpInstruments.size(); ++k) {
        UdpFaceOptions uo;
        uo.address = options.udpAddress;
        // Each UDP instrument gets a face of its own, on consecutive ports from the base: 9000
        // with three instruments gives 9000, 9001 and 9002. Base 0 lets each face get its own
        // system-chosen port.
        uo.port = options.udpPort == 0 ? 0 : static_cast<std::uint16_t>(options.udpPort + k);
        uo.datagramBytes = options.datagramBytes;
        faces.push_back(std::make_unique<SimUdpFace>(udpInstruments[k], uo));
    }
    if (!options.usbPath.empty()) {
        auto usb = MakeUsbFace(options.usbPath, usbInstruments, host, &error);
        if (!usb) {
            std::fprintf(stderr, "plrnsim: %s\n", error.c_str());
            return 2;
        }
        faces.push_back(std::move(usb));
    }
    // If any face fails to start, every face is stopped, including the ones not yet started, and
    // the program exits 1.
    for (auto& face : faces) {
        if (!face->Start(&error)) {
            std::fprintf(stderr, "plrnsim: %s\n", error.c_str());
            for (auto& f : faces) f->Stop();
            return 1;
        }
    }
    // The ready lines and "ready" are printed only after every face has started, and then flushed
    // so a reader of a pipe sees them at once.
    for (auto& face : faces)
        for (const std::string& line : face->ReadyLines()) std::printf("%s\n", line.c_str());
    std::printf("ready\n");
    std::fflush(stdout);

    std::string pending;
    bool stdinOpen = true;
    bool running = true;
    while (running) {
        // After stdin ends, its descriptor is -1, which poll ignores, so only signals are watched.
        // The 1 s timeout just goes around the loop again.
        pollfd fds[2] = {{sfd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
        int r = poll(fds, 2, 1000);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        // A pending signal ends the loop before stdin is read.
        if (fds[0].revents & POLLIN) break;  // SIGTERM, SIGINT or SIGHUP
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            ssize_t n = read(0, buf, sizeof buf);
            // End of input or a read error stops reading control lines; instruments stay served
            // until a signal arrives.
            if (n <= 0) {
                stdinOpen = false;  // no more control lines; keep serving
                continue;
            }
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            // Only complete lines are handled; a partial line stays in pending for the next read.
            // A trailing CR is dropped, empty lines are skipped, and "quit" ends the loop without
            // handling any later lines.
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.empty()) continue;
                if (line == "quit") {
                    running = false;
                    break;
                }
                bool taken = false;
                {
                    // Lines that act on instruments of every link come first.
                    std::string reply;
                    // The registry gets each line first, then the faces in order; the first one
                    // that takes a line answers it, and a line no one takes is reported on stdout.
                    if (HandleInstrumentLine(line, *host.registry, &reply)) {
                        taken = true;
                        if (!reply.empty()) std::printf("%s\n", reply.c_str());
                    }
                }
                for (auto& face : faces) {
                    if (taken) break;
                    std::string reply;
                    if (face->HandleControlLine(line, &reply)) {
                        taken = true;
                        if (!reply.empty()) std::printf("%s\n", reply.c_str());
                        break;
                    }
                }
                if (!taken) std::printf("error: unknown command '%s'\n", line.c_str());
                std::fflush(stdout);
            }
        }
    }
    // The faces are stopped and destroyed before the files are flushed, so no instrument thread
    // adds more once flushing starts. The check value is written after the stream file is flushed.
    for (auto& face : faces) face->Stop();
    faces.clear();
    log->Flush();
    streamOut->Flush();
    if (!streamCheck->Write())
        std::fprintf(stderr, "plrnsim: cannot write %s\n", options.streamHashPath.c_str());
    truthOut->Flush();
    t1TruthOut->Flush();
    if (sfd >= 0) close(sfd);
    return 0;
}
