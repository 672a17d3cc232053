// Input throughput of the parse run for plain T2, plain T3 and VN48 package
// streams: statistics only, and with the parsed text written, against a
// baseline that only reads the same files in 1 MiB chunks. Files live on
// tmpfs (/dev/shm). Size per stream: PLRN_BENCH_PARSER_MB (default 64).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TdcFileParser.h"

namespace {

struct Stream {
    const char* name;
    int32_t dataType;
    int32_t device;
    std::string path;
    uint64_t size = 0;
};

std::string g_dir;
std::vector<Stream> g_streams = {
    {"T2", 2, 1, {}, 0},
    {"T3", 3, 1, {}, 0},
    {"package_T2", 2, 3, {}, 0},
};

void PutWord(std::vector<uint8_t>& b, uint32_t w) {
    b.push_back(static_cast<uint8_t>(w >> 24));
    b.push_back(static_cast<uint8_t>(w >> 16));
    b.push_back(static_cast<uint8_t>(w >> 8));
    b.push_back(static_cast<uint8_t>(w));
}

// Event words of eight channels with a sync overflow word every 4000 words.
std::vector<uint8_t> PlainStream(size_t bytes, bool t3) {
    std::vector<uint8_t> b;
    b.reserve(bytes + 8);
    PutWord(b, t3 ? 0xEB90B713u : 0xEB90B712u);
    uint32_t x = 12345;
    uint32_t overflow = 0;
    for (size_t i = 1; b.size() < bytes; ++i) {
        x = x * 1664525u + 1013904223u;
        if (i % 4000 == 0) {
            overflow = (overflow + 1) & 0x3FF;
            PutWord(b, 0xFE000000u | overflow);
        } else {
            PutWord(b, ((x >> 29) << 25) | (t3 ? (x & 0x1FFFFFFu) : (x >> 7)));
        }
    }
    return b;
}

// Packages of 62 words (events and now and then an event overflow).
std::vector<uint8_t> PackageStream(size_t bytes) {
    std::vector<uint8_t> b;
    b.reserve(bytes + 512);
    PutWord(b, 0xEB90B712u);
    uint32_t x = 777;
    uint32_t serial = 0;
    uint32_t overflow = 0;
    while (b.size() < bytes) {
        PutWord(b, 0xC0000000u | (62u << 10) | serial);
        for (int i = 0; i < 62; ++i) {
            x = x * 1664525u + 1013904223u;
            if (i == 61 && serial % 8 == 0) {
                overflow = (overflow + 1) & 0x3FF;
                PutWord(b, 0xFE000000u | overflow);
            } else {
                PutWord(b, ((x >> 29) << 25) | (x >> 7));
            }
        }
        PutWord(b, 0xC8000000u | 62u);
        serial = (serial + 1) & 0x3FF;
    }
    return b;
}

void Prepare() {
    const char* mbText = std::getenv("PLRN_BENCH_PARSER_MB");
    const size_t mb =
        mbText != nullptr && std::atoi(mbText) > 0 ? static_cast<size_t>(std::atoi(mbText)) : 64;
    std::string base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm/bench_parser_XXXXXX" : "/tmp/bench_parser_XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_dir = buf.data();
    for (Stream& s : g_streams) {
        std::vector<uint8_t> bytes;
        if (s.device == 3) {
            bytes = PackageStream(mb << 20);
        } else {
            bytes = PlainStream(mb << 20, s.dataType == 3);
        }
        s.path = g_dir + "/" + s.name + ".dat";
        std::ofstream out(s.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        s.size = bytes.size();
    }
}

void BM_ReadOnly(benchmark::State& state) {
    const Stream& s = g_streams[static_cast<size_t>(state.range(0))];
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[tagsift::kChunkBytes]);
    uint64_t sum = 0;
    for (auto _ : state) {
        const int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n;
        while ((n = ::read(fd, buffer.get(), tagsift::kChunkBytes)) > 0) sum += buffer[0];
        ::close(fd);
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size));
    state.SetLabel(s.name);
}

void BM_Parse(benchmark::State& state) {
    const Stream& s = g_streams[static_cast<size_t>(state.range(0))];
    const bool text = state.range(1) != 0;
    tagsift::ParseSettings settings;
    settings.inputPath = s.path;
    settings.outputDir = g_dir;
    settings.genParsed = text;
    settings.genReport = true;
    settings.writeOverflow = true;
    settings.dataType = s.dataType;
    settings.device = s.device;
    settings.resolution = 16;
    tagsift::TdcFileParser parser;
    for (auto _ : state) {
        if (parser.RunSync(settings, {}) != 0) {
            state.SkipWithError(parser.GetErrorText().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size));
    state.counters["text_per_input"] = static_cast<double>(parser.TextBytes()) / static_cast<double>(s.size);
    state.SetLabel(std::string(s.name) + (text ? " text" : " statistics"));
}

// Collects bytes/s per run name for the closing ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rates[r.report_label] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

BENCHMARK(BM_ReadOnly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Parse)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Prepare();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nparse throughput (MB/s of input) and ratio against reading the same file:\n");
    std::printf("%-12s %12s %12s %8s %12s %8s\n", "stream", "read", "statistics", "ratio", "with text",
                "ratio");
    for (const Stream& s : g_streams) {
        const double read = reporter.rates[s.name] / 1e6;
        const double stats = reporter.rates[std::string(s.name) + " statistics"] / 1e6;
        const double text = reporter.rates[std::string(s.name) + " text"] / 1e6;
        std::printf("%-12s %12.0f %12.0f %8.3f %12.0f %8.3f\n", s.name, read, stats,
                    read > 0 ? stats / read : 0.0, text, read > 0 ? text / read : 0.0);
    }
    std::printf("goals: statistics >= 1000 MB/s, T2 with text >= 200 MB/s\n");
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    benchmark::Shutdown();
    return 0;
}
