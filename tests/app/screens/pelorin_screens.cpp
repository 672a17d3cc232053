// Screenshots of the desktop program for a person to look at: runs the main
// window against whatever instrument the environment points the library at
// (scripts/screens starts the emulator), waits for the connection, and saves
// PNGs of the window, each tab, the left panel's sections open, the menu,
// the version boxes, the parameter panel, a coincidence run with its
// results and tool tip, the count monitor while it runs, a T1 run with its
// histograms, and every other window that comes to exist (the magnifiers
// among them).
//   pelorin_screens <folder> [<seconds to wait for the connection>]
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTabWidget>
#include <algorithm>
#include <cstdio>

#include "ScreenShots.h"
#include "WindowLook.h"
#include "app/core/AppServices.h"
#include "app/core/DevInfo.h"
#include "app/views/coplot/MyCustomPlot.h"
#include "app/views/widgets/MyMessageBox.h"
#include "app/window/MainPageWnd.h"
#include "app/window/RunMain.h"
#include "app/window/form/MainPageWndForm.h"

namespace look = plrn::test::look;

namespace {

using plrn::test::screens::pause;

plrn::test::screens::Options g_options;
QSet<QWidget*> g_seen;

bool save(QWidget* widget, const QString& name) { return plrn::test::screens::save(g_options, widget, name); }

// Saves every visible top-level window not seen before (besides the main window).
void saveNewWindows(const QString& when) {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || g_seen.contains(w) || qobject_cast<MainPageWnd*>(w) || qobject_cast<QMenu*>(w))
            continue;
        g_seen.insert(w);
        save(w, QStringLiteral("window-%1-%2-%3")
                    .arg(when, QString::fromLatin1(w->metaObject()->className()))
                    .arg(++n));
    }
}

// Shows each message box long enough to be captured, then confirms it.
class ScreenPrompter : public plrn::test::screens::PrintingPrompter {
public:
    QString nextName = QStringLiteral("box");
    int messageBox(QWidget* parent, int kind, const QString& text) override {
        MyMessageBox box(parent, kind, text);
        box.show();
        pause(200);
        save(&box, nextName);
        return QDialog::Accepted;
    }
};

QString tabFileName(int index, const QString& title) {
    static const QMap<QString, QString> names = {
        {QStringLiteral("设备参数"), QStringLiteral("device-parameters")},
        {QStringLiteral("直方图(T1)"), QStringLiteral("t1-histogram")},
        {QStringLiteral("时间标签(TTTR)"), QStringLiteral("tttr")},
        {QStringLiteral("强度标签(ITTR)"), QStringLiteral("ittr")},
        {QStringLiteral("符合模式"), QStringLiteral("coincidence")},
        {QStringLiteral("计数监测"), QStringLiteral("count-monitor")},
    };
    return QStringLiteral("03-tab%1-%2").arg(index).arg(names.value(title, QStringLiteral("tab")));
}

// Presses the start button and waits (bounded) until the run has ended.
void runToTheEnd(MainPageWnd& window, int seconds) {
    window.form()->pushButtonStart->click();
    QElapsedTimer clock;
    clock.start();
    while (!look::idle(&window) && clock.elapsed() < seconds * 1000) pause(100);
}

