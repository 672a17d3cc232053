// Helpers of the parser tests: word-list fixtures, temporary folders, files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Console.h"
#include "StreamDecoder.h"
#include "TempDir.h"
#include "TextPipeline.h"
#include "TextSink.h"

namespace plrn::test {

// Reads a word list: one hexadecimal word per line, "#" starts a comment,
// "seq A B" stands for the words A to B.
inline std::vector<uint32_t> ReadWords(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<uint32_t> words;
    std::string line;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream ls(line);
        std::string tok;
        if (!(ls >> tok)) continue;
        if (tok == "seq") {
            std::string a, b;
            ls >> a >> b;
            const uint32_t from = static_cast<uint32_t>(std::stoul(a, nullptr, 16));
            const uint32_t to = static_cast<uint32_t>(std::stoul(b, nullptr, 16));
            for (uint64_t w = from; w <= to; ++w) words.push_back(static_cast<uint32_t>(w));
            continue;
        }
        words.push_back(static_cast<uint32_t>(std::stoul(tok, nullptr, 16)));
    }
    return words;
}

inline std::string ToBytes(const std::vector<uint32_t>& words) {
    std::string b;
    b.reserve(words.size() * 4);
    for (uint32_t w : words) {
        b += static_cast<char>(w >> 24);
        b += static_cast<char>(w >> 16);
        b += static_cast<char>(w >> 8);
        b += static_cast<char>(w);
    }
    return b;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string DataPath(const std::string& name) { return std::string(PARSER_DATA_DIR) + "/" + name; }

// "\n" -> "\r\n".
inline std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Collects the parser's console lines while it lives.
class ConsoleRecorder {
public:
    ConsoleRecorder() {
        tagsift::SetConsoleCapture([this](tagsift::ConsoleStream stream, std::string_view text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            (stream == tagsift::ConsoleStream::kErr ? m_err : m_out).emplace_back(text);
        });
    }
    ~ConsoleRecorder() { tagsift::SetConsoleCapture({}); }
    ConsoleRecorder(const ConsoleRecorder&) = delete;
    ConsoleRecorder& operator=(const ConsoleRecorder&) = delete;
    // Lines written to standard output (or error) so far.
    std::vector<std::string> Out() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_out;
    }
    std::vector<std::string> Err() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_err;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_out, m_err;
};

struct Decoded {
    std::string text;
    std::string report;
    std::vector<std::string> notes;  // console lines of the stream's end
};

// Decodes the bytes given as consecutive pieces cut at the given offsets;
// with textThreads other than 1 a pipeline of that many formatting threads
// (0: none, the caller and the writer format) formats the text of T2, T3
// and ITTR streams.
inline Decoded DecodePieces(const std::string& bytes, const tagsift::DecodeOptions& options,
                            const std::vector<size_t>& cuts, size_t sinkCapacity = 1 << 16,
                            unsigned textThreads = 1) {
    tagsift::ParseStatistics stats;
    tagsift::StringTextOutput out;
    tagsift::TextSink sink(sinkCapacity);
    tagsift::TextPipeline pipeline;
    tagsift::StreamDecoder decoder(stats, sink);
    decoder.Begin(options);
    if (textThreads != 1 && decoder.TextPerPiece()) {
        if (!pipeline.Begin(options, &out, textThreads)) throw std::runtime_error("no pipeline threads");
        decoder.SetPipeline(&pipeline);
    } else {
        sink.Attach(&out);
    }
    size_t from = 0;
    auto piece = [&](size_t to) {
        decoder.Decode(reinterpret_cast<const uint8_t*>(bytes.data()) + from, to - from);
        from = to;
    };
    for (size_t c : cuts) piece(c);
    piece(bytes.size());
    decoder.End();
    sink.Flush();
    return {out.text, decoder.Report(), decoder.Notes()};
}

}  // namespace plrn::test
