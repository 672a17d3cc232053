// The Tagsift dialog: input file and output folder, report options, data
// type, device family, resolution and file range; Start / Stop with a
// progress bar. A parse runs on the parser's worker thread; its progress,
// status, current file and end reach the dialog as queued signals.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "EditBrowseCtrl.h"
#include "TdcFileParser.h"

namespace tagsift::ui {

// Carries the worker's notifications to the dialog's thread. The worker
// emits; every connection to the dialog is queued, so the worker never
// waits for the user-interface thread.
class ParseRunSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void Progress(int percent);
    void Status(int status, const QString& errorText);
    void CurrentFile(const QString& path);
    void Finished(int status);
};

class CTagsifterDlg : public QDialog {
    Q_OBJECT
public:
    // arguments: the command line without the program name. Exactly four
    // (data file, mode, resolution, device family) pre-fill the dialog.
    explicit CTagsifterDlg(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~CTagsifterDlg() override;

    // Texts of the two combos, in list order.
    static const QStringList& DataTypeNames();
    static const QStringList& DeviceTypeNames();
    // Codes of the combo texts; -1 for an unknown text.
    static int32_t DataTypeCodeOf(const QString& text);
    static int32_t DeviceCodeOf(const QString& text);

    // Controls (named after their roles; the tests drive them directly).
    EditBrowseCtrl* m_inputFileCtrl = nullptr;
    EditBrowseCtrl* m_outputDirCtrl = nullptr;
    QCheckBox* m_genParsedCheck = nullptr;
    QCheckBox* m_genReportCheck = nullptr;
    QCheckBox* m_overflowCheck = nullptr;
    QCheckBox* m_packetInfoCheck = nullptr;
    QProgressBar* m_progressCtrl = nullptr;
    QLabel* m_percentText = nullptr;
    QComboBox* m_dataTypeCombo = nullptr;
    QComboBox* m_deviceCombo = nullptr;
    QLineEdit* m_resolutionEdit = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QLineEdit* m_rangeFirstEdit = nullptr;
    QLineEdit* m_rangeLastEdit = nullptr;

    // Values as the last validation or fill read them.
    QString m_strInputFile;
    QString m_strOutputDir;
    bool m_genParsed = false;
    bool m_genReport = false;
    bool m_overflow = false;
    bool m_packetInfo = false;
    bool m_fromCommandLine = false;
    int32_t m_dataType = 0;
    int32_t m_device = 0;
    int32_t m_resolution = 0;
    int32_t m_rangeFirst = 0;
    int32_t m_rangeLast = 0;
    // The segment files of the current input's series (only their number
    // is used: it presets the file range).
    std::vector<SegmentFile> m_segmentFiles;

    // True from a successful Start until the run's end has been handled.
    bool IsRunActive() const { return m_runActive; }

public slots:
    void OnBnClickedStart();
    void OnBnClickedStop();
    void OnCbnSelchangeDataType();
    void OnCbnSelchangeDeviceType();

signals:
    // The run's end was handled: Start is enabled again.
    void RunEnded(int status);

protected:
    // Shows a message with the program's name as caption and one OK button.
    // Tests override it so that no modal box blocks them.
    virtual void ShowMessage(const QString& text);
    // Parser access; tests may replace the worker.
    virtual bool StartParser(const ParseSettings& settings, const ParseCallbacks& callbacks);
    virtual void StopParser();
    virtual void WaitParser();

    // Ends the dialog; a running parse is stopped and its worker joined first.
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void OnParseProgress(int percent);
    void OnParseError(int status, const QString& errorText);
    void OnParseFinished(int status);
    void ShowCurrentFile(const QString& path);
    void OnInputPathEdited();
    void OnInputFileBrowsed();

private:
    void CreateControls();
    void ApplyCommandLine(const QStringList& arguments);
    void AutoFill();
    bool ValidateInput();
    void CountSegmentFiles(const QString& path);
    void SelectDataType(const QString& text);
    void SelectDevice(const QString& text);
    void ApplyModeRule(const QString& mode, const QString& resolutionToken);
    void StopAndJoin();

    TdcFileParser m_parser;
    ParseRunSignals* m_runSignals = nullptr;
    bool m_runActive = false;
    // Input path that the last auto-fill (or the run) put into the input box.
    QString m_autoFillSource;
};

}  // namespace tagsift::ui
