/*
 * Builds and drives the Tagsifter dialog. It lays out a fixed template of controls in dialog
 * units, fills the data type, device, resolution, file range and output folder either from
 * command-line arguments or from the input file's name, and runs a parse on a worker through
 * m_parser. Start copies the validated controls into ParseSettings and starts the parser with
 * callbacks that only emit ParseRunSignals; queued connections bring progress, error text, the
 * current file and the run's end back to the GUI thread. m_runActive blocks a second start and is
 * cleared only in OnParseFinished after the worker is joined. m_autoFillSource holds the path last
 * filled from, so only real path changes refill the controls, and m_fromCommandLine turns
 * auto-fill off once arguments were applied.
 */
#include "TagsifterDlg.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "TagsiftText.h"

namespace tagsift::ui {

namespace {

// The dialog's size in template units; CreateControls turns it into pixels with DialogUnits.
constexpr int kTemplateWidth = 373;  // dialog units
constexpr int kTemplateHeight = 252;

// Paths go to the parser as std::string in the local file-name encoding; ToWideString reverses it
// for text coming back from the parser.
QByteArray ToNarrow(const QString& text) { return QFile::encodeName(text); }

QString ToWideString(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

// Converts dialog-template units to pixels from the dialog font, the way the
// template's coordinates were meant: a quarter of the average character
// width horizontally, an eighth of the character height vertically.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics fm(font);
        const int alphabet =
            fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        // m_baseX is half the alphabet's average character width, rounded: an alphabet of 364 px
        // gives 14 px per character and a base of 7. X(373) is then (2611 + 2) / 4 = 653 px, and
        // with a 15 px font height Y(252) is (3780 + 4) / 8 = 473 px; the +2 and +4 round to the
        // nearest pixel.
        m_baseX = (alphabet / 26 + 1) / 2;
        m_baseY = fm.height();
        // A font that measures zero would otherwise make every control zero-sized.
        if (m_baseX < 1) m_baseX = 1;
        if (m_baseY < 1) m_baseY = 1;
    }
    int X(int dlu) const { return (dlu * m_baseX + 2) / 4; }
    int Y(int dlu) const { return (dlu * m_baseY + 4) / 8; }
    QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }

private:
    int m_baseX;
    int m_baseY;
};

// Draws the window icon at run time, a rounded blue square with a white bold "T", so the program
// needs no icon file.
QIcon ProgramIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(32, 96, 160));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(22);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("T"));
    painter.end();
    return QIcon(pixmap);
}

// Text shown for a failed run whose parser left no error text.
QString FallbackErrorText(int status) {
    // The two known statuses get fixed texts; any other status shows its number, for example
    // "Parse Error 7!".
    switch (status) {
        case kStatusInput:
            return QStringLiteral("Could Not Open Input File!");
        case kStatusSave:
            return QStringLiteral("No Data File Selected!");
        default:
            return QStringLiteral("Parse Error %1!").arg(status);
    }
}

}  // namespace

// The list order defines the codes: DataTypeCodeOf answers the position plus one, so T1 is 1 and
// ITTR_M is 5. Reordering the list changes the codes sent to the parser and the constructor's
// default pick.
const QStringList& CTagsifterDlg::DataTypeNames() {
    static const QStringList names{QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("T3"),
                                   QStringLiteral("ITTR_T"), QStringLiteral("ITTR_M")};
    return names;
}

// The constructor's setCurrentIndex(2) relies on VN48 being third.
const QStringList& CTagsifterDlg::DeviceTypeNames() {
    static const QStringList names{QStringLiteral("RQ50X0"), QStringLiteral("VN3820"),
                                   QStringLiteral("VN48")};
    return names;
}

int32_t CTagsifterDlg::DataTypeCodeOf(const QString& text) {
    const int index = DataTypeNames().indexOf(text);
    return index < 0 ? kDataNone : index + 1;
}