// A coincidence run of two strategies over the first channels, its results
// and the tool tip over the first bar; then the count monitor running.
void runCoincidenceAndMonitor(MainPageWnd& window) {
    Ui::MainPageWnd* ui = window.form();
    const int coincidence = ui->tabWidget->count() - 2;
    ui->tabWidget->setCurrentIndex(coincidence);
    if (devInfoList.isEmpty()) return;
    const DevInfo& device = devInfoList.first();
    const int boxes = device.devType == 0x5010 ? 2 : std::min(device.channelCount, 4);
    const int strategies = device.devType == 0x5010 ? 1 : 2;
    for (int k = 1; k <= strategies; ++k) {
        QPushButton* add = look::coCell(&window, k)->findChild<QPushButton*>(QStringLiteral("addstrategy"));
        if (!add) return;
        add->click();
        pause(50);
        for (int c = 0; c < boxes; c += k)
            look::coCell(&window, k)
                ->findChild<QCheckBox*>(QStringLiteral("%1___%2").arg(k).arg(c))
                ->setChecked(true);
    }
    ui->checkBoxSaveCoOn->setChecked(false);
    ui->spinBoxTotalTimeCo->setValue(2);
    pause(300);
    save(&window, QStringLiteral("09-coincidence-strategies"));
    runToTheEnd(window, 60);
    pause(500);
    save(&window, QStringLiteral("09-coincidence-results"));
    MyCustomPlot* plot = look::coincidencePlot(&window);
    const QPoint bar(int(plot->xAxis->coordToPixel(1)),
                     int(plot->yAxis->coordToPixel(plot->yAxis->range().center())));
    QMouseEvent move(QEvent::MouseMove, bar, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
    pause(500);
    save(&window, QStringLiteral("09-coincidence-tool-tip"));
    saveNewWindows(QStringLiteral("coincidence-tool-tip"));

    ui->tabWidget->setCurrentIndex(ui->tabWidget->count() - 1);
    ui->radioButtonAllOn->click();  // every channel
    ui->pushButtonStart->click();
    pause(4000);
    save(&window, QStringLiteral("10-count-monitor-running"));
    ui->pushButtonStart->click();
    pause(300);
}

// A short T1 run of the first channels through the library; the T1 tab
// with the histograms the emulator counted.
void runT1(MainPageWnd& window) {
    Ui::MainPageWnd* ui = window.form();
    QElapsedTimer clock;  // the count monitor's run ends first
    clock.start();
    while (!(look::idle(&window) && ui->pushButtonStart->isEnabled()) && clock.elapsed() < 30000) pause(100);
    ui->tabWidget->setCurrentIndex(1);
    int checked = 0;
    for (int row = 0; row < ui->gridLayoutChl->rowCount(); ++row) {
        QLayoutItem* item = ui->gridLayoutChl->itemAtPosition(row, 0);
        auto* box = item ? qobject_cast<QCheckBox*>(item->widget()) : nullptr;
        if (!box || box->isHidden() || !box->isEnabled()) continue;
        box->setChecked(checked < 4);
        if (box->isChecked()) ++checked;
    }
    ui->checkBoxSave->setChecked(false);
    ui->doubleSpinBox->setValue(0.5);
    ui->lineEditStopTime->setValue(2);
    pause(300);
    runToTheEnd(window, 60);
    pause(800);  // the last redraw of the view
    save(&window, QStringLiteral("11-t1-histogram-run"));
    saveNewWindows(QStringLiteral("t1-run"));
}

}  // namespace

