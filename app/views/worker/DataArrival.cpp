#include "app/views/worker/DataArrival.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {

// The recent pace of a run: over about this long before the growth before
// the last.
constexpr int kPaceWindowMs = 1000;
// One word of the instrument's stream: a run whose only growth is a word
// has no data.
constexpr double kWordBytes = 4.0;
// A stream that grew this much later than its pace asks had fallen silent.
constexpr double kSilenceMs = 500.0;
// What the end of a run writes lies within this much of its last growth.
constexpr int kEndSpanMs = 1500;

}  // namespace

DataArrival::DataArrival(std::function<int()> elapsedMs) : m_elapsedMs(std::move(elapsedMs)) {}

int DataArrival::pollFile(const QString& folder, const QString& fileName) {
    if (fileName.isEmpty()) return m_elapsedMs();
    const QString path = QDir(folder).filePath(fileName);
    const qint64 size = QFileInfo(path).size();
    const int at = m_elapsedMs();
    if (path != m_path) {
        m_path = path;
        m_size = 0;
        if (!m_files.contains(path)) m_files.append(path);
    }
    if (size > m_size) grew(at, double(size - m_size));
    m_size = std::max(m_size, size);
    return at;
}

void DataArrival::pollLastFile() {
    if (m_path.isEmpty()) return;
    const qint64 size = QFileInfo(m_path).size();
    if (size > m_size) grew(m_elapsedMs(), double(size - m_size));
    m_size = std::max(m_size, size);
}

void DataArrival::pollCounts(const std::uint64_t* counts, int n) {
    std::uint64_t total = 0;
    for (int i = 0; i < n; ++i) total += counts[i];
    if (total > m_countTotal) grew(m_elapsedMs(), double(total - m_countTotal));
    m_countTotal = std::max(m_countTotal, total);
}

void DataArrival::grew(int elapsedMs, double amount) {
    m_total += amount;
    // The pace up to this growth: from the oldest growth of the window, or
    // from the start of the run.
    Point from{0, 0.0, 0.0};
    if (!m_points.empty() && m_points.front().ms < elapsedMs) from = m_points.front();
    const double span = double(elapsedMs - from.ms);
    m_points.push_back({elapsedMs, m_total, span > 0.0 ? (m_total - from.total) / span : 0.0});
    while (m_points.size() > 2 && m_points[1].ms < m_points[m_points.size() - 2].ms - kPaceWindowMs)
        m_points.pop_front();
}

int DataArrival::lastMs() const {
    if (m_points.empty()) return 0;
    const Point& last = m_points.back();
    if (m_points.size() == 1) return last.total > kWordBytes ? last.ms : 0;
    // What the end of the run wrote: the last growth, or, when the stream
    // had fallen silent before, every growth of the end since the silence
    // (the end may write a tail and the closing word apart).
    std::size_t anchor = m_points.size() - 2;
    for (std::size_t i = m_points.size() - 1; i > 0 && m_points[i].ms >= last.ms - kEndSpanMs; --i) {
        const Point& prev = m_points[i - 1];
        const double gap = double(m_points[i].ms - prev.ms);
        const double expected = prev.pace > 0.0 ? (m_points[i].total - prev.total) / prev.pace : gap;
        if (gap > expected + kSilenceMs) anchor = i - 1;
    }
    const Point& from = m_points[anchor];
    const double gap = double(last.ms - from.ms);
    const double took = from.pace > 0.0 ? (last.total - from.total) / from.pace : gap;
    return from.ms + int(std::min(gap, took));
}
