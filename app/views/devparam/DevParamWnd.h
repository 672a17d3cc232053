// The first tab: the input stages of the connected instrument as a grid of
// rows, one for the start (sync) input and one per stop channel, each with
// the trigger edge, the input impedance and the threshold in mV (a slider and
// a text field kept in step). Every committed change goes to the library at
// once (off the GUI thread, through deviceCalls()); a value the library
// accepted is recorded in the working settings file ("AutoSave.ini", or the
// configuration loaded last), which is played back into the instrument at
// the next set-up while auto-recover is on. The VN3820 has fixed input
// stages: a notice instead of rows.
#pragma once

#include <QVector>
#include <QWidget>

#include "app/core/DevInfo.h"

struct KvtmApi;

class QComboBox;
class QLineEdit;
class IniSettings;
class MySlider;

namespace Ui {
class DevParamWnd;
}

class DevParamWnd : public QWidget {
    Q_OBJECT
public:
    explicit DevParamWnd(const DevInfo& info, QWidget* parent = nullptr);
    ~DevParamWnd() override;

    // Opens the working file appFolder()/<baseName>.ini, plays it into the
    // instrument when it exists and auto-recover is on, then builds the rows
    // from the instrument's values once they are read. A later call rebuilds
    // the rows.
    void initParams(const QString& baseName);
    // Re-sends every row to the library.
    void applyAllRows();
    void setAutoRecover(bool on) { autoRecover = on; }
    // Writes the rows' values into a configuration file (nothing is sent),
    // in place of the groups an earlier save left there.
    void saveToIni(const QString& file);
    // Sends a configuration file's values and shows them; the file becomes
    // the working file. Nothing happens before initParams or for a missing file.
    void loadFromIni(const QString& file);
    // True for the name of a group the window writes: START_THRESHOLD,
    // START_EDGE, START_IMPEDENCE, STOP<n>_THRESHOLD, STOP<n>_EDGE,
    // STOP<n>_IMPEDENCE.
    static bool isParameterGroup(const QString& group);

    Ui::DevParamWnd* form() const { return ui; }
    IniSettings* workingSettings() const { return workSettings; }
    // The start row, the stop row at a grid position; null when there is none.
    QWidget* startRow(int board = 0) const;
    QWidget* stopRow(int position) const;

public slots:
    void onCopyThresChlClicked();
    void onCopyImpChlClicked();
    void onCopyEdgeChlClicked();
    void on_StartSlider_sliderMoved(int value);
    void onStartThresChanged(const QString& text);
    void onStopThresChanged(const QString& text);
    void on_comboBoxEdge_activated(int index);
    void on_comboBoxImp_activated(int index);
    void on_lineEditStartThres();
    void on_lineEditFinishedThres();
    void on_sliderStartThres();
    void on_comboBoxStopEdge_activated(int index);
    void on_comboBoxStopImp_activated(int index);
    void on_lineEditStopThres();
    void on_lineEditFinishedStopThres();
    void on_sliderStopThres();
    void onSlotWinMax();
    void onSlotWinRestore();

private:
    enum class Stage { Threshold, Edge, Impedance };
    // A row's values as the instrument answered them (DevParamRows.cpp).
    struct RowValues {
        int edge = 0;
        int impedance = 0;
        int thresholdStatus = 0;
        int startThreshold = 0;
        int stopThreshold = 0;
    };
    struct GridValues {
        RowValues start;
        QVector<int> boards;                // the boards that answered
        QVector<QVector<RowValues>> stops;  // per such board, per channel
    };
    static RowValues readRow(const KvtmApi& api, int dev, bool start, int board, int channel);
    static GridValues readGrid(const KvtmApi& api, const DevInfo& info);

    void buildGrid();
    void buildRows(const GridValues& values);
    void finishGrid();
    void clearRows();
    QWidget* buildRow(bool start, int channel, const RowValues& values);
    void buildStartRow(const RowValues& values);
    void buildStopRow(int board, int channel, bool visible, const RowValues& values);
    void applyStartRow(QWidget* row, int board);
    void applyStopRow(QWidget* row, int board, int channel);
    void setSlimScrollBars();

    // Sends one value of the start input or of a stop channel (board 0) and
    // records it once the library has accepted it.
    void sendStart(Stage stage, int board, int value);
    void sendStop(Stage stage, int board, int channel, int value);
    void commitThreshold(QLineEdit* field, bool start);
    void copyToAllChannels(Stage stage);

    // Persistence.
    void loadAutoSave();
    void recordStart(Stage stage, int value);
    void recordStop(Stage stage, int channel, int value);
    static void writeStart(IniSettings* settings, Stage stage, int value);
    static void writeStop(IniSettings* settings, Stage stage, int channel, int value);

    static QLineEdit* thresholdField(QWidget* row);
    static MySlider* slider(QWidget* row);
    static QComboBox* edgeBox(QWidget* row);
    static QComboBox* impedanceBox(QWidget* row);
    static int rowChannel(QObject* child);

    Ui::DevParamWnd* ui;
    DevInfo devInfo;
    IniSettings* workSettings = nullptr;
    IniSettings* saveSettings = nullptr;
    QString baseName;
    bool autoRecover = true;
    // Counts the grids asked for: only the answer of the last one is built.
    int gridsAsked = 0;
};