// Any text outside the three names gives kDeviceNone, which ValidateInput ignores, so m_device
// keeps its earlier value.
int32_t CTagsifterDlg::DeviceCodeOf(const QString& text) {
    if (text == QLatin1String("RQ50X0")) return kDeviceRq50x0;
    if (text == QLatin1String("VN3820")) return kDeviceVn3820;
    if (text == QLatin1String("VN48")) return kDeviceVn2c48;
    return kDeviceNone;
}

CTagsifterDlg::CTagsifterDlg(const QStringList& arguments, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    // ParseRunSignals is a child of the dialog. The connections are queued because the parser
    // callbacks emit from the worker thread, while these slots must run on the GUI thread.
    m_runSignals = new ParseRunSignals(this);
    connect(m_runSignals, &ParseRunSignals::Progress, this, &CTagsifterDlg::OnParseProgress,
            Qt::QueuedConnection);
    connect(m_runSignals, &ParseRunSignals::Status, this, &CTagsifterDlg::OnParseError, Qt::QueuedConnection);
    connect(m_runSignals, &ParseRunSignals::CurrentFile, this, &CTagsifterDlg::ShowCurrentFile,
            Qt::QueuedConnection);
    connect(m_runSignals, &ParseRunSignals::Finished, this, &CTagsifterDlg::OnParseFinished,
            Qt::QueuedConnection);

    // The font must be set before CreateControls, because DialogUnits measures font() to place
    // every control.
    setFont(QFont(QStringLiteral("MS Shell Dlg"), 9));
    setWindowIcon(ProgramIcon());
    CreateControls();

    // Title: the caption, a blank and the version.
    setWindowTitle(QStringLiteral("Tagsifter") + QLatin1Char(' ') + QStringLiteral("3.0.0.2"));

    m_dataTypeCombo->addItems(DataTypeNames());
    // Index 0 is "T1" in DataTypeNames.
    m_dataTypeCombo->setCurrentIndex(0);  // "T1"
    m_deviceCombo->addItems(DeviceTypeNames());
    m_deviceCombo->setCurrentIndex(2);  // "VN48"
    m_genParsedCheck->setChecked(true);
    m_percentText->setText(QStringLiteral("0%"));

    // Runs last, so that SelectDevice and SelectDataType can find the combo items and the
    // arguments override the defaults above.
    ApplyCommandLine(arguments);
}

CTagsifterDlg::~CTagsifterDlg() {
    // Child widgets still signal while the base class tears them down (the
    // focused input box ends its editing); by then this part is gone.
    for (QObject* sender :
         std::initializer_list<QObject*>{m_inputFileCtrl, m_inputFileCtrl->lineEdit(), m_startButton,
                                         m_stopButton, m_dataTypeCombo, m_deviceCombo}) {
        // Cuts every connection from these senders to this dialog, so no slot runs on a
        // half-destroyed object. StopAndJoin then ends the worker before the parser and the signal
        // object its callbacks use are destroyed.
        QObject::disconnect(sender, nullptr, this, nullptr);
    }
    StopAndJoin();
}

