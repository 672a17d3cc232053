// Command-line driver of one parse run (tests, benchmarks, scripting).
//
//   tagsift_cli --input FILE --output DIR --mode T1|T2|T3|ITTR_T|ITTR_M
//               --family RQ50X0|VN3820|VN48 --resolution PS (T1, T2, T3)
//               [--first N] [--last N] [--no-parsed] [--report]
//               [--overflow] [--packet-info] [--text-threads N] [--quiet]
//   tagsift_cli --help
//
// Prints the progress ("progress N%" when it changes) and the final status
// ("status N" followed by its text); the exit code is the status. Without
// arguments it prints the usage and exits with 2, with --help it prints the
// usage and exits with 0; other wrong arguments exit with 64. --resolution
// is needed for T1, T2 and T3 (status 6 without it).
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Console.h"
#include "TdcFileParser.h"

namespace {

void Usage(tagsift::ConsoleStream stream = tagsift::ConsoleStream::kErr) {
    tagsift::ConsoleLine(
        "usage: tagsift_cli --input FILE --output DIR --mode T1|T2|T3|ITTR_T|ITTR_M\n"
        "                   --family RQ50X0|VN3820|VN48 --resolution PS (T1, T2, T3)\n"
        "                   [--first N] [--last N] [--no-parsed] [--report]\n"
        "                   [--overflow] [--packet-info] [--text-threads N] [--quiet]\n"
        "       tagsift_cli --help\n"
        "Runs one parse; prints the progress and \"status N <text>\"; the exit code is the status\n"
        "(0 done, 1 data type, 2 device type, 3 input, 4 output folder, 5 output file,\n"
        "6 resolution: none or outside 1 to 1000000 ps, 7 nothing in range or text not saved);\n"
        "64 for an argument it does not take (an unknown option, a value missing or not a number),\n"
        "2 without arguments.",
        stream);
}

bool ParseInt(const char* text, int32_t& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

int32_t ModeCode(const std::string& m) {
    if (m == "T1") return tagsift::kDataT1;
    if (m == "T2") return tagsift::kDataT2;
    if (m == "T3") return tagsift::kDataT3;
    if (m == "ITTR_T") return tagsift::kDataIttrT;
    if (m == "ITTR_M") return tagsift::kDataIttrM;
    return tagsift::kDataNone;
}

int32_t FamilyCode(const std::string& f) {
    if (f == "RQ50X0") return tagsift::kDeviceRq50x0;
    if (f == "VN3820") return tagsift::kDeviceVn3820;
    if (f == "VN48") return tagsift::kDeviceVn2c48;
    return tagsift::kDeviceNone;
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) ends a parse with its save error, not
    // the program with a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        Usage();
        return 2;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        Usage(tagsift::ConsoleStream::kOut);
        return 0;
    }
    tagsift::ParseSettings s;
    s.genParsed = true;
    s.genReport = false;
    s.rangeFirst = 0;
    s.rangeLast = INT32_MAX;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (a == "--input" && value(v)) {
            s.inputPath = v;
        } else if (a == "--output" && value(v)) {
            s.outputDir = v;
        } else if (a == "--mode" && value(v)) {
            s.dataType = ModeCode(v);
        } else if (a == "--family" && value(v)) {
            s.device = FamilyCode(v);
        } else if (a == "--resolution" && value(v)) {
            if (!ParseInt(v, s.resolution)) {
                Usage();
                return 64;
            }
        } else if (a == "--first" && value(v)) {
            if (!ParseInt(v, s.rangeFirst)) {
                Usage();
                return 64;
            }
        } else if (a == "--last" && value(v)) {
            if (!ParseInt(v, s.rangeLast)) {
                Usage();
                return 64;
            }
        } else if (a == "--text-threads" && value(v)) {
            int32_t n = 0;
            if (!ParseInt(v, n) || n < 0) {
                Usage();
                return 64;
            }
            s.textThreads = static_cast<unsigned>(n);
        } else if (a == "--no-parsed") {
            s.genParsed = false;
        } else if (a == "--report") {
            s.genReport = true;
        } else if (a == "--overflow") {
            s.writeOverflow = true;
        } else if (a == "--packet-info") {
            s.packetInfo = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            Usage();
            return 64;
        }
    }

    std::atomic<int> lastPercent{-1};
    tagsift::ParseCallbacks cb;
    cb.onProgress = [&](int percent) {
        if (!quiet && lastPercent.exchange(percent) != percent) {
            tagsift::ConsoleLine("progress " + std::to_string(percent) + "%");
        }
    };
    cb.onFile = [&](const std::string& path) {
        if (!quiet) tagsift::ConsoleLine("file " + path);
    };

    tagsift::TdcFileParser parser;
    if (!parser.Start(s, cb)) {
        tagsift::ConsoleLine("could not start the parse", tagsift::ConsoleStream::kErr);
        return 70;
    }
    parser.Wait();
    const int status = parser.GetStatus();
    tagsift::ConsoleLine("status " + std::to_string(status) + (status != 0 ? " " : "") +
                         parser.GetErrorText());
    return status;
}
