#include "SimTruthFile.h"

#include <cstdio>
#include <vector>

namespace plrn::sim {

SimTruthFile::SimTruthFile()
    : m_Behind(kBehindLimit, kWakeRecords,
               [text = std::vector<char>()](std::FILE* file, const std::vector<TruthEvent>& taken) mutable {
                   text.resize(taken.size() * kLineBytes);
                   std::size_t used = 0;
                   for (const TruthEvent& e : taken) {
                       used += FormatLine(e, text.data() + used);
                       text[used++] = '\n';
                   }
                   std::fwrite(text.data(), 1, used, file);
               }) {}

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

}  // namespace plrn::sim