void CTagsifterDlg::CreateControls() {
    const DialogUnits du(font());
    // The dialog is not resizable; its pixel size follows the font, as in the worked numbers
    // above.
    setFixedSize(du.X(kTemplateWidth), du.Y(kTemplateHeight));

    // Every static text is also made 2 dialog units taller than the template asks.
    auto label = [&](const QString& text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, this);
        l->setGeometry(du.Rect(x, y, w, h));
        // A substitute font may be wider than the one the template was laid
        // out for: a static text never cuts its own text.
        l->resize(std::max(l->width(), l->sizeHint().width()), l->height() + du.Y(2));
        return l;
    };
    auto check = [&](const QString& text, const char* name, int x, int y, int w, int h) {
        auto* c = new QCheckBox(text, this);
        c->setObjectName(QLatin1String(name));
        c->setGeometry(du.Rect(x, y, w, h));
        // Check boxes are widened to their size hint like the labels, but they keep their height.
        c->resize(std::max(c->width(), c->sizeHint().width()), c->height());
        return c;
    };
    // One validator, owned by the dialog, serves both range boxes. Only digits can be typed, so no
    // sign is possible; an empty box reads as 0.
    auto digitsOnly = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);

    // Created in template order, which is also the tab order.
    m_inputFileCtrl = new EditBrowseCtrl(EditBrowseCtrl::Mode::File, this);
    m_inputFileCtrl->setObjectName(QStringLiteral("inputFile"));
    // The input box spans the template's full width of 359 units.
    m_inputFileCtrl->setGeometry(du.Rect(7, 30, 359, 14));
    label(QStringLiteral("Input File"), 7, 16, 46, 8);
    label(QStringLiteral("Output Directory"), 7, 68, 54, 8);
    m_outputDirCtrl = new EditBrowseCtrl(EditBrowseCtrl::Mode::Folder, this);
    m_outputDirCtrl->setObjectName(QStringLiteral("outputDir"));
    m_outputDirCtrl->setGeometry(du.Rect(7, 81, 359, 14));
    m_genParsedCheck = check(QStringLiteral("Generate Parsed File"), "genParsed", 11, 114, 80, 10);
    m_genReportCheck = check(QStringLiteral("Generate Report"), "genReport", 11, 132, 69, 10);
    m_startButton = new QPushButton(QStringLiteral("Start"), this);
    m_startButton->setObjectName(QStringLiteral("start"));
    m_startButton->setGeometry(du.Rect(175, 227, 50, 14));
    m_stopButton = new QPushButton(QStringLiteral("Stop"), this);
    m_stopButton->setObjectName(QStringLiteral("stop"));
    m_stopButton->setGeometry(du.Rect(253, 227, 50, 14));
    m_progressCtrl = new QProgressBar(this);
    m_progressCtrl->setObjectName(QStringLiteral("progress"));
    m_progressCtrl->setGeometry(du.Rect(7, 202, 359, 7));
    m_progressCtrl->setTextVisible(false);
    m_progressCtrl->setRange(0, 100);
    m_progressCtrl->setValue(0);
    label(QStringLiteral("Data Type"), 7, 160, 34, 8);
    m_dataTypeCombo = new QComboBox(this);
    m_dataTypeCombo->setObjectName(QStringLiteral("dataType"));
    m_dataTypeCombo->setGeometry(du.Rect(51, 158, 48, 12));
    label(QStringLiteral("Resolution"), 7, 184, 32, 8);
    m_resolutionEdit = new QLineEdit(this);
    m_resolutionEdit->setObjectName(QStringLiteral("resolution"));
    m_resolutionEdit->setGeometry(du.Rect(50, 179, 49, 14));
    m_overflowCheck = check(QStringLiteral("Output Overflow"), "overflow", 105, 115, 69, 10);
    auto* group = new QGroupBox(QStringLiteral("Report Options"), this);
    group->setGeometry(du.Rect(7, 101, 359, 49));
    group->lower();  // a frame behind the check boxes, never over them
    label(QStringLiteral("Device Type"), 138, 160, 40, 8);
    m_deviceCombo = new QComboBox(this);
    m_deviceCombo->setObjectName(QStringLiteral("deviceType"));
    m_deviceCombo->setGeometry(du.Rect(182, 158, 48, 12));
    m_percentText = label(QStringLiteral("100%"), 173, 210, 19, 8);  // sized for its widest text
    m_percentText->setObjectName(QStringLiteral("percent"));
    label(QStringLiteral("ps"), 102, 183, 8, 8);
    label(QStringLiteral("解析第s"), 41, 50, 24, 8);
    m_rangeFirstEdit = new QLineEdit(this);
    m_rangeFirstEdit->setObjectName(QStringLiteral("rangeFirst"));
    m_rangeFirstEdit->setGeometry(du.Rect(66, 48, 49, 14));
    // setText calls made elsewhere in code are not checked by this validator.
    m_rangeFirstEdit->setValidator(digitsOnly);
    label(QStringLiteral("~s"), 117, 51, 8, 8);
    m_rangeLastEdit = new QLineEdit(this);
    m_rangeLastEdit->setObjectName(QStringLiteral("rangeLast"));
    m_rangeLastEdit->setGeometry(du.Rect(126, 48, 49, 14));
    m_rangeLastEdit->setValidator(digitsOnly);
    label(QStringLiteral("个文件"), 178, 51, 22, 8);
    m_packetInfoCheck = check(QStringLiteral("Output Packet Info"), "packetInfo", 105, 132, 77, 10);

    // Enter ends the dialog unless a push button has the focus, as in a
    // classic dialog: no button is a default button.
    for (QPushButton* button : {m_startButton, m_stopButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    connect(m_startButton, &QPushButton::clicked, this, &CTagsifterDlg::OnBnClickedStart);
    connect(m_stopButton, &QPushButton::clicked, this, &CTagsifterDlg::OnBnClickedStop);
    // activated fires only when the user picks an item, not when SelectDataType or SelectDevice
    // set one, so auto-fill does not change whether the resolution box is enabled.
    connect(m_dataTypeCombo, qOverload<int>(&QComboBox::activated), this,
            &CTagsifterDlg::OnCbnSelchangeDataType);
    connect(m_deviceCombo, qOverload<int>(&QComboBox::activated), this,
            &CTagsifterDlg::OnCbnSelchangeDeviceType);
    // The file-name auto-fill follows changes of the input path: a browse
    // result or an edit of the box.
    connect(m_inputFileCtrl, &EditBrowseCtrl::Browsed, this, &CTagsifterDlg::OnInputFileBrowsed);
    // editingFinished fires on Enter or on focus loss even when nothing changed; OnInputPathEdited
    // filters that case out.
    connect(m_inputFileCtrl->lineEdit(), &QLineEdit::editingFinished, this,
            &CTagsifterDlg::OnInputPathEdited);
}

void CTagsifterDlg::SelectDataType(const QString& text) {
    // Needs an exact, case-sensitive match; an unknown text leaves the current choice as it is.
    const int index = m_dataTypeCombo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) m_dataTypeCombo->setCurrentIndex(index);
}