int main(int argc, char** argv) {
    if (!plrn::test::screens::readArguments(argc, argv, &g_options)) return 2;
    QApplication application(argc, argv);
    ScreenPrompter prompts;
    plrn::test::screens::startUp(g_options, &prompts);
    const int waitSeconds = g_options.waitSeconds;

    // The left panel as the form builds it, at its full height.
    {
        QWidget host;
        Ui::MainPageWnd form;
        form.setupUi(&host);
        form.scrollAreaWidgetContents->ensurePolished();
        form.scrollAreaWidgetContents->resize(270, 2500);
        save(form.scrollAreaWidgetContents, QStringLiteral("00-form-parameter-panel"));
        host.show();
        pause(200);
        save(&host, QStringLiteral("00-form-as-built"));
    }

    int status = 0;
    {
        MainPageWnd window;
        window.show();
        Ui::MainPageWnd* ui = window.form();
        pause(300);
        save(&window, QStringLiteral("01-start"));

        QElapsedTimer clock;
        clock.start();
        while (!(ui->labelStatus->text().endsWith(QStringLiteral("设备已连接")) &&
                 ui->pushButtonStart->isEnabled())) {
            if (clock.elapsed() > waitSeconds * 1000) break;
            pause(100);
        }
        if (!ui->pushButtonStart->isEnabled()) {
            std::fprintf(stderr, "no connection within %d s: %s\n", waitSeconds,
                         qPrintable(ui->labelStatus->text()));
            save(&window, QStringLiteral("02-not-connected"));
            status = 1;
        } else {
            pause(500);
            save(&window, QStringLiteral("02-connected"));
            saveNewWindows(QStringLiteral("connected"));
            for (int i = 0; i < ui->tabWidget->count(); ++i) {
                ui->tabWidget->setCurrentIndex(i);
                pause(400);
                save(&window, tabFileName(i, ui->tabWidget->tabText(i)));
                saveNewWindows(QStringLiteral("tab%1").arg(i));
            }
            // The T1 tab with every section of the left panel open, the
            // coincidence tab with the second board's delay rows hidden, and
            // the magnifiers of the first channel and of the sync count.
            ui->tabWidget->setCurrentIndex(1);
            if (!ui->comboBoxBoard_1->isHidden()) {  // the second board again (the tour left "NULL")
                ui->comboBoxBoard_1->setCurrentIndex(1);
                emit ui->comboBoxBoard_1->activated(1);
            }
            for (QPushButton* fold : {ui->BtnX, ui->BtnY, ui->BtnSaveFile, ui->BtnGate, ui->BtnDelay})
                fold->click();
            pause(400);
            save(&window, QStringLiteral("06-t1-sections-open"));
            ui->scrollArea->verticalScrollBar()->setValue(ui->scrollArea->verticalScrollBar()->maximum());
            pause(300);
            save(&window, QStringLiteral("06-t1-sections-open-scrolled"));
            ui->scrollArea->verticalScrollBar()->setValue(0);
            const int coincidence = ui->tabWidget->count() - 2;
            ui->tabWidget->setCurrentIndex(coincidence);
            pause(400);
            save(&window, QStringLiteral("07-coincidence-delays"));
            ui->tabWidget->setCurrentIndex(ui->tabWidget->count() - 1);
            ui->BtnCount->click();
            pause(400);
            save(&window, QStringLiteral("08-count-monitor-settings"));
            ui->tabWidget->setCurrentIndex(1);
            if (auto* zoom = qobject_cast<QPushButton*>(ui->gridLayoutChl->itemAtPosition(0, 1)->widget()))
                zoom->click();
            ui->pushButton->click();
            pause(1200);
            saveNewWindows(QStringLiteral("magnifier"));
            runCoincidenceAndMonitor(window);
            runT1(window);
            ui->tabWidget->setCurrentIndex(0);

            QMenu* menu = look::mainMenu(&window);
            menu->popup(ui->BtnMenu->mapToGlobal(QPoint(0, ui->BtnMenu->height())));
            pause(300);
            save(menu, QStringLiteral("04-menu"));
            const QList<QAction*> actions = menu->actions();
            for (QAction* a : actions) {
                if (QMenu* sub = a->menu()) {
                    menu->setActiveAction(a);
                    sub->popup(menu->mapToGlobal(menu->actionGeometry(a).topRight()));
                    pause(300);
                    save(sub, QStringLiteral("04-menu-device-parameters"));
                    sub->hide();
                }
            }
            menu->hide();
            const char* boxes[] = {"05-box-software-version", "05-box-library-version",
                                   "05-box-firmware-version"};
            for (int i = 0; i < 3 && i + 1 < actions.size(); ++i) {
                prompts.nextName = QString::fromLatin1(boxes[i]);
                actions[i + 1]->trigger();
                pause(600);  // the versions the library answers come as they are read
            }
        }
        window.close();
        endProgram(window, true);
    }
    installPrompter(nullptr);
    return status;
}
