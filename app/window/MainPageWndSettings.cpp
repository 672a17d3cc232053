// The settings files of the main window: the instrument's own file
// "<serial>.ini" (save folders, auto-recover) restored after the set-up,
// and the "设备参数" submenu that saves and loads user configurations.
#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>

#include "app/core/AppServices.h"
#include "app/core/IniFile.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

const QString kAutoRecoverKey = QStringLiteral("AUTORECOVER/AUTO");

// The folder, or the default data folder (created when missing) for an
// empty one.
QString folderOrDefault(const QString& folder) {
    if (!folder.isEmpty()) return folder;
    const QString fallback = defaultDataFolder();
    ensureDir(fallback.toLocal8Bit().toStdString());
    return fallback;
}

// True when the file holds a group of a configuration: one of the main
// window's or of the device-parameter window's.
bool holdsConfiguration(QSettings* settings) {
    static const QStringList ownGroups = {QStringLiteral("LeftParam"), QStringLiteral("CoParam"),
                                          QStringLiteral("CoStrategy"), QStringLiteral("TTTRParam"),
                                          QStringLiteral("ITTRParam")};
    const QStringList groups = settings->childGroups();
    return std::any_of(groups.cbegin(), groups.cend(), [](const QString& group) {
        return ownGroups.contains(group) || DevParamWnd::isParameterGroup(group);
    });
}

}  // namespace

void MainPageWnd::openDeviceSettings() {
    if (devInfo.devIndex != 0) return;
    const KvtmApi& api = kvtm();
    char* serial = api.GetSerialNumber(0);
    serialText = serial ? QString::fromUtf8(serial) : QString();
    deviceSettingsPath = appFolder() + QLatin1Char('/') + serialText + QStringLiteral(".ini");
    delete deviceSettings;
    deviceSettings = inifile::open(deviceSettingsPath);
    if (serial) api.FreeSerialNumberStr(serial);
}

void MainPageWnd::restoreSettings() {
    // The file name up to its first dot: a serial number with a dot never
    // matches, and such an instrument keeps the defaults.
    const QFileInfo file(deviceSettingsPath);
    if (deviceSettings && file.exists() && file.baseName() == serialText) {
        const QString t1Folder = readIniString(deviceSettings, QStringLiteral("T1_PATH/PATH"));
        if (!t1Folder.isEmpty()) t1SavePath = t1Folder;
        const QString coFolder = readIniString(deviceSettings, QStringLiteral("CO_PATH/PATH"));
        if (!coFolder.isEmpty()) coSavePath = coFolder;
        if (devParamWnd && !readIniString(deviceSettings, kAutoRecoverKey).isEmpty()) {
            const bool on = readIniInt(deviceSettings, kAutoRecoverKey) != 0;
            devParamWnd->setAutoRecover(on);
            autoRecoverAction->setChecked(on);
        }
    }
    // The device-parameter page is built on every set-up, with or without
    // the instrument's file.
    if (devParamWnd) devParamWnd->initParams(QStringLiteral("AutoSave"));

    t1SavePath = folderOrDefault(t1SavePath);
    coSavePath = folderOrDefault(coSavePath);
    ui->lineEditSavePath->setText(t1SavePath);
    ui->lineEditSavePath->setToolTip(t1SavePath);
    ui->lineEditSavePathCo->setText(coSavePath);
    ui->lineEditSavePathCo->setToolTip(coSavePath);
}

void MainPageWnd::slot_param_action_triggered(QAction* action) {
    if (action == saveConfigAction) {
        saveConfiguration();
    } else if (action == loadConfigAction) {
        loadConfiguration();
    } else if (action == autoRecoverAction) {
        const bool on = autoRecoverAction->isChecked();
        if (devParamWnd) devParamWnd->setAutoRecover(on);
        if (deviceSettings) deviceSettings->setValue(kAutoRecoverKey, on ? 1 : 0);
    }
}

void MainPageWnd::saveConfiguration() {
    const QString suggested = QStringLiteral("DevConfig_") +
                              QDateTime::currentDateTime().toString(QStringLiteral("MM-dd-hh_mm_ss"));
    QString name;
    if (!prompter().getText(this, tr("保存配置文件"), tr("保存文件名:"), suggested, &name) || name.isEmpty())
        return;
    const QString path = appFolder() + QLatin1Char('/') + name + QStringLiteral(".ini");
    delete saveConfigSettings;
    saveConfigSettings = inifile::open(path);
    saveAllParams();
    // Written now, so that a file that cannot be written is reported.
    saveConfigSettings->sync();
    if (saveConfigSettings->status() != QSettings::NoError) {
        prompter().warning(this, tr("保存配置文件"), tr("配置文件无法写入: ") + path);
        return;
    }
    if (devParamWnd) devParamWnd->saveToIni(path);
}

void MainPageWnd::loadConfiguration() {
    const QString file = prompter().openFileName(this, tr("选择文件"), appFolder(), tr("INI Files(*.ini)"));
    if (file.isEmpty()) return;
    delete loadConfigSettings;
    loadConfigSettings = inifile::open(file);
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable() || inifile::unreadable(loadConfigSettings) ||
        !holdsConfiguration(loadConfigSettings)) {
        // Nothing of a file that is no configuration is applied, and no
        // settings object stays open on it that could write it.
        delete loadConfigSettings;
        loadConfigSettings = nullptr;
        prompter().warning(this, tr("加载配置"), tr("配置文件无法读取: ") + file);
        return;
    }
    if (devParamWnd && familyOf(devInfo.devType).inputStageRows) devParamWnd->loadFromIni(file);
    if (tttrStartWnd) tttrStartWnd->loadSettings(loadConfigSettings);
    if (ittrModeWnd) ittrModeWnd->loadSettings(loadConfigSettings);
    loadCoParam();
    loadLeftParam();
    on_pushButtonParam_clicked();
}
