// When a run's data last arrived, as its worker sees it at each poll: the
// polls at which the run's data file had grown (a new segment file counts)
// or its counts had changed, and by how much. Once a run has failed, the
// share of it that has data ends there, not where the failure was noticed.
//
// Each look is dated by the run's clock once it is made: what it found was
// there by then. (A date taken before the look would date what came while
// the worker waited for a processor in between too early, by as long as it
// waited.)
//
// What the last of those polls found need not have arrived then: the library
// writes the tail of a stream gathered into blocks, and the word that closes
// the file of a run that ended early, only when the run ends, and a poll may
// see the two apart. So what the end wrote is taken as having arrived at the
// run's recent pace after the growth before it (and never after it was
// seen): the last growth, or, when the stream had fallen silent before the
// end, every growth since the silence. A tail written late counts from where
// the stream was, a closing word adds nothing, and a stream that went on to
// the end ends at its last poll.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>

class DataArrival {
public:
    // `elapsedMs`: the run's clock, milliseconds from its start.
    explicit DataArrival(std::function<int()> elapsedMs);

    // A poll of a recording: `fileName`, the data file the library writes
    // now, in `folder` (an empty name, when the library was busy, is no
    // news). Answers the run's clock after the look.
    int pollFile(const QString& folder, const QString& fileName);
    // The data file polled last looked at once more, after the run (the
    // library names no file any more then).
    void pollLastFile();
    // A poll of the run's counts, as read just before.
    void pollCounts(const std::uint64_t* counts, int n);
    // Milliseconds from the start of the run to its last data; 0 when none
    // came.
    int lastMs() const;
    // The data files polled, in the order they were first seen.
    const QStringList& files() const { return m_files; }

private:
    struct Point {
        int ms;
        double total;  // bytes or counts up to and with this growth
        double pace;   // per ms up to this growth, over about the pace window
    };
    void grew(int elapsedMs, double amount);

    std::function<int()> m_elapsedMs;
    QString m_path;
    QStringList m_files;
    qint64 m_size = 0;
    std::uint64_t m_countTotal = 0;
    double m_total = 0.0;
    // The growths of about the last pace window, and at least the last two.
    std::deque<Point> m_points;
};
