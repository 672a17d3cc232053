// Screenshots of the TTTR, ITTR and device-parameter windows for a person to
// look at: connects the library to whatever instrument the environment
// points it at (scripts/screens starts the emulator), builds the windows for
// it and saves PNGs of them in a few states. With --model-row, a row of the
// program's model table as ModelTable.cpp writes it (a model the table does
// not have yet), the device-parameter window is drawn once more for that
// model, on the instrument's first channels.
//   views_screens <folder> [<seconds to wait for the connection>] [--model-row ROW]
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <cstdio>
#include <functional>

#include "ScreenShots.h"
#include "app/core/AppServices.h"
#include "app/core/DevInfo.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/devparam/DevParamWnd.h"
#include "app/views/ittr/ITTRModeWnd.h"
#include "app/views/ittr/ITTRModeWndForm.h"
#include "app/views/tttr/TTTRStartWnd.h"
#include "app/views/tttr/TTTRStartWndForm.h"

namespace {

using plrn::test::screens::pause;

plrn::test::screens::Options g_options;

bool save(QWidget* widget, const QString& name) {
    widget->show();
    pause(300);
    return plrn::test::screens::save(g_options, widget, name);
}

// A row of the model table as ModelTable.cpp writes it, the code as a
// number: {2, "VN48(2x)", nullptr, ModelFamily::Vn48, 1, 2, 12, 2, 4, 1,
// false, true, false}. Its texts are held beside it.
struct TrialModel {
    ModelFacts row{};
    QByteArray name, series;
};

bool readModelRow(QString text, TrialModel* out) {
    text = text.trimmed();
    if (text.startsWith(QLatin1Char('{'))) text.remove(0, 1);
    if (text.endsWith(QLatin1Char(','))) text.chop(1);
    if (text.endsWith(QLatin1Char('}'))) text.chop(1);
    QStringList f = text.split(QLatin1Char(','));
    if (f.size() != 13) return false;
    for (QString& field : f) field = field.trimmed();
    bool ok = true;
    const auto number = [&](int i) {
        bool good = false;
        const int value = f[i].toInt(&good, 0);
        ok = ok && good;
        return value;
    };
    const auto flag = [&](int i) {
        ok = ok && (f[i] == QLatin1String("true") || f[i] == QLatin1String("false"));
        return f[i] == QLatin1String("true");
    };
    const auto name = [&](int i, QByteArray* held) -> const char* {
        if (f[i] == QLatin1String("nullptr")) return nullptr;
        ok = ok && f[i].size() >= 2 && f[i].startsWith(QLatin1Char('"')) && f[i].endsWith(QLatin1Char('"'));
        *held = f[i].mid(1, f[i].size() - 2).toUtf8();
        return held->constData();
    };
    const QString family = f[3].section(QLatin1String("::"), -1);
    ModelFacts& r = out->row;
    r.code = number(0);
    r.name = name(1, &out->name);
    r.seriesName = name(2, &out->series);
    if (family == QLatin1String("Vn48")) {
        r.family = ModelFamily::Vn48;
    } else if (family == QLatin1String("Rq50x0")) {
        r.family = ModelFamily::Rq50x0;
    } else if (family == QLatin1String("Vn3820")) {
        r.family = ModelFamily::Vn3820;
    } else {
        ok = ok && family == QLatin1String("None");
        r.family = ModelFamily::None;
    }
    r.maxBoards = number(4);
    r.channelsPerBoard = number(5);
    r.strategyCap = number(6);
    r.strategyBoxes = number(7);
    r.chartKeys = number(8);
    r.finestPs = number(9);
    r.syncIsChannel = flag(10);
    r.compactStopPage = flag(11);
    r.tallPanels = flag(12);
    return ok && r.name != nullptr && r.channelsPerBoard > 0;
}

bool retry(const std::function<bool()>& done, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000) return false;
        pause(100);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!plrn::test::screens::readArguments(argc, argv, &g_options)) return 2;
    QApplication application(argc, argv);
    plrn::test::screens::PrintingPrompter prompts;
    plrn::test::screens::startUp(g_options, &prompts);
    const int waitSeconds = g_options.waitSeconds;
    const KvtmApi& api = kvtm();

    int status = 0;
    if (!retry([&] { return api.InitDll() == 0; }, waitSeconds) ||
        !retry([&] { return api.InitDev() == 0; }, waitSeconds)) {
        std::fprintf(stderr, "no connection within %d s\n", waitSeconds);
        status = 1;
    } else {
        MyThreadDevInfo reader;
        reader.start();
        reader.wait();
        if (devInfoList.isEmpty()) {
            std::fprintf(stderr, "no device record\n");
            status = 1;
        }
    }
    if (status == 0) {
        const DevInfo info = devInfoList.first();
        {
            int mode = 0;
            TTTRStartWnd tttr({info}, &mode);
            tttr.resize(745, 769);
            if (!save(&tttr, QStringLiteral("12-tttr"))) status = 1;
            tttr.form()->checkBoxAuto->click();
            tttr.form()->lineEditFileName->setText(QStringLiteral("run1"));
            tttr.form()->comboBoxCutType->setCurrentIndex(1);
            emit tttr.form()->comboBoxCutType->activated(1);
            tttr.checkBeforeStart();
            tttr.onUpdateProgressSlot(2500, 2345, QString());
            if (!save(&tttr, QStringLiteral("13-tttr-running-split-by-time"))) status = 1;
        }
        {
            // A run the library ended early: the worker's text in red, the
            // progress where it stopped.
            int mode = 0;
            TTTRStartWnd tttr({info}, &mode);
            tttr.resize(745, 769);
            tttr.form()->lineEditStatisTime->setValue(10.0);
            tttr.checkBeforeStart();
            tttr.onUpdateProgressSlot(4500, 4200, QString());
            tttr.onRunFailed(QStringLiteral("采集失败 (数据传输失败)"));
            if (!save(&tttr, QStringLiteral("17-tttr-run-failed"))) status = 1;
        }
        if (info.devType != kTypeVn3820) {
            ITTRModeWnd ittr({info});
            ittr.resize(745, 813);
            if (!save(&ittr, QStringLiteral("14-ittr"))) status = 1;
            ittr.form()->checkBoxMarker->click();
            ittr.form()->checkBoxAuto->click();
            if (!save(&ittr, QStringLiteral("15-ittr-marker"))) status = 1;
        }
        {
            DevParamWnd devParam(info);
            devParam.initParams(QStringLiteral("AutoSave"));
            devParam.resize(755, 750);
            pause(500);  // the rows are built from the values read
            if (!save(&devParam, QStringLiteral("16-device-parameters"))) status = 1;
        }
        if (!g_options.modelRow.isEmpty()) {
            TrialModel trial;
            if (!readModelRow(g_options.modelRow, &trial)) {
                std::fprintf(stderr, "not a row of the model table: %s\n", qPrintable(g_options.modelRow));
                status = 1;
            } else {
                // The model on the instrument's first board and channels.
                tryModelRow(&trial.row);
                DevInfo rowInfo = info;
                rowInfo.devType = trial.row.code;
                rowInfo.channelCount = trial.row.channelsPerBoard;
                if (trial.row.maxBoards <= 1) rowInfo.boardCount = 1;
                {
                    DevParamWnd devParam(rowInfo);
                    devParam.initParams(QStringLiteral("AutoSave"));
                    devParam.resize(755, 750);
                    pause(500);  // the rows are built from the values read
                    if (!save(&devParam, QStringLiteral("18-device-parameters-model-row"))) status = 1;
                }
                tryModelRow(nullptr);
            }
        }
    }
    api.UnInitDll();
    return status;
}
