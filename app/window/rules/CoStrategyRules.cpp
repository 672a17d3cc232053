#include "CoStrategyRules.h"

#include <QtGlobal>
#include <algorithm>

#include "DevInfo.h"
#include "ModelTable.h"

namespace rules {

int strategyCap(int devType) { return modelOf(devType).strategyCap; }

int strategyBoxes(const DevInfo& info) { return info.devType == kTypeRq5010 ? 2 : info.channelCount; }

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
