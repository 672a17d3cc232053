// Stand-in for the device-parameter page until its own library is built
// (see ../ModeWindows.h): the same interface; it sends nothing.
#pragma once

#include <QString>
#include <QWidget>

#include "DevInfo.h"

class DevParamWnd : public QWidget {
    Q_OBJECT
public:
    explicit DevParamWnd(const DevInfo& device, QWidget* parent = nullptr)
        : QWidget(parent), m_device(device) {}

    void initParams(const QString&) {}
    void setAutoRecover(bool on) { m_autoRecover = on; }
    void saveToIni(const QString&) {}
    void loadFromIni(const QString&) {}
    void applyAllRows() {}

public slots:
    void onSlotWinMax() {}
    void onSlotWinRestore() {}

private:
    DevInfo m_device;
    bool m_autoRecover = true;
};
