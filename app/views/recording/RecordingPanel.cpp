/*
 * Carries out the shared recording panel on the widgets the window's form names. The construction
 * steps create the lamp, open the per-device ini file, fill in the save folder and add a hidden
 * split-interval spin box, in that order: loadSavePath reads the path openDeviceSettings sets, and
 * beginRun needs the lamp. The slot bodies keep the split, naming, format and stop-time inputs
 * consistent. During a run, beginRun resets the read-outs, showProgress and showFailure update
 * them, and askOverflow runs the flag query through deviceCalls and lights the lamp from its
 * answer.
 */
#include "app/views/recording/RecordingPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <algorithm>
#include <limits>
#include <type_traits>

#include "app/core/AppServices.h"
#include "app/core/DeviceCalls.h"
#include "app/core/IniFile.h"
#include "app/core/IniSettings.h"
#include "app/core/KvtmApi.h"
#include "app/core/SettingsHelpers.h"
#include "app/views/recording/FormCards.h"
#include "app/views/recording/RecordingInputs.h"
#include "app/views/widgets/InputWidgets.h"
#include "app/views/widgets/QSimpleLed.h"

// The key is the group followed by "/PATH", so "TTTR_PATH" gives "TTTR_PATH/PATH".
RecordingPanel::RecordingPanel(QWidget* window, const RecordingWidgets& widgets, const DevInfo& info,
                               const char* pathGroup, const QString& namePlaceholder)
    : m_window(window),
      m_w(widgets),
      m_info(info),
      m_pathKey(QLatin1String(pathGroup) + QStringLiteral("/PATH")),
      m_placeholder(namePlaceholder) {}

// The panel owns the settings object from openDeviceSettings; it stays null if none was opened,
// and copying is deleted so it is freed once.
RecordingPanel::~RecordingPanel() { delete deviceSettings; }

RecordingWidgets RecordingPanel::widgetsByName(QWidget* window, QHBoxLayout* splitSizeRow) {
    // The widget type comes from the member's pointer type, so each lookup is typed, for example
    // QCheckBox for checkBoxAuto; a missing name trips the assertion in debug builds and leaves
    // the member null otherwise.
    auto find = [window](auto*& member, const char* name) {
        using W = std::remove_pointer_t<std::remove_reference_t<decltype(member)>>;
        member = window->findChild<W*>(QLatin1String(name));
        Q_ASSERT_X(member, "RecordingPanel", name);
    };
    RecordingWidgets w;
    find(w.lineEditSavePath, "lineEditSavePath");
    find(w.lineEditFileName, "lineEditFileName");
    find(w.checkBoxAuto, "checkBoxAuto");
    find(w.SavecheckBoxBin, "SavecheckBoxBin");
    find(w.SavecheckBoxText, "SavecheckBoxText");
    find(w.cutSavecheckBox, "cutSavecheckBox");
    find(w.comboBoxCutType, "comboBoxCutType");
    find(w.labelCutSize, "labelCutSize");
    find(w.fileSizecomboBox, "fileSizecomboBox");
    find(w.lineEditStatisTime, "lineEditStatisTime");
    find(w.lineEditThreryTime, "lineEditThreryTime");
    find(w.ElaseTimeLineEdit, "ElaseTimeLineEdit");
    find(w.labelStatus, "labelStatus");
    find(w.progressBar, "progressBar");
    find(w.widgetLed, "widgetLed");
    w.splitSizeRow = splitSizeRow;
    // The combo box's parent becomes the group box the split-interval spin box shares, so
    // fileSizecomboBox must be found first.
    w.splitSizeBox = w.fileSizecomboBox->parentWidget();
    return w;
}

void RecordingPanel::createLed() {
    // The lamp starts in state 1, the state beginRun restores; only showOverflow switches it to 0.
    overflowLed = new QSimpleLed(m_w.widgetLed, 1);
    overflowLed->setFixedSize(30, 30);
}

void RecordingPanel::openDeviceSettings() {
    // Only the device record with index 0 gets a settings file; for others deviceSettings stays
    // null, so storeSavePath writes nothing and loadSavePath falls back to the default folder.
    if (m_info.devIndex != 0) return;
    // The serial number as the identity reader read it from the instrument.
    deviceSerial = m_info.serialNumber;
    deviceIniPath = appFolder() + QStringLiteral("/") + deviceSerial + QStringLiteral(".ini");
    deviceSettings = inifile::open(deviceIniPath);
}

void RecordingPanel::loadSavePath() {
    QString folder;
    const QFileInfo file(deviceIniPath);
    // A stored folder is used only if the file opened, exists as a file and is named after the
    // serial.
    if (deviceSettings && file.isFile() && file.baseName() == deviceSerial)
        folder = readIniString(deviceSettings, m_pathKey);
    // With nothing stored, the default data folder is shown and created so a first start finds it.
    if (folder.isEmpty()) {
        folder = defaultDataFolder();
        ensureDir(folder.toLocal8Bit().toStdString());
    }
    m_w.lineEditSavePath->setText(folder);
    m_w.lineEditSavePath->setToolTip(folder);
}