void CTagsifterDlg::SelectDevice(const QString& text) {
    const int index = m_deviceCombo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) m_deviceCombo->setCurrentIndex(index);
}

void CTagsifterDlg::CountSegmentFiles(const QString& path) {
    // An empty or missing path keeps the count of an earlier call.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return;
    }
    // Fills m_segmentFiles from the path in the local file-name encoding.
    tagsift::CountSegmentFiles(ToNarrow(path).toStdString(), m_segmentFiles);
}

void CTagsifterDlg::ApplyCommandLine(const QStringList& arguments) {
    // The arguments come from argv as they were given, so a path with blanks
    // stays one argument.
    if (arguments.size() != 4) {
        // With any other number of arguments the defaults stay and auto-fill stays on.
        return;
    }
    const QString& path = arguments[0];
    const QString& mode = arguments[1];
    const QString& resolution = arguments[2];
    const QString& family = arguments[3];
    // A missing input file discards every argument, not just the path.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return;
    }
    // A relative path is taken from the current folder.
    m_strInputFile = QFileInfo(path).isAbsolute() ? path : QFileInfo(path).absoluteFilePath();
    CountSegmentFiles(m_strInputFile);
    m_rangeFirstEdit->setText(QStringLiteral("0"));
    // The range covers every segment file: 5 files give 0 to 4. The signed cast makes an empty
    // list show -1 instead of a wrapped huge number.
    m_rangeLastEdit->setText(QString::number(static_cast<int64_t>(m_segmentFiles.size()) - 1));
    m_strOutputDir = FolderOf(m_strInputFile);
    m_outputDirCtrl->setText(m_strOutputDir);
    m_inputFileCtrl->setText(m_strInputFile);
    // Marks this path as already used, so finishing an edit of the unchanged box does not refill
    // the controls.
    m_autoFillSource = m_strInputFile;
    // Nothing in this file clears this flag, so AutoFill does nothing for the rest of the dialog's
    // life.
    m_fromCommandLine = true;

    // Any family other than VN48 or VN3820, including an empty one, selects RQ50X0.
    if (family == QLatin1String("VN48")) {
        SelectDevice(QStringLiteral("VN48"));
    } else if (family == QLatin1String("VN3820")) {
        SelectDevice(QStringLiteral("VN3820"));
    } else {
        SelectDevice(QStringLiteral("RQ50X0"));
    }
    // ITTR modes leave the data type at its default; the resolution is taken as given, with no
    // unit cut off, unlike ApplyModeRule.
    if (mode == QLatin1String("T1") || mode == QLatin1String("T2") || mode == QLatin1String("T3")) {
        SelectDataType(mode);
        m_resolutionEdit->setText(resolution);
    }
}

