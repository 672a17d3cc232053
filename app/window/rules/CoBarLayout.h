// The coincidence bar chart without a plot: the keys and labels of its
// channel and strategy bars, and the values behind the chart's tool tip.
#pragma once

#include <QString>
#include <QVector>

namespace rules {

// Channel bars at keys 1..n ("CH1".."CHn"), strategy bars after them
// ("C1".."C12"). n is the model's chart keys in the model table (a
// one-channel model draws its one count on a four-key axis); a code without
// a model has no keys at all.
struct CoBarLayout {
    QVector<double> channelKeys;
    QVector<QString> channelLabels;
    QVector<double> strategyKeys;
    QVector<QString> strategyLabels;
};
CoBarLayout coBarLayout(int devType);

// Writes counts[i] at index keys[i] - 1 of values (growing it as needed),
// so that the tool tip over a bar shows that bar's value; pairs beyond the
// shorter of keys and counts, and keys below 1, are left out.
void placeBarValues(QVector<double>& values, const QVector<double>& keys, const QVector<double>& counts);

}  // namespace rules
