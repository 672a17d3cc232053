// Screenshots of the TTTR, ITTR and device-parameter windows for a person to
// look at: connects the library to whatever instrument the environment
// points it at (scripts/screens starts the emulator), builds the windows for
// it and saves PNGs of them in a few states.
//   views_screens <folder> [<seconds to wait for the connection>]
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <cstdio>
#include <functional>

#include "ScreenShots.h"
#include "app/core/AppServices.h"
#include "app/core/DevInfo.h"
#include "app/core/SettingsHelpers.h"
#include "views/devparam/DevParamWnd.h"
#include "views/ittr/ITTRModeWnd.h"
#include "views/ittr/ITTRModeWndForm.h"
#include "views/tttr/TTTRStartWnd.h"
#include "views/tttr/TTTRStartWndForm.h"

namespace {

using plrn::screens::pause;

plrn::screens::Options g_options;

bool save(QWidget* widget, const QString& name) {
    widget->show();
    pause(300);
    return plrn::screens::save(g_options, widget, name);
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
    if (!plrn::screens::readArguments(argc, argv, &g_options)) return 2;
    QApplication application(argc, argv);
    plrn::screens::PrintingPrompter prompts;
    plrn::screens::startUp(g_options, &prompts);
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
            TTTRStartWnd tttr(info, &mode);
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
            TTTRStartWnd tttr(info, &mode);
            tttr.resize(745, 769);
            tttr.form()->lineEditStatisTime->setValue(10.0);
            tttr.checkBeforeStart();
            tttr.onUpdateProgressSlot(4500, 4200, QString());
            tttr.onRunFailed(QStringLiteral("采集失败 (数据传输失败)"));
            if (!save(&tttr, QStringLiteral("17-tttr-run-failed"))) status = 1;
        }
        if (info.devType != kTypeVn3820) {
            ITTRModeWnd ittr(info);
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
    }
    api.UnInitDll();
    return status;
}
