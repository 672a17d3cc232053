// The coincidence page's strategies without a window: how many a model
// holds, how many channel boxes a strategy has, what a configuration file's
// values become, and when the next cell offers its add button.
#pragma once

#include <QStringList>
#include <QVector>

struct DevInfo;

namespace rules {

// Cells of the coincidence page, one strategy each.
inline constexpr int kStrategyCells = 12;

// Strategies a model holds (the model table's cap): one on the RQ5010, a
// cell's worth otherwise.
int strategyCap(int devType);
// Channel boxes of a strategy: two on the RQ5010 (sync and its stop
// channel), one per channel otherwise.
int strategyBoxes(const DevInfo& info);
// The stored strategy count, within 0 .. cap.
int loadedStrategyCount(int stored, int cap);
// The stored channels of a strategy: whole numbers (blanks around them
// allowed) of an existing box, each once, ascending.
QVector<int> loadedStrategyChannels(const QStringList& texts, int boxes);
// The cell after the last strategy offers an add button while the model
// holds more strategies.
bool offersAddAfter(int strategies, int cap);

}  // namespace rules
