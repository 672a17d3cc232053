// The settings files of the main window: the instrument's own file
// "<serial>.ini" (save folders, auto-recover) restored after the set-up,
// and the "设备参数" submenu that saves and loads user configurations.
#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>

#include "app/core/AppServices.h"
#include "app/core/DeviceCalls.h"
#include "app/core/IniFile.h"
#include "app/core/IniSettings.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/window/MainPageWnd.h"
#include "app/window/ModeWindows.h"
#include "app/window/form/MainPageWndForm.h"

namespace {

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
bool holdsConfiguration(IniSettings* settings) {
    static const QStringList ownGroups = {QStringLiteral("LeftParam"), QStringLiteral("CoParam"),
                                          QStringLiteral("CoStrategy"), QStringLiteral("TTTRParam"),
                                          QStringLiteral("ITTRParam")};
    const QStringList groups = settings->childGroups();
    return std::any_of(groups.cbegin(), groups.cend(), [](const QString& group) {
        return ownGroups.contains(group) || DevParamWnd::isParameterGroup(group);
    });
}

}  // namespace

void MainPageWnd::watchSettingsWrites() {
    // Said once per file, until a write of it succeeds (the log has it too);
    // a configuration saved through the menu says so in its own box.
    const QPointer<MainPageWnd> window(this);
    inifile::setRefusalNotice([window](const QString& path, const QString& reason) {
        if (!window) return;
        if (window->saveConfigSettings && path == inifile::path(window->saveConfigSettings)) return;
        prompter().warning(
            window, tr("警告"),
            tr("配置文件无法写入: ") + path +
                (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')')));
    });
    // A file that could not be read at all, kept aside when a new one took
    // its place: said once, with where the old one lies.
    inifile::setKeptAsideNotice([window](const QString& path, const QString& keptAs, const QString& reason) {
        if (!window) return;
        prompter().warning(
            window, tr("警告"),
            tr("配置文件无法读取: ") + path +
                (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')')) +
                tr(", 已另存为: ") + keptAs);
    });
}

void MainPageWnd::openDeviceSettings(const std::function<void()>& then) {
    if (inst->devInfo.devIndex != 0) return then();
    const int generation = instrumentGeneration;
    deviceCalls().ask(
        this,
        [](const KvtmApi& api) {
            char* serial = api.GetSerialNumber(0);
            const QString text = serial ? QString::fromUtf8(serial) : QString();
            if (serial) api.FreeSerialNumberStr(serial);
            return text;
        },
        [this, then, generation](const QString& serial) {
            if (backgroundStopped || generation != instrumentGeneration) return;
            inst->serialText = serial;
            inst->deviceSettingsPath =
                appFolder() + QLatin1Char('/') + inst->serialText + QStringLiteral(".ini");
            delete inst->deviceSettings;
            inst->deviceSettings = inifile::open(inst->deviceSettingsPath);
            then();
        });
}

void MainPageWnd::restoreSettings() {
    // The file name up to its first dot: a serial number with a dot never
    // matches, and such an instrument keeps the defaults.
    const QFileInfo file(inst->deviceSettingsPath);
    if (inst->deviceSettings && file.exists() && file.baseName() == inst->serialText) {
        ConfigLoad load;
        for (const char* group : {"T1_PATH", "CO_PATH", "AUTORECOVER"})
            readConfigKeys(inst->deviceSettings, group, load);
    }
    // The device-parameter page is built on every set-up, with or without
    // the instrument's file.
    if (inst->devParamWnd) inst->devParamWnd->initParams(QStringLiteral("AutoSave"));

    inst->t1SavePath = folderOrDefault(inst->t1SavePath);
    inst->coSavePath = folderOrDefault(inst->coSavePath);
    ui->lineEditSavePath->setText(inst->t1SavePath);
    ui->lineEditSavePath->setToolTip(inst->t1SavePath);
    ui->lineEditSavePathCo->setText(inst->coSavePath);
    ui->lineEditSavePathCo->setToolTip(inst->coSavePath);
}

void MainPageWnd::slot_param_action_triggered(QAction* action) {
    if (action == saveConfigAction) {
        saveConfiguration();
    } else if (action == loadConfigAction) {
        loadConfiguration();
    } else if (action == autoRecoverAction) {
        const bool on = autoRecoverAction->isChecked();
        if (inst->devParamWnd) inst->devParamWnd->setAutoRecover(on);
        if (inst->deviceSettings) writeConfigKeys(inst->deviceSettings, "AUTORECOVER");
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
    // Written now, so that a file that cannot be written is reported, with
    // the system's reason (the log has the same).
    if (!inifile::sync(saveConfigSettings)) {
        const QString reason = inifile::error(saveConfigSettings);
        prompter().warning(
            this, tr("保存配置文件"),
            tr("配置文件无法写入: ") + path +
                (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')')));
        return;
    }
    if (inst->devParamWnd) inst->devParamWnd->saveToIni(path);
}

void MainPageWnd::loadConfiguration() {
    const int generation = instrumentGeneration;
    const QString file = prompter().openFileName(this, tr("选择文件"), appFolder(), tr("INI Files(*.ini)"));
    if (file.isEmpty()) return;
    // The configuration is for the instrument the window showed when it was
    // chosen. Lost meanwhile, or another instrument waiting in its place:
    // nothing of it is applied (the instrument the writes would reach now
    // may not be that one), and the window says so.
    if (generation != instrumentGeneration || !connected || dropped || changeWaitNoted) {
        prompter().warning(this, tr("加载配置"), tr("设备已掉线或已更换, 配置未加载: ") + file);
        return;
    }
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
    if (inst->devParamWnd && familyOf(inst->devInfo.devType).inputStageRows)
        inst->devParamWnd->loadFromIni(file);
    if (inst->tttrStartWnd) inst->tttrStartWnd->loadSettings(loadConfigSettings);
    if (inst->ittrModeWnd) inst->ittrModeWnd->loadSettings(loadConfigSettings);
    loadCoParam();
    loadLeftParam();
    on_pushButtonParam_clicked();
}
