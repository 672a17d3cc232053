// What the TTTR and ITTR windows do alike, on the widgets their forms share
// by name: the per-device settings file with the remembered save folder, the
// folder buttons, manual naming, the paired format boxes, file splitting with
// the split-interval input, the stop-time limits, the start check, the
// progress read-outs and the overflow lamp. Each window owns one panel and
// forwards its slots to it.
#pragma once

#include <QString>
#include <cstdint>

#include "app/core/DevInfo.h"

struct KvtmApi;
class QObject;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class IniSettings;
class QSimpleLed;
class QWidget;
class SpinBoxOver;

// The shared widgets, as the window's form names them.
struct RecordingWidgets {
    QLineEdit* lineEditSavePath = nullptr;
    QLineEdit* lineEditFileName = nullptr;
    QCheckBox* checkBoxAuto = nullptr;
    QCheckBox* SavecheckBoxBin = nullptr;
    QCheckBox* SavecheckBoxText = nullptr;
    QCheckBox* cutSavecheckBox = nullptr;
    QComboBox* comboBoxCutType = nullptr;
    QLabel* labelCutSize = nullptr;
    QComboBox* fileSizecomboBox = nullptr;
    QHBoxLayout* splitSizeRow = nullptr;  // the layout that holds labelCutSize and fileSizecomboBox
    QWidget* splitSizeBox = nullptr;      // the group box of that layout
    SpinBoxOver* lineEditStatisTime = nullptr;
    QLineEdit* lineEditThreryTime = nullptr;
    QLineEdit* ElaseTimeLineEdit = nullptr;
    QLabel* labelStatus = nullptr;
    QProgressBar* progressBar = nullptr;
    QWidget* widgetLed = nullptr;
};

class RecordingPanel {
public:
    // The shared widgets of a window's form, found by their object names;
    // splitSizeRow is the layout that holds labelCutSize and fileSizecomboBox.
    static RecordingWidgets widgetsByName(QWidget* window, QHBoxLayout* splitSizeRow);

    // pathGroup: the group of the save folder in the per-device file
    // ("TTTR_PATH", "ITTR_PATH"); namePlaceholder: the file-name field's
    // placeholder while manual naming is on.
    RecordingPanel(QWidget* window, const RecordingWidgets& widgets, const DevInfo& info,
                   const char* pathGroup, const QString& namePlaceholder);
    ~RecordingPanel();
    RecordingPanel(const RecordingPanel&) = delete;
    RecordingPanel& operator=(const RecordingPanel&) = delete;

    // Construction steps, in the windows' order. openDeviceSettings opens
    // "<serial>.ini" of the device record's serial number.
    void createLed();
    void openDeviceSettings();
    void loadSavePath();
    void createSplitTimeSpin();
    // Shows the current text of a combo box centred and read-only.
    static void centreText(QComboBox* box);

    // Slot bodies.
    void savePathEdited(const QString& text);
    void chooseSaveFolder();
    void openSaveFolder();
    void manualNameClicked(bool on);
    void formatToggled(QCheckBox* other, bool on);
    void splitToggled();
    void splitSizeChanged(const QString& text);
    void splitKindChosen(int index);
    void splitTimeEdited();
    void statTimeChanged(double value);
    void statTimeEdited();

    // The start checks shared by both windows: an existing writable save
    // folder, and a plain file name when naming by hand. Shows the warning
    // and answers false on the first that fails.
    bool checkFolderAndName();
    // The read-outs of a run that is about to start.
    void beginRun();
    void showProgress(int elapsedMs, qlonglong collectMs, const QString& fileName, float targetSec);
    // Lights the lamp when the flag query answered 0 with a flag set.
    void showOverflow(int status, int flag);
    // Asks the flag query (off the GUI thread) and shows its answer.
    void askOverflow(QObject* window, int (*query)(const KvtmApi& api, int* flag));
    // The run failed: its text in red in the status label, where the end of
    // the run leaves it, and the progress at the share of the run that has
    // data, dataEndMs of the target of the last progress shown (-1: the
    // progress stays where it is). The next accepted start clears it.
    void showFailure(const QString& text, int dataEndMs = -1);
    bool runFailed() const { return m_runFailed; }

    // Loader helpers: the format boxes from a stored save mode (2 text,
    // anything else binary) and the split size from a stored size.
    void restoreSaveMode(int mode);
    void restoreSplitSize(int sizeMB);

    // The save folder: the one the folder field shows, however it got there
    // (typed, chosen, restored, loaded); a start and "open folder" use it.
    QString savePath() const;

    int splitSizeMB = 500;
    int maxCollectMs = 0;
    // The run's target of the last progress shown, in s.
    float targetSec = 0.0f;
    QSimpleLed* overflowLed = nullptr;
    SpinBoxOver* splitTimeSpin = nullptr;
    IniSettings* deviceSettings = nullptr;
    QString deviceSerial;
    QString deviceIniPath;

private:
    void storeSavePath(const QString& path);
    QWidget* m_window;
    RecordingWidgets m_w;
    DevInfo m_info;
    QString m_pathKey;
    QString m_placeholder;
    bool m_runFailed = false;
};