void CTagsifterDlg::OnInputPathEdited() {
    const QString text = m_inputFileCtrl->text();
    // An unchanged path keeps whatever the user set since the last fill.
    if (text == m_autoFillSource) {
        return;  // the path did not change: keep what the user set since
    }
    m_autoFillSource = text;
    AutoFill();
}

void CTagsifterDlg::OnInputFileBrowsed() {
    // Every file picked with the browse button is a new choice.
    m_autoFillSource = m_inputFileCtrl->text();
    AutoFill();
}

void CTagsifterDlg::ApplyModeRule(const QString& mode, const QString& resolutionToken) {
    // Drops a two-character unit: "16ps" becomes "16"; a token of two characters or fewer gives an
    // empty resolution.
    const QString resolution = DropLast(resolutionToken, 2);
    if (mode == QLatin1String("T1") || mode == QLatin1String("T2") || mode == QLatin1String("T3")) {
        SelectDataType(mode);
        m_resolutionEdit->setText(resolution);
    } else if (mode == QLatin1String("ITTR")) {
        // For ITTR the next token is the subtype: "ITTR" and "T" select ITTR_T. Any other token
        // keeps the data type but still clears the resolution.
        const QString joined = mode + resolutionToken;
        if (joined == QLatin1String("ITTRT")) {
            SelectDataType(QStringLiteral("ITTR_T"));
        } else if (joined == QLatin1String("ITTRM")) {
            SelectDataType(QStringLiteral("ITTR_M"));
        }
        m_resolutionEdit->clear();
    }
}

void CTagsifterDlg::AutoFill() {
    if (m_fromCommandLine) {
        return;
    }
    m_strInputFile = m_inputFileCtrl->text();
    if (m_strInputFile.isEmpty()) {
        return;
    }
    // For a missing file CountSegmentFiles keeps the earlier count, so the range below then
    // reflects the previous file.
    CountSegmentFiles(m_strInputFile);
    m_rangeFirstEdit->setText(QStringLiteral("0"));
    m_rangeLastEdit->setText(QString::number(static_cast<int64_t>(m_segmentFiles.size()) - 1));
    m_strOutputDir = FolderOf(m_strInputFile);
    m_outputDirCtrl->setText(m_strOutputDir);

    // Tokens of the stem split at '_' with empty ones dropped. "VN48_a_T2_16ps_b_c_d_e.dat" gives
    // 8 tokens: VN48, then T2 with resolution 16. With 9 or more tokens only the device is set,
    // and the mode is not touched.
    const QStringList t = SplitString(StemOf(m_strInputFile), QLatin1Char('_'));
    if (t.size() >= 8) {
        // Both 8-token branches disable the resolution box, and only VN48 names show the
        // packet-info option.
        if (t[0].startsWith(QLatin1String("VN48"))) {
            SelectDevice(QStringLiteral("VN48"));
            if (t.size() == 8) ApplyModeRule(t[2], t[3]);
            m_packetInfoCheck->show();
            m_resolutionEdit->setEnabled(false);
        } else {
            m_packetInfoCheck->hide();
            if (t.size() == 8) ApplyModeRule(t[2], t[3]);
            m_resolutionEdit->setEnabled(false);
            SelectDevice(QStringLiteral("RQ50X0"));
        }
    } else {
        // Names with fewer than 8 tokens always select VN3820. Only a 7-token name starting with
        // VN3820 sets the mode from t[1] and the resolution from t[2].
        if (t.size() == 7 && t[0].startsWith(QLatin1String("VN3820"))) {
            const QString& mode = t[1];
            if (mode == QLatin1String("T1") || mode == QLatin1String("T2") || mode == QLatin1String("T3")) {
                SelectDataType(mode);
                m_resolutionEdit->setText(DropLast(t[2], 2));
            }
        }
        SelectDevice(QStringLiteral("VN3820"));
        m_packetInfoCheck->hide();
    }
}

