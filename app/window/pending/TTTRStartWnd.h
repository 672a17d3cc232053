// Stand-in for the TTTR page until its own library is built (see
// ../ModeWindows.h): the same interface for what the main window calls;
// the mode starts at T2 and changes only through its signal.
#pragma once

#include <QMap>
#include <QWidget>

#include "DevInfo.h"
#include "TaskRecords.h"

class QSettings;

class TTTRStartWnd : public QWidget {
    Q_OBJECT
public:
    TTTRStartWnd(const DevInfo& device, int* mode, QWidget* parent = nullptr)
        : QWidget(parent), m_device(device), m_mode(mode) {
        if (m_mode) *m_mode = 2;
    }

    int runMode() const { return m_mode && *m_mode == 3 ? 3 : 2; }
    void lockInputs() {}
    void unlockInputs() {}
    bool checkBeforeStart() { return false; }
    void setBinResolution(int ps) { m_resolution = ps; }
    void setChannelMask(quint16 mask) { m_mask = mask; }
    void loadSettings(QSettings*) {}
    TaskParamMap& buildTaskParams() { return m_records; }
    int binResolution() const { return m_resolution; }

signals:
    void MySelTaskType(int mode);

public slots:
    void onUpdateProgressSlot(int, qlonglong, const QString&) {}
    void onUpdateProcessCompleted(const QString&) {}

private:
    DevInfo m_device;
    int* m_mode;
    int m_resolution = 0;
    quint16 m_mask = 0;
    TaskParamMap m_records;
};
