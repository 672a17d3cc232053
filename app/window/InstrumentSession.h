// One connected instrument as the main window knows it: its records, what
// the window learned about it and built for it (pages, channel grid, chart,
// settings file), the values its model gives, and the look of the shared
// form before its set-up changed it. Made anew for every instrument: ending
// one deletes what was built for it and gives the form back as it was, so
// the next instrument is set up as at the first connection.
#pragma once

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "app/core/DevInfo.h"
#include "app/core/TaskTypes.h"
#include "app/views/worker/TaskRecords.h"

class QCPBars;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class IniSettings;
class QVBoxLayout;
class QWidget;
class DevParamWnd;
class ITTRModeWnd;
class Magnifier;
class MyCustomPlot;
class StrengthMonitor;
class T1ShowCurve;
class TTTRStartWnd;

namespace Ui {
class MainPageWnd;
}

class InstrumentSession {
public:
    // A coincidence strategy's cell (1..12) on the coincidence page.
    struct CoStrategyCell {
        QWidget* widget = nullptr;
        // The cell's layout while the cell holds a strategy.
        QVBoxLayout* layout = nullptr;
        // The checked boxes (0-based, ascending), once a box was checked or
        // the strategy was loaded.
        std::optional<QVector<int>> channels;
        // The result read-out of strategy number <cell> (set at each start).
        QLineEdit* readout = nullptr;
    };
    // One series of the coincidence chart: its bars, their keys and key
    // labels, and the counts drawn.
    struct CoBarSeries {
        QCPBars* bars = nullptr;
        QVector<double> keys;
        QVector<QString> labels;
        QVector<double> counts;
    };

    explicit InstrumentSession(Ui::MainPageWnd* form) : m_form(form) {}
    // Removes the pages from the tabs and deletes them, the magnifiers, the
    // channel grid's boxes and the settings file object (written back), ends
    // the connections made for the instrument and gives the remembered look
    // back.
    ~InstrumentSession();
    InstrumentSession(const InstrumentSession&) = delete;
    InstrumentSession& operator=(const InstrumentSession&) = delete;

    // Takes the instrument's records (devInfoList as the set-up finds it)
    // and the first as the one the window is built for; false when there is
    // none. The first records taken: remembers the look of the form's
    // widgets that the set-up of a model and its pages change.
    bool takeRecords(const QList<DevInfo>& list);
    // A connection made for the instrument: ended with the session.
    void keep(const QMetaObject::Connection& connection);

    // The instrument's records and the one the window is built for.
    QList<DevInfo> records;
    DevInfo devInfo;
    // The device record was found and the window was built for it; until
    // then the controls stay disabled and a good link check retries the set-up.
    bool deviceSetUp = false;

    // The model's values: the stop masks of the run being started, the gate
    // step, the TTTR window's mode, and the task type of the run started last.
    std::uint16_t channelMask0 = 0;
    std::uint16_t channelMask1 = 0;
    int gateStep = 8;
    int tttrMode = -1;
    int taskType = task::None;

    std::map<int, std::vector<int>> channelMap;
    std::map<int, std::uint16_t> channelMaskMap;
    TaskParamMap taskParamMap;
    TaskParamInfo t1TaskParams;

    // Measurement pages, made once by the device set-up (no parent; the
    // tab widget adopts them).
    DevParamWnd* devParamWnd = nullptr;
    T1ShowCurve* t1ShowCurve = nullptr;
    TTTRStartWnd* tttrStartWnd = nullptr;
    ITTRModeWnd* ittrModeWnd = nullptr;
    StrengthMonitor* strengthMonitor = nullptr;
    QGroupBox* coTabPage = nullptr;

    // Channel grid and count display. channelChecked[board][channel] is 1
    // while the channel's box is checked (VN3820).
    int channelChecked[8][8] = {};
    float savedMapChannelDelay = 0.0f;
    QMap<int, Magnifier*> magnifiers;
    Magnifier* syncMagnifier = nullptr;

    // Coincidence page and its bar chart.
    MyCustomPlot* coPlot = nullptr;
    QWidget* coCellArea = nullptr;
    QWidget* coPlotArea = nullptr;
    // The failure of the last coincidence run, above the chart.
    QLabel* coRunStatus = nullptr;
    CoBarSeries coChannelSeries;
    CoBarSeries coStrategySeries;
    // The value of every bar at its key - 1 (the chart's tool tip).
    QVector<double> coBarValues;
    QGridLayout* coCellGrid = nullptr;
    // The strategy cells by number (1..12).
    QMap<int, CoStrategyCell> coStrategies;
    // The local data file of a local-file run.
    QString coSourceFile;
    // The analysis progress bar may show its final value.
    bool coProgressArmed = false;

    int binResIndex = -1;
    int binResListSize = 0;
    quint32 totalBins = 65536;
    QString t1SavePath;
    QString coSavePath;
    // The instrument's own settings file "<serial>.ini" (opened after the
    // set-up). No parent.
    IniSettings* deviceSettings = nullptr;
    QString serialText;
    QString deviceSettingsPath;

private:
    // The look of a form widget as the session found it: shown or hidden
    // and enabled or disabled by itself (not through its parent), its height
    // limits, and a label's text or a list's choice.
    struct Look {
        QPointer<QWidget> widget;
        bool hidden = false;
        bool disabled = false;
        int minHeight = 0;
        int maxHeight = 0;
        std::optional<QString> text;
        std::optional<int> index;
    };
    void rememberLook();
    void remember(QWidget* widget);
    void emptyChannelGrid();

    Ui::MainPageWnd* m_form;
    std::vector<Look> m_looks;
    bool m_lookKept = false;
    std::vector<QMetaObject::Connection> m_connections;
};
