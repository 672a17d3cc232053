/*
 * Derives the coincidence chart's bar keys and labels from the model's chart-key count, and places
 * counts at their bars' indices for the tool tip.
 */
#include "app/window/rules/CoBarLayout.h"

#include <algorithm>

#include "app/core/ModelTable.h"
#include "app/window/rules/CoStrategyRules.h"

namespace rules {

// Example: with 4 chart keys, the channels take keys 1-4 (CH1-CH4) and the strategies take keys
// 5-16 (C1-C12).
CoBarLayout coBarLayout(int devType) {
    CoBarLayout layout;
    const int keys = modelOf(devType).chartKeys;
    if (keys <= 0) return layout;
    for (int k = 1; k <= keys; ++k) {
        layout.channelKeys << k;
        layout.channelLabels << QStringLiteral("CH%1").arg(k);
    }
    for (int s = 1; s <= kStrategyCells; ++s) {
        layout.strategyKeys << keys + s;
        layout.strategyLabels << QStringLiteral("C%1").arg(s);
    }
    return layout;
}

void placeBarValues(QVector<double>& values, const QVector<double>& keys, const QVector<double>& counts) {
    for (int i = 0; i < std::min(keys.size(), counts.size()); ++i) {
        // Key 3 lands at index 2; key 1.7 truncates to index 0; key 0.5 gives -1 and is skipped.
        const int index = int(keys[i]) - 1;
        if (index < 0) continue;
        if (index >= values.size()) values.resize(index + 1);
        values[index] = counts[i];
    }
}

}  // namespace rules