QString RecordingPanel::savePath() const { return m_w.lineEditSavePath->text(); }

// The spin box lives hidden in the same group box and row as the size combo, starting at its
// geometry; splitKindChosen swaps the two. The range admits values below 100 while typing, and
// splitTimeEdited raises them.
void RecordingPanel::createSplitTimeSpin() {
    SpinBoxOver* spin = new SpinBoxOver(m_w.splitSizeBox);
    spin->setObjectName(QStringLiteral("splitTimeSpin"));
    spin->setDecimals(0);
    spin->setRange(0, 99999999);
    spin->hide();
    spin->setGeometry(m_w.fileSizecomboBox->geometry());
    spin->setMinimumSize(150, 30);
    spin->setAlignment(Qt::AlignCenter);
    spin->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    spin->setToolTip(QStringLiteral("大于等于100ms"));
    spin->setStyleSheet(formkit::spinField(12));
    m_w.splitSizeRow->addWidget(spin);
    spin->setValue(100);
    splitTimeSpin = spin;
}

// The combo is made editable only to reach its line edit for centring; read-only keeps the list
// the only way to change the choice.
void RecordingPanel::centreText(QComboBox* box) {
    box->setEditable(true);
    box->lineEdit()->setReadOnly(true);
    box->lineEdit()->setAlignment(Qt::AlignCenter);
}

void RecordingPanel::savePathEdited(const QString& text) { storeSavePath(text); }

void RecordingPanel::storeSavePath(const QString& path) {
    if (deviceSettings) inifile::store(deviceSettings, m_pathKey, path);
}

void RecordingPanel::chooseSaveFolder() {
    const QString current = m_w.lineEditSavePath->text();
    const QString chosen = prompter().existingFolder(
        m_window, QCoreApplication::translate(m_window->metaObject()->className(), "选择一个目录"),
        current.isEmpty() ? QStringLiteral("./") : current);
    if (chosen.isEmpty()) return;
    m_w.lineEditSavePath->setText(chosen);
    m_w.lineEditSavePath->setToolTip(chosen);
    storeSavePath(chosen);
}

void RecordingPanel::openSaveFolder() { folderOpener().openFolder(savePath()); }

// Either way the name is cleared; while manual naming is off the field is read-only, so
// showProgress can fill in the run's own file name.
void RecordingPanel::manualNameClicked(bool on) {
    m_w.lineEditFileName->clear();
    m_w.lineEditFileName->setPlaceholderText(on ? m_placeholder : QString());
    m_w.lineEditFileName->setReadOnly(!on);
}

// Checking one format box unchecks the other and unchecking it checks the other, so after any
// toggle exactly one is checked.
void RecordingPanel::formatToggled(QCheckBox* other, bool on) { other->setChecked(!on); }

// Turning splitting on rereads splitSizeMB from the shown choice; turning it off only disables the
// choice and leaves splitSizeMB as it was.
void RecordingPanel::splitToggled() {
    if (m_w.cutSavecheckBox->isChecked()) {
        splitSizeMB = recording::splitSizeFromText(m_w.fileSizecomboBox->currentText(), splitSizeMB);
        m_w.fileSizecomboBox->setEnabled(true);
    } else {
        m_w.fileSizecomboBox->setEnabled(false);
    }
}

// While splitting is off, any size choice sets the unsplit size instead of the chosen one.
void RecordingPanel::splitSizeChanged(const QString& text) {
    splitSizeMB = m_w.cutSavecheckBox->isChecked() ? recording::splitSizeFromText(text, splitSizeMB)
                                                   : recording::kUnsplitSizeMB;
}

// Index 0 is splitting by size, any other index by time. The hidden widget leaves the row and the
// shown one is appended after the label, so only one sits there; createSplitTimeSpin must have
// run.
void RecordingPanel::splitKindChosen(int index) {
    const char* context = m_window->metaObject()->className();
    QWidget* shown = index == 0 ? static_cast<QWidget*>(m_w.fileSizecomboBox) : splitTimeSpin;
    QWidget* hidden = index == 0 ? static_cast<QWidget*>(splitTimeSpin) : m_w.fileSizecomboBox;
    hidden->hide();
    m_w.splitSizeRow->removeWidget(hidden);
    shown->show();
    m_w.splitSizeRow->addWidget(shown);
    m_w.labelCutSize->setText(QCoreApplication::translate(context, index == 0 ? "分割大小" : "分割大小(ms)"));
}

// For example 40 ms becomes 100 ms once editing ends.
void RecordingPanel::splitTimeEdited() {
    splitTimeSpin->setValue(recording::clampSplitMs(splitTimeSpin->value()));
}

// Only the upper limit applies while typing, so partial entries such as "0." are not overwritten;
// the lower limit waits for statTimeEdited.
void RecordingPanel::statTimeChanged(double value) {
    if (value > recording::kMaxStatTimeSec) m_w.lineEditStatisTime->setValue(recording::kMaxStatTimeSec);
}

