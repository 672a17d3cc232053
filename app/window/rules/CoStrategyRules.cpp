#include "app/window/rules/CoStrategyRules.h"

#include <QtGlobal>
#include <algorithm>

#include "app/core/DevInfo.h"
#include "app/core/ModelTable.h"

namespace rules {

int strategyCap(int devType) { return modelOf(devType).strategyCap; }

// A model whose sync counts as a channel has its own box count (sync and
// stop); the others one box per channel of the record.
int strategyBoxes(const DevInfo& info) {
    const ModelFacts& model = modelOf(info.devType);
    return model.syncIsChannel ? model.strategyBoxes : info.channelCount;
}

int loadedStrategyCount(int stored, int cap) { return qBound(0, stored, cap); }

QVector<int> loadedStrategyChannels(const QStringList& texts, int boxes) {
    QVector<int> channels;
    for (const QString& text : texts) {
        bool ok = false;
        const int c = text.trimmed().toInt(&ok);
        if (ok && c >= 0 && c < boxes && !channels.contains(c)) channels << c;
    }
    std::sort(channels.begin(), channels.end());
    return channels;
}

bool offersAddAfter(int strategies, int cap) { return strategies < cap; }

}  // namespace rules
