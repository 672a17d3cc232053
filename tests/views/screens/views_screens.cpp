// Screenshots of the TTTR, ITTR and device-parameter windows for a person to
// look at: connects the library to whatever instrument the environment
// points it at (scripts/screens starts the emulator), builds the windows for
// it and saves PNGs of them in a few states.
//   views_screens <folder> [<seconds to wait for the connection>]
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QThread>
#include <cstdio>
#include <functional>

#include "AppServices.h"
#include "DevInfo.h"
#include "DevParamWnd.h"
#include "ITTRModeWnd.h"
#include "ITTRModeWndForm.h"
#include "KvtmLibrary.h"
#include "PelorinResources.h"
#include "SettingsHelpers.h"
#include "TTTRStartWnd.h"
#include "TTTRStartWndForm.h"
#include "UiFonts.h"

namespace {

QString g_folder;

void pause(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool save(QWidget* widget, const QString& name) {
    widget->show();
    pause(300);
    const QString path = g_folder + QStringLiteral("/") + name + QStringLiteral(".png");
    const bool ok = widget->grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(path));
    return ok;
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

// Prints what a box would show instead of waiting for a click.
class PrintingPrompter : public Prompter {
public:
    void warning(QWidget*, const QString& title, const QString& text) override { note(title, text); }
    void information(QWidget*, const QString& title, const QString& text) override { note(title, text); }
    int messageBox(QWidget*, int, const QString& text) override {
        note(QString(), text);
        return QDialog::Accepted;
    }
    bool getText(QWidget*, const QString&, const QString&, const QString&, QString*) override {
        return false;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return QString();
    }
    QString existingFolder(QWidget*, const QString&, const QString&) override { return QString(); }

private:
    static void note(const QString& title, const QString& text) {
        std::printf("box: %s: %s\n", qPrintable(title), qPrintable(text));
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [<seconds to wait for the connection>]\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    plrn::ui::InstallFontSubstitutions();
    initPelorinResources();
    g_folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_folder);
    const int waitSeconds = argc > 2 ? std::atoi(argv[2]) : 120;
    PrintingPrompter prompts;
    installPrompter(&prompts);
    installKvtm(libraryKvtm());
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
            if (!save(&tttr, QStringLiteral("10-tttr"))) status = 1;
            tttr.form()->checkBoxAuto->click();
            tttr.form()->lineEditFileName->setText(QStringLiteral("run1"));
            tttr.form()->comboBoxCutType->setCurrentIndex(1);
            emit tttr.form()->comboBoxCutType->activated(1);
            tttr.checkBeforeStart();
            tttr.onUpdateProgressSlot(2500, 2345, QString());
            if (!save(&tttr, QStringLiteral("11-tttr-running-split-by-time"))) status = 1;
        }
        if (info.devType != kTypeVn3820) {
            ITTRModeWnd ittr(info);
            ittr.resize(745, 813);
            if (!save(&ittr, QStringLiteral("12-ittr"))) status = 1;
            ittr.form()->checkBoxMarker->click();
            ittr.form()->checkBoxAuto->click();
            if (!save(&ittr, QStringLiteral("13-ittr-marker"))) status = 1;
        }
        {
            DevParamWnd devParam(info);
            devParam.initParams(QStringLiteral("AutoSave"));
            devParam.resize(755, 750);
            if (!save(&devParam, QStringLiteral("14-device-parameters"))) status = 1;
        }
    }
    api.UnInitDll();
    return status;
}
