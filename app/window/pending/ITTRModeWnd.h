// Stand-in for the ITTR page until its own library is built (see
// ../ModeWindows.h): the same interface for what the main window calls.
#pragma once

#include <QMap>
#include <QWidget>

#include "DevInfo.h"
#include "TaskRecords.h"

class QSettings;

class ITTRModeWnd : public QWidget {
    Q_OBJECT
public:
    explicit ITTRModeWnd(const DevInfo& device, QWidget* parent = nullptr)
        : QWidget(parent), m_device(device) {}

    int runMode() const { return 6; }
    void lockInputs() {}
    void unlockInputs() {}
    bool checkBeforeStart() { return false; }
    void setChannelMask(quint16 mask) { m_mask = mask; }
    void loadSettings(QSettings*) {}
    TaskParamMap& buildTaskParams() { return m_records; }

public slots:
    void onUpdateProgressSlot(int, qlonglong, const QString&) {}
    void onUpdateProcessCompleted(const QString&) {}

private:
    DevInfo m_device;
    quint16 m_mask = 0;
    TaskParamMap m_records;
};
