// Stand-in for the ITTR page until its own library is built (see
// ../ModeWindows.h): the same interface for what the main window calls.
#pragma once

#include <QWidget>

#include "DevInfo.h"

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

private:
    DevInfo m_device;
    quint16 m_mask = 0;
};
