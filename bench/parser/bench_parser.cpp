// Wall-clock input rates of the parse run for plain T2, plain T3 and VN48
// package streams: statistics only, and with the parsed text written (by
// the formatting threads, and for T2 also on one thread), beside baselines
// measured in the same run: reading the same file in 1 MiB chunks, and
// writing as many bytes as the parsed text to the same folder.
//
// Each figure is the input size divided by the wall-clock time of one whole
// run; three runs give min / median / max. Size of each stream file:
// PLRN_BENCH_PARSER_MB (default 1024). Files live on /dev/shm when it has
// room, else in the temporary folder; one stream file at a time. The
// summary gives the formatting threads the runs chose and the machine's
// load average beside each figure: other programs change the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Console.h"
#include "TdcFileParser.h"

namespace {

// Text bytes per input byte that the text of a stream may take on disk.
constexpr uint64_t kTextRoom = 10;
// Goals of the parser.
constexpr double kStatisticsGoal = 1000;  // MB/s of input, statistics only
constexpr double kTextGoal = 300;         // MB/s of input, T2 with text

struct Stream {
    const char* name;
    int32_t dataType;
    int32_t device;
    std::function<void(std::vector<uint32_t>&)> fill;  // appends the next words
};

struct Setup {
    std::string dir;
    uint64_t bytes = 0;
    std::string current;  // name of the stream whose file exists
    uint64_t lastText = 0;
    std::map<std::string, unsigned> threads;  // formatting threads of the last run, by benchmark
};

// Load average of the last minute (-1 when unknown).
double LoadAverage() {
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "re")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}
Setup g_setup;

// Event words of eight channels with a sync overflow word every 4000 words.
std::function<void(std::vector<uint32_t>&)> PlainWords(bool t3) {
    auto x = std::make_shared<uint32_t>(12345u);
    auto i = std::make_shared<uint64_t>(0);
    auto overflow = std::make_shared<uint32_t>(0);
    return [=](std::vector<uint32_t>& out) {
        if ((*i)++ == 0) {
            out.push_back(t3 ? 0xEB90B713u : 0xEB90B712u);
            return;
        }
        *x = *x * 1664525u + 1013904223u;
        if (*i % 4000 == 0) {
            *overflow = (*overflow + 1) & 0x3FF;
            out.push_back(0xFE000000u | *overflow);
        } else {
            out.push_back(((*x >> 29) << 25) | (t3 ? (*x & 0x1FFFFFFu) : (*x >> 7)));
        }
    };
}

// Packages of 62 words (events and now and then an event overflow).
std::function<void(std::vector<uint32_t>&)> PackageWords() {
    auto x = std::make_shared<uint32_t>(777u);
    auto serial = std::make_shared<uint32_t>(0);
    auto overflow = std::make_shared<uint32_t>(0);
    auto started = std::make_shared<bool>(false);
    return [=](std::vector<uint32_t>& out) {
        if (!*started) {
            *started = true;
            out.push_back(0xEB90B712u);
        }
        out.push_back(0xC0000000u | (62u << 10) | *serial);
        for (int i = 0; i < 62; ++i) {
            *x = *x * 1664525u + 1013904223u;
            if (i == 61 && *serial % 8 == 0) {
                *overflow = (*overflow + 1) & 0x3FF;
                out.push_back(0xFE000000u | *overflow);
            } else {
                out.push_back(((*x >> 29) << 25) | (*x >> 7));
            }
        }
        out.push_back(0xC8000000u | 62u);
        *serial = (*serial + 1) & 0x3FF;
    };
}

std::vector<Stream> g_streams = {
    {"T2", 2, 1, PlainWords(false)},
    {"T3", 3, 64, PlainWords(true)},
    {"package_T2", 2, 3, PackageWords()},
};

std::string InputPath(const Stream& s) { return g_setup.dir + "/" + s.name + ".dat"; }

bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Makes the stream's input file (and removes the previous stream's).
void EnsureInput(const Stream& s) {
    if (g_setup.current == s.name) return;
    std::error_code ec;
    for (const Stream& other : g_streams) std::filesystem::remove(InputPath(other), ec);
    const int fd = ::open(InputPath(s).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<uint32_t> words;
    std::vector<uint8_t> bytes;
    uint64_t done = 0;
    bool ok = fd >= 0;
    while (ok && done < g_setup.bytes) {
        words.clear();
        while (words.size() < (1u << 18)) s.fill(words);
        bytes.resize(words.size() * 4);
        for (size_t i = 0; i < words.size(); ++i) {
            bytes[4 * i] = static_cast<uint8_t>(words[i] >> 24);
            bytes[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
            bytes[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
            bytes[4 * i + 3] = static_cast<uint8_t>(words[i]);
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes.size(), g_setup.bytes - done));
        ok = WriteAll(fd, bytes.data(), n);
        done += n;
    }
    if (fd >= 0) ::close(fd);
    if (!ok) {
        std::perror("writing the stream file");
        std::exit(1);
    }
    g_setup.current = s.name;
}

void ReadFile(benchmark::State& state, const Stream& s) {
    EnsureInput(s);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[tagsift::kChunkBytes]);
    uint64_t sum = 0;
    for (auto _ : state) {
        const int fd = ::open(InputPath(s).c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n;
        while ((n = ::read(fd, buffer.get(), tagsift::kChunkBytes)) > 0) sum += buffer[0];
        ::close(fd);
    }
    benchmark::DoNotOptimize(sum);
}

// key: the benchmark's name, under which its thread count is kept.
void Parse(benchmark::State& state, const Stream& s, bool text, unsigned textThreads,
           const std::string& key) {
    EnsureInput(s);
    tagsift::ParseSettings settings;
    settings.inputPath = InputPath(s);
    settings.outputDir = g_setup.dir;
    settings.genParsed = text;
    settings.genReport = true;
    settings.writeOverflow = true;
    settings.dataType = s.dataType;
    settings.device = s.device;
    settings.resolution = 16;
    settings.textThreads = textThreads;
    // One parser for all runs, as in the dialog: its buffers stay.
    static tagsift::TdcFileParser parser;
    for (auto _ : state) {
        if (parser.RunSync(settings, {}) != 0) {
            state.SkipWithError(parser.GetErrorText().c_str());
            break;
        }
    }
    if (text) g_setup.lastText = parser.TextBytes();
    g_setup.threads[key] = parser.TextThreads();
    state.counters["text_threads"] = parser.TextThreads();
    state.counters["text_per_input"] =
        static_cast<double>(parser.TextBytes()) / static_cast<double>(g_setup.bytes);
    std::error_code ec;
    std::filesystem::remove(parser.GetParsedPath(), ec);
    std::filesystem::remove(parser.GetReportPath(), ec);
}

// Writes as many bytes as the last parsed text, in 4 MiB writes, to a new
// file of the same folder. Its rate is given per input byte, so that it
// compares with the parse rates with text.
void WriteText(benchmark::State& state, const Stream& s) {
    const std::string path = g_setup.dir + "/write_baseline.txt";
    std::vector<uint8_t> block(4u << 20, 'x');
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (uint64_t done = 0; done < g_setup.lastText;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), g_setup.lastText - done));
            if (!WriteAll(fd, block.data(), n)) break;
            done += n;
        }
        ::close(fd);
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    (void)s;
}

// Keeps the wall-clock input rate (MB/s) of every run and the load average
// after it, by benchmark name.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
            const double seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
            if (seconds > 0) rates[r.run_name.function_name].push_back(g_setup.bytes / seconds / 1e6);
            loads[r.run_name.function_name].push_back(LoadAverage());
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> rates;
    std::map<std::string, std::vector<double>> loads;
};

struct Figures {
    double min = 0, median = 0, max = 0;
};

Figures FiguresOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// Picks the folder and the size: /dev/shm when it has room for a stream
// file and its text, else the temporary folder.
void PrepareSetup() {
    const char* mbText = std::getenv("PLRN_BENCH_PARSER_MB");
    const uint64_t mb =
        mbText != nullptr && std::atoi(mbText) > 0 ? static_cast<uint64_t>(std::atoi(mbText)) : 1024;
    g_setup.bytes = mb << 20;
    const uint64_t need = g_setup.bytes * (1 + kTextRoom);
    std::string base = std::filesystem::temp_directory_path().string();
    struct statvfs fs {};
    if (::statvfs("/dev/shm", &fs) == 0 && static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize > need)
        base = "/dev/shm";
    std::string pattern = base + "/bench_parser_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_setup.dir = buf.data();
    std::printf("stream files of %llu MiB in %s\n", static_cast<unsigned long long>(mb), g_setup.dir.c_str());
}

