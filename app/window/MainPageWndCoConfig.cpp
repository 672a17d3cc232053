// The coincidence groups of a user configuration: the panel's fields
// (CoParam) and the checked channels of each strategy (CoStrategy). Values
// read back stay within the panel's limits and the page's cells.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "app/core/IniFile.h"
#include "app/core/IniSettings.h"
#include "app/core/SettingsHelpers.h"
#include "app/core/TaskTypes.h"
#include "app/window/MainPageWnd.h"
#include "app/window/PanelLimits.h"
#include "app/window/form/MainPageWndForm.h"
#include "app/window/rules/CoStrategyRules.h"

void MainPageWnd::saveCoParam() {
    IniSettings* s = saveConfigSettings;
    if (!s) return;
    s->beginGroup(QStringLiteral("CoParam"));
    s->remove(QString());
    s->endGroup();
    writeConfigKeys(s, "CoParam");

    // Afresh: a strategy whose boxes were never checked has no key, and none
    // of an earlier save to the file may stand in for it.
    s->beginGroup(QStringLiteral("CoStrategy"));
    s->remove(QString());
    const QMap<int, QVector<int>> strategies = coStrategyChannels();
    for (auto it = strategies.cbegin(); it != strategies.cend(); ++it) {
        QVariantList channels;
        for (int c : it.value()) channels << c;
        s->setValue(QString::fromLatin1(kStrategyKey).arg(it.key()), channels);
    }
    s->endGroup();
}

void MainPageWnd::loadCoParam() {
    IniSettings* s = loadConfigSettings;
    if (!s) return;
    ConfigLoad load;
    readConfigKeys(s, "CoParam", load);

    // Each strategy with the channels its cell has boxes for.
    const int boxes = strategyBoxCount();
    for (int i = 0; i < load.strategyCount; ++i) {
        const QVector<int> channels = rules::loadedStrategyChannels(
            inifile::list(s, configPath("CoStrategy", QString::fromLatin1(kStrategyKey).arg(i + 1))), boxes);
        AddStrategyFromConfig(i, channels);
        std::optional<QVector<int>>& kept = inst->coStrategies[i + 1].channels;
        if (!kept) kept = channels;
    }
}
