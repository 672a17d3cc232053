// Stand-in for the T1 histogram view until its own library is built (see
// ../ModeWindows.h): the same interface, an empty plot whose axis ranges
// follow the range setters, and the stored values of the other setters.
#pragma once

#include <QString>
#include <QWidget>

#include "DevInfo.h"

class QCustomPlot;

class T1ShowCurve : public QWidget {
    Q_OBJECT
public:
    explicit T1ShowCurve(const DevInfo& device, QWidget* parent = nullptr);

    void setBinResolution(int ps) { m_resolution = ps; }
    void setXUnitMode(int mode) { m_xUnitMode = mode; }
    void setXAuto(bool on) { m_xAuto = on; }
    void setYAuto(bool on) { m_yAuto = on; }
    void setYMin(quint64 value) { m_yMin = value; }
    void setYMax(quint64 value) { m_yMax = value; }
    void setXMin(double value) { m_xMin = value; }
    void setXMax(double value) { m_xMax = value; }
    void setSavePath(const QString& folder) { m_savePath = folder; }
    void setSaveImage(bool on) { m_saveImage = on; }

    void setXRange(double lower, double upper);
    void setYRange(quint64 lower, quint64 upper);
    void setLinearY(bool on);
    void setLogY(bool on);
    void showByNum(bool on);
    void showByTime(bool on);

    QCustomPlot* plot() const { return m_plot; }
    int savedPictures() const { return m_savedPictures; }

signals:
    void SigXMax(double lower, double upper, bool fromUser);
    void SigYMax(qulonglong lower, qulonglong upper, bool fromUser);

public slots:
    void SavePirture() { ++m_savedPictures; }
    void onClearCustomPlot() {}

private:
    QCustomPlot* m_plot;
    QString m_savePath;
    int m_resolution = 1;
    int m_xUnitMode = 2;
    bool m_xAuto = true;
    bool m_yAuto = true;
    quint64 m_yMin = 0;
    quint64 m_yMax = 0;
    double m_xMin = 0;
    double m_xMax = 0;
    bool m_saveImage = false;
    int m_savedPictures = 0;
};