void Register() {
    auto add = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(3)
            ->Unit(benchmark::kMillisecond);
    };
    for (const Stream& s : g_streams) {
        const std::string n = s.name;
        add(n + "/read", [&s](benchmark::State& st) { ReadFile(st, s); });
        add(n + "/statistics", [&s, n](benchmark::State& st) { Parse(st, s, false, 0, n + "/statistics"); });
        add(n + "/text", [&s, n](benchmark::State& st) { Parse(st, s, true, 0, n + "/text"); });
        add(n + "/write_text_bytes", [&s](benchmark::State& st) { WriteText(st, s); });
        if (std::string(s.name) == "T2") {
            add(n + "/text_one_thread",
                [&s, n](benchmark::State& st) { Parse(st, s, true, 1, n + "/text_one_thread"); });
        }
    }
}

void PrintLine(const char* what, const Figures& f, const Figures& baseline, const char* goalText, double goal,
               const Figures& load, const std::string& threads) {
    std::printf("%-28s %7.0f %7.0f %7.0f   %8.0f   %6.3f   %4.1f-%4.1f %7s", what, f.min, f.median, f.max,
                baseline.median, baseline.median > 0 ? f.median / baseline.median : 0.0, load.min, load.max,
                threads.c_str());
    if (goal > 0) std::printf("   %s: %s", goalText, f.median >= goal ? "met" : "NOT met");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The runs' console lines (words without class and the like) are not
    // part of the figures.
    tagsift::SetConsoleCapture([](tagsift::ConsoleStream, std::string_view) {});
    PrepareSetup();
    Register();
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nparse rates, MB/s of input, wall clock (min / median / max of three runs), with the\n");
    std::printf(
        "baseline measured in this run (median), the ratio of the medians, the load average of the\n");
    std::printf(
        "last minute after the figure's runs (lowest-highest) and the formatting threads of the text:\n");
    std::printf("%-28s %7s %7s %7s   %8s   %6s   %9s %7s\n", "figure", "min", "median", "max", "baseline",
                "ratio", "load", "threads");
    for (const Stream& s : g_streams) {
        const std::string n = s.name;
        auto get = [&](const char* what) { return FiguresOf(reporter.rates[n + "/" + what]); };
        auto load = [&](const char* what) { return FiguresOf(reporter.loads[n + "/" + what]); };
        auto threads = [&](const char* what) {
            const auto it = g_setup.threads.find(n + "/" + what);
            return it == g_setup.threads.end() || it->second == 0 ? std::string("-")
                                                                  : std::to_string(it->second);
        };
        const Figures read = get("read");
        const bool t2 = n == "T2";
        PrintLine((n + " statistics / read").c_str(), get("statistics"), read, ">= 1000 MB/s",
                  kStatisticsGoal, load("statistics"), "-");
        PrintLine((n + " text / read").c_str(), get("text"), read, ">= 300 MB/s", t2 ? kTextGoal : 0,
                  load("text"), threads("text"));
        PrintLine((n + " text / write of its bytes").c_str(), get("text"), get("write_text_bytes"), "", 0,
                  load("text"), threads("text"));
        if (t2) {
            PrintLine("T2 text / text on 1 thread", get("text"), get("text_one_thread"), "", 0, load("text"),
                      threads("text"));
            PrintLine("T2 text on 1 thread / read", get("text_one_thread"), read, "", 0,
                      load("text_one_thread"), threads("text_one_thread"));
        }
    }
    std::printf(
        "goals: statistics >= %.0f MB/s of input; T2 with text >= %.0f MB/s of input on a file of 1 GiB%s\n",
        kStatisticsGoal, kTextGoal, g_setup.bytes >= (1ull << 30) ? "" : " (this run used a smaller file)");
    std::error_code ec;
    std::filesystem::remove_all(g_setup.dir, ec);
    benchmark::Shutdown();
    return 0;
}
