// Shared pieces of the T1 view tests: instrument records, the boxes shown,
// and a signal log of the view.
#pragma once

#include <QStringList>
#include <QVector>
#include <ostream>

#include "AppTestSupport.h"
#include "app/core/AppServices.h"
#include "app/core/DevInfo.h"
#include "app/views/t1/T1ShowCurve.h"

using plrn::test::RecordingPrompter;

namespace t1test {

inline DevInfo device(int type, int boards, int channels) {
    DevInfo d;
    d.devType = type;
    d.boardCount = boards;
    d.channelCount = channels;
    d.presentBoards = static_cast<std::uint8_t>((1u << std::max(boards, 0)) - 1);
    return d;
}

// The warnings shown through the prompter, as "title|text".
inline QStringList warningsOf(const RecordingPrompter& p) {
    QStringList out;
    for (const auto& box : p.boxes) out << box.title + "|" + box.text;
    return out;
}

struct XSignal {
    double lower, upper;
    bool fromUser;
};
struct YSignal {
    qulonglong lower, upper;
    bool fromUser;
};

struct SignalLog {
    QVector<XSignal> x;
    QVector<YSignal> y;
    explicit SignalLog(T1ShowCurve& view) {
        QObject::connect(&view, &T1ShowCurve::SigXMax, [this](double l, double u, bool user) {
            x.append({l, u, user});
        });
        QObject::connect(&view, &T1ShowCurve::SigYMax, [this](qulonglong l, qulonglong u, bool user) {
            y.append({l, u, user});
        });
    }
    void clear() {
        x.clear();
        y.clear();
    }
};

// A histogram of `bins` values with one peak of `peak` counts at `at`.
inline QVector<double> histogram(int bins, int at, double peak) {
    QVector<double> v(bins, 3.0);
    if (at >= 0 && at < bins) v[at] = peak;
    return v;
}

inline QVariant variantOf(const QVector<double>& v) { return QVariant::fromValue(v); }

inline QVariant statusOf(int peakBin, int xMax, quint64 peakCount, int rounds, const QString& file = {}) {
    T1StatusInfo s;
    s.peakBin = peakBin;
    s.xMax = xMax;
    s.peakCount = peakCount;
    s.roundCount = rounds;
    s.fileName = file;
    return QVariant::fromValue(s);
}

}  // namespace t1test

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
