// Input: byte 0 picks the data type, family and switches, byte 1 the split
// point; the rest is the stream. The stream is decoded whole and in two
// pieces cut at a word boundary, for odd split bytes with the text formatted
// by a pipeline of threads; text and report must be identical.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Console.h"
#include "ParseStatistics.h"
#include "StreamDecoder.h"
#include "TextPipeline.h"
#include "TextSink.h"

namespace {

// Keeps only a hash and the length of the text.
class HashOutput : public tagsift::TextOutput {
public:
    bool Write(const char* data, size_t n) override {
        for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<uint8_t>(data[i])) * 1099511628211ull;
        length += n;
        return true;
    }
    uint64_t hash = 1469598103934665603ull;
    uint64_t length = 0;
};

struct Result {
    uint64_t hash, length;
    std::string report;
};

Result Decode(const uint8_t* data, size_t size, size_t cut, const tagsift::DecodeOptions& o, bool parallel) {
    tagsift::ParseStatistics stats;
    HashOutput out;
    tagsift::TextSink sink(8192);
    tagsift::TextPipeline pipeline;
    tagsift::StreamDecoder decoder(stats, sink);
    decoder.Begin(o);
    if (parallel && decoder.TextPerPiece() && pipeline.Begin(o, &out, 2)) {
        decoder.SetPipeline(&pipeline);
    } else {
        sink.Attach(&out);
    }
    decoder.Decode(data, cut);
    decoder.Decode(data + cut, size - cut);
    decoder.End();
    sink.Flush();
    return {out.hash, out.length, decoder.Report()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Console lines are not compared here; keep the fuzzer's output clean.
    static const bool quiet =
        (tagsift::SetConsoleCapture([](tagsift::ConsoleStream, std::string_view) {}), true);
    (void)quiet;
    static const int32_t kTypes[8] = {1, 2, 3, 4, 5, 1, 2, 3};
    static const int32_t kDevices[4] = {1, 64, 3, 8};
    const uint8_t mode = data[0];
    tagsift::DecodeOptions o;
    o.dataType = kTypes[mode & 7];
    o.device = kDevices[(mode >> 3) & 3];
    o.resolution = (mode & 0x80) ? 1000000u : 16u;
    o.writeRecords = (mode & 0x20) == 0;
    o.writeOverflow = (mode & 0x40) != 0;
    o.packetInfo = (mode & 0x40) == 0;
    const uint8_t* stream = data + 2;
    const size_t n = size - 2;
    const size_t cut = ((n * data[1]) / 255) & ~static_cast<size_t>(3);
    const Result whole = Decode(stream, n, 0, o, false);
    // Threads are costly to start: every other input formats in parallel.
    const Result split = Decode(stream, n, cut, o, (data[1] & 1) != 0);
    if (whole.hash != split.hash || whole.length != split.length || whole.report != split.report) {
        __builtin_trap();
    }
    return 0;
}