void RecordingPanel::statTimeEdited() {
    m_w.lineEditStatisTime->setValue(recording::clampStatTime(m_w.lineEditStatisTime->value()));
}

// The folder is checked before the name, and the name only while checkBoxAuto is checked, the same
// state in which showProgress leaves the name alone.
bool RecordingPanel::checkFolderAndName() {
    const char* context = m_window->metaObject()->className();
    if (!recording::isWritableFolder(savePath())) {
        prompter().warning(m_window, QCoreApplication::translate(context, "警告"),
                           QCoreApplication::translate(context, "文件目录不存在,请重新选择!"));
        return false;
    }
    if (m_w.checkBoxAuto->isChecked() && !recording::isPlainFileName(m_w.lineEditFileName->text())) {
        prompter().warning(m_window, QCoreApplication::translate(context, "警告"),
                           QCoreApplication::translate(context, "文件名称无效,请重新输入!"));
        return false;
    }
    return true;
}

// Resetting targetSec and maxCollectMs makes the read-outs and any later failure progress count
// only this run's reports.
void RecordingPanel::beginRun() {
    m_runFailed = false;
    targetSec = 0.0f;
    overflowLed->setStates(1);
    m_w.progressBar->setValue(0);
    m_w.labelStatus->setStyleSheet(QStringLiteral("color:green;"));
    m_w.labelStatus->setText(QCoreApplication::translate(m_window->metaObject()->className(), "采集中..."));
    m_w.labelStatus->setToolTip(QString());
    m_w.lineEditThreryTime->setText(QStringLiteral("0"));
    m_w.ElaseTimeLineEdit->setText(QStringLiteral("0"));
    maxCollectMs = 0;
}

void RecordingPanel::showProgress(int elapsedMs, qlonglong collectMs, const QString& fileName,
                                  float targetSec) {
    // The collection time is held in 0 .. INT_MAX before narrowing, and only the largest value of
    // the run is kept, so reports of 1200 then 900 ms still show 1.2 s.
    const qlonglong collected = std::clamp<qlonglong>(collectMs, 0, std::numeric_limits<int>::max());
    maxCollectMs = std::max(maxCollectMs, static_cast<int>(collected));
    this->targetSec = targetSec;
    const recording::ProgressView view = recording::progressView(elapsedMs, targetSec, maxCollectMs);
    m_w.progressBar->setValue(view.percent);
    m_w.lineEditThreryTime->setText(view.collectText);
    m_w.ElaseTimeLineEdit->setText(view.elapsedText);
    if (!fileName.isEmpty() && !m_w.checkBoxAuto->isChecked()) m_w.lineEditFileName->setText(fileName);
}

void RecordingPanel::showOverflow(int status, int flag) {
    // A failed query or a clear flag leaves the lamp as it is, so once lit it stays lit until
    // beginRun.
    if (status == 0 && flag != 0) overflowLed->setStates(0);
}

// The query pointer is copied into the first lambda, which deviceCalls().ask runs with the
// KvtmApi; its Answer goes to the second lambda, which captures this panel and shows it.
void RecordingPanel::askOverflow(QObject* window, int (*query)(const KvtmApi& api, int* flag)) {
    struct Answer {
        int status = 0;
        int flag = 0;
    };
    deviceCalls().ask(
        window,
        [query](const KvtmApi& api) {
            Answer a;
            a.status = query(api, &a.flag);
            return a;
        },
        [this](const Answer& a) { showOverflow(a.status, a.flag); });
}

// The progress is recomputed from the last target and largest collection time, so a failure at
// 3000 ms of a 10 s target puts the bar at the percentage progressPercent gives for 3000 of 10000
// ms.
void RecordingPanel::showFailure(const QString& text, int dataEndMs) {
    m_runFailed = true;
    if (dataEndMs >= 0)
        m_w.progressBar->setValue(recording::progressView(dataEndMs, targetSec, maxCollectMs).percent);
    m_w.labelStatus->setStyleSheet(QStringLiteral("color:red;"));
    m_w.labelStatus->setText(text);
    m_w.labelStatus->setToolTip(text);
    // The reason is read whole: the field widens to its text.
    const int wanted = m_w.labelStatus->fontMetrics().horizontalAdvance(text) + 12;
    // The minimum width only grows, with 12 px of margin: a 150 px text under an existing 200 px
    // minimum leaves 200.
    m_w.labelStatus->setMinimumWidth(std::max(m_w.labelStatus->minimumWidth(), wanted));
}

void RecordingPanel::restoreSaveMode(int mode) {
    // Both boxes are set explicitly, so a stored mode alone decides the pair whatever it showed
    // before.
    const bool text = mode == 2;
    m_w.SavecheckBoxText->setChecked(text);
    m_w.SavecheckBoxBin->setChecked(!text);
}

// A size outside the five choices leaves the current choice unchanged.
void RecordingPanel::restoreSplitSize(int sizeMB) {
    const int index = recording::splitSizeIndex(sizeMB);
    if (index >= 0) m_w.fileSizecomboBox->setCurrentIndex(index);
}
