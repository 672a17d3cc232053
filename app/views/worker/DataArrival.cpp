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

}  // namespace

void DataArrival::pollFile(int elapsedMs, const QString& folder, const QString& fileName) {
    if (fileName.isEmpty()) return;
    const QString path = QDir(folder).filePath(fileName);
    const qint64 size = QFileInfo(path).size();
    if (path != m_path) {
        m_path = path;
        m_size = 0;
        if (!m_files.contains(path)) m_files.append(path);
    }
    if (size > m_size) grew(elapsedMs, double(size - m_size));
    m_size = std::max(m_size, size);
}

void DataArrival::pollLastFile(int elapsedMs) {
    if (m_path.isEmpty()) return;
    const qint64 size = QFileInfo(m_path).size();
    if (size > m_size) grew(elapsedMs, double(size - m_size));
    m_size = std::max(m_size, size);
}

void DataArrival::pollCounts(int elapsedMs, const std::uint64_t* counts, int n) {
    std::uint64_t total = 0;
    for (int i = 0; i < n; ++i) total += counts[i];
    if (total > m_countTotal) grew(elapsedMs, double(total - m_countTotal));
    m_countTotal = std::max(m_countTotal, total);
}

void DataArrival::grew(int elapsedMs, double amount) {
    m_total += amount;
    m_points.push_back({elapsedMs, m_total});
    while (m_points.size() > 2 && m_points[1].ms < m_points[m_points.size() - 2].ms - kPaceWindowMs)
        m_points.pop_front();
}

int DataArrival::lastMs() const {
    if (m_points.empty()) return 0;
    const Point& last = m_points.back();
    if (m_points.size() == 1) return last.total > kWordBytes ? last.ms : 0;
    const Point& before = m_points[m_points.size() - 2];
    // The pace up to the growth before the last: from the oldest growth of
    // the window, or from the start of the run.
    Point from{0, 0.0};
    if (m_points.size() > 2 && m_points.front().ms < before.ms) from = m_points.front();
    const double span = double(before.ms - from.ms);
    const double pace = span > 0.0 ? (before.total - from.total) / span : 0.0;
    const double gap = double(last.ms - before.ms);
    const double took = pace > 0.0 ? (last.total - before.total) / pace : gap;
    return before.ms + int(std::min(gap, took));
}