bool CTagsifterDlg::ValidateInput() {
    // Copies the controls into members and stops at the first problem with a message; the members
    // keep what was read up to that point.
    m_strInputFile = m_inputFileCtrl->text();
    if (m_strInputFile.isEmpty()) {
        ShowMessage(QStringLiteral("Invalid Input File Path!"));
        return false;
    }
    m_strOutputDir = m_outputDirCtrl->text();
    if (m_strOutputDir.isEmpty()) {
        ShowMessage(QStringLiteral("Invalid Output Directory Path!"));
        return false;
    }
    m_genParsed = m_genParsedCheck->isChecked();
    m_genReport = m_genReportCheck->isChecked();
    m_overflow = m_overflowCheck->isChecked();
    m_packetInfo = m_packetInfoCheck->isChecked();
    if (!m_genParsed && !m_genReport) {
        ShowMessage(QStringLiteral("Please Select \"Gen Parsed File\" or \"Gen Report\"!"));
        return false;
    }
    m_dataType = DataTypeCodeOf(m_dataTypeCombo->currentText());
    const int32_t device = DeviceCodeOf(m_deviceCombo->currentText());
    if (device != kDeviceNone) m_device = device;
    // Reads leniently: "16ps" gives 16, and text with no digits gives 0. The range boxes read the
    // same way.
    m_resolution = ParseLeadingInt(m_resolutionEdit->text());
    m_rangeFirst = ParseLeadingInt(m_rangeFirstEdit->text());
    m_rangeLast = ParseLeadingInt(m_rangeLastEdit->text());
    // Only the T1, T2 and T3 types need a resolution; the ITTR types pass with any value.
    if ((m_dataType == kDataT1 || m_dataType == kDataT2 || m_dataType == kDataT3) && m_resolution <= 0) {
        ShowMessage(QStringLiteral("Resolution Not Specified!"));
        return false;
    }
    return true;
}

void CTagsifterDlg::OnBnClickedStart() {
    if (m_runActive) {
        return;  // the previous worker has not finished yet
    }
    if (!ValidateInput()) {
        return;
    }
    ParseSettings settings;
    settings.inputPath = ToNarrow(m_strInputFile).toStdString();
    settings.outputDir = ToNarrow(m_strOutputDir).toStdString();
    settings.rangeFirst = m_rangeFirst;
    settings.rangeLast = m_rangeLast;
    settings.genParsed = m_genParsed;
    settings.genReport = m_genReport;
    settings.writeOverflow = m_overflow;
    settings.packetInfo = m_packetInfo;
    settings.dataType = m_dataType;
    settings.device = m_device;
    settings.resolution = m_resolution;

    // The callbacks run on the worker thread: each only emits a signal that
    // reaches the dialog queued.
    ParseRunSignals* sig = m_runSignals;
    // The status callback reads the parser's error text on the worker thread, at the moment of the
    // callback.
    TdcFileParser* parser = &m_parser;
    ParseCallbacks callbacks;
    callbacks.onProgress = [sig](int percent) { emit sig->Progress(percent); };
    callbacks.onStatus = [sig, parser](int status) {
        emit sig->Status(status, ToWideString(parser->GetErrorText()));
    };
    callbacks.onFile = [sig](const std::string& path) {
        // Empty paths are dropped, so the input box never gets cleared by the run.
        if (!path.empty()) emit sig->CurrentFile(ToWideString(path));
    };
    callbacks.onFinished = [sig](int status) { emit sig->Finished(status); };

    m_progressCtrl->setRange(0, 100);
    m_progressCtrl->setValue(0);
    // When the start fails nothing changes: no run is marked active and Start stays enabled.
    if (!StartParser(settings, callbacks)) {
        return;
    }
    // Set only after a successful start, so OnParseFinished ignores any finish that does not
    // belong to a run.
    m_runActive = true;
    m_percentText->setText(QStringLiteral("0%"));
    m_startButton->setEnabled(false);
}

