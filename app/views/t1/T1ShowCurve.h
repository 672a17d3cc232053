// The T1 histogram tab: one graph per channel on a zoomable plot, the number
// of acquisitions, the peak time and the peak count, five zoom choices, and
// a picture of the plot saved when a run ends. The main window sets the axis
// and saving options and connects the measurement worker's T1 signals; the
// histograms arrive as value snapshots over queued connections, and data
// redraws are limited to about 25 per second.
#pragma once

#include <QMap>
#include <QTimer>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include "app/core/DevInfo.h"
#include "app/views/worker/TaskRecords.h"

class CustomPlotZoom;
class ReplotLimiter;
class QLabel;
class QRadioButton;

namespace Ui {
class T1ShowCurve;
}

class T1ShowCurve : public QWidget {
    Q_OBJECT
public:
    explicit T1ShowCurve(const DevInfo& device, QWidget* parent = nullptr);
    ~T1ShowCurve() override;

    // Stored for the next drawing.
    void setBinResolution(int ps) { m_resolution = ps; }
    void setXUnitMode(int mode) { m_xUnitMode = mode; }  // 1 bins, 2 time
    void setXAuto(bool on) { m_xAuto = on; }
    void setYAuto(bool on) { m_yAuto = on; }
    void setYMin(quint64 value) { m_yMin = value; }
    void setYMax(quint64 value) { m_yMax = value; }
    void setXMin(double value) { m_xMin = value; }
    void setXMax(double value) { m_xMax = value; }
    void setSavePath(const QString& folder) { m_savePath = folder; }
    void setSaveImage(bool on) { m_saveImage = on; }

    // Immediate effect, with a replot.
    void setXRange(double lower, double upper);
    void setYRange(quint64 lower, quint64 upper);
    void setLinearY(bool on);
    void setLogY(bool on);
    void showByNum(bool on);
    void showByTime(bool on);

    // Clears the view for a new run; false (after a warning) when the
    // instrument offers no channel.
    bool prepareStart(const TaskParamInfo& record);
    // The failure of the last run, in red above the plot until the next start.
    void showRunFailure(const QString& text);
    QString runFailureText() const;

    CustomPlotZoom* plot() const;
    int graphCount() const { return m_graphCount; }

signals:
    // The range now shown; fromUser is false for the automatic range of a
    // newly drawn histogram.
    void SigXMax(double lower, double upper, bool fromUser);
    void SigYMax(qulonglong lower, qulonglong upper, bool fromUser);
    void SigTaskLoop(bool on);
    void SigOneTaskFinished(bool done);

public slots:
    void onDrawPictureSlot(QVariant values, int position, int channel, qulonglong peakCount);
    void onT1StatusSlot(QVariant status);
    void onClearCustomPlot();
    void SavePirture();
    void onSendXValue(double lower, double upper);
    void onSendYValue(qulonglong lower, qulonglong upper);

private slots:
    void on_radioButtonX_clicked(bool checked);
    void on_radioButtonY_clicked(bool checked);
    void on_radioButtonXY_clicked(bool checked);
    void on_radioButtonRestore_clicked(bool checked);
    void on_radioButtonHand_clicked(bool checked);

private:
    struct Histogram {
        int position = 0;
        int channel = 0;  // graph index
        QVector<double> keys;
        QVector<double> values;
        quint64 peakCount = 0;
    };

    bool initPlot();
    void applyIndicatorStyles();
    void drawGraph(const QVector<double>& keys, const QVector<double>& values, int graph, quint64 count);
    void redrawStore(const QMap<int, Histogram>& store);
    void clearGraphs();
    void setXUnitLabel(bool time);
    void applyZoomChoice(int choice);
    void returnToZoomChoice();
    QRadioButton* zoomChoiceButton(int choice) const;

    Ui::T1ShowCurve* ui;
    double m_restoreXLower = 0;
    double m_restoreXUpper = 0;
    quint64 m_restoreYLower = 0;
    quint64 m_restoreYUpper = 0;
    bool m_showingTime = false;
    double m_xEndTime = 65536.0;
    int m_xEndBins = 65536;
    QVector<double> m_binKeys;
    QVector<double> m_timeKeys;
    // The latest histogram of each graph since the last prepareStart.
    QMap<int, Histogram> m_timeStore;
    QMap<int, Histogram> m_binStore;
    DevInfo m_device;
    quint16 m_channelMask = 0;
    QString m_savePath;
    int m_resolution = 1;
    int m_xUnitMode = 2;
    bool m_xAuto = true;
    bool m_yAuto = true;
    quint64 m_yMin = 0;
    quint64 m_yMax = 0;
    double m_xMax = 0;
    double m_xMin = 0;
    quint64 m_maxCount = 0;
    int m_zoomChoice = 1;
    bool m_saveImage = false;
    QString m_lastFileName;
    bool m_logY = false;

    int m_graphCount = 0;
    ReplotLimiter* m_replots = nullptr;
    QLabel* m_runStatus = nullptr;
    // Returns from the restore choice to the last zoom choice.
    QTimer m_restoreReturn;
};