void CTagsifterDlg::OnBnClickedStop() {
    // Only asks the run to end; Start comes back with the run's end.
    StopParser();
}

void CTagsifterDlg::OnParseProgress(int percent) {
    // The bar is clamped to 0..100, while the label shows the percent exactly as reported.
    m_progressCtrl->setValue(std::clamp(percent, 0, 100));
    m_percentText->setText(QString::asprintf("%d%%", percent));
}

void CTagsifterDlg::OnParseError(int status, const QString& errorText) {
    // The status-based text is used only when the parser left no error text.
    ShowMessage(errorText.isEmpty() ? FallbackErrorText(status) : errorText);
}

void CTagsifterDlg::OnParseFinished(int status) {
    if (!m_runActive) {
        return;
    }
    // Joins the worker before Start is enabled again, so a new run never overlaps the old thread.
    WaitParser();  // the worker is past its last callback: join it
    m_runActive = false;
    m_startButton->setEnabled(true);
    // Tells listeners how the run ended, with the parser's final status.
    emit RunEnded(status);
}

void CTagsifterDlg::ShowCurrentFile(const QString& path) {
    m_inputFileCtrl->setText(path);
    // The run's own update is no edit of the user: it starts no auto-fill.
    m_autoFillSource = path;
}

void CTagsifterDlg::OnCbnSelchangeDataType() {
    const QString text = m_dataTypeCombo->currentText();
    // Other texts leave the resolution box as it is.
    if (text == QLatin1String("T1") || text == QLatin1String("T2") || text == QLatin1String("T3")) {
        m_resolutionEdit->setEnabled(true);
    } else if (text == QLatin1String("ITTR_T") || text == QLatin1String("ITTR_M")) {
        m_resolutionEdit->setEnabled(false);
    }
}

void CTagsifterDlg::OnCbnSelchangeDeviceType() {
    // The device family affects no other control.
}

void CTagsifterDlg::ShowMessage(const QString& text) {
    // The message box uses the application name as its title and shows no icon.
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok, this);
    box.exec();
}

// A thin wrapper: it answers whether m_parser accepted the settings and started.
bool CTagsifterDlg::StartParser(const ParseSettings& settings, const ParseCallbacks& callbacks) {
    return m_parser.Start(settings, callbacks);
}

void CTagsifterDlg::StopParser() { m_parser.Stop(); }

void CTagsifterDlg::WaitParser() { m_parser.Wait(); }

// Stop only asks the run to end; waiting without it would block until the parse finished by
// itself.
void CTagsifterDlg::StopAndJoin() {
    StopParser();
    WaitParser();
}

// accept, reject and closing the window all pass through here, so a running worker is stopped and
// joined before exec returns.
void CTagsifterDlg::done(int result) {
    if (m_runActive) {
        StopAndJoin();
    }
    QDialog::done(result);
}

void CTagsifterDlg::keyPressEvent(QKeyEvent* event) {
    // Enter or keypad Enter clicks the focused push button, or accepts the dialog when no button
    // has the focus; every other key goes to QDialog.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
                button->click();
            } else {
                accept();
            }
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

}  // namespace tagsift::ui
