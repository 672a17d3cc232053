/*
 * Builds the style-sheet texts and fonts that the form applies to its widgets, each returned as a
 * new QString or QFont. Several functions forward to formkit builders so that the form and other
 * windows share one look; the rest return fixed Qt style-sheet literals. Each of the four button
 * styles that end in pressedAndDisabled appends the same block, so their pressed, checked and
 * disabled looks are identical. tabs and statusLabel fill a %1 placeholder, and tabsFor picks the
 * width it passes to tabs, giving one style per tab count or per colour.
 */
#include "app/window/form/FormStyles.h"

#include <algorithm>

#include "app/views/widgets/FormKit.h"

namespace formstyle {

namespace {

// The same family name that the literal style texts below spell out inside their font rules.
const QString kFamily = QStringLiteral("微软雅黑");

// The pressed and disabled rules shared by the buttons of the form.
QString pressedAndDisabled() {
    // Appended after each button's own rules. A checked button gets the same gradient as a pressed
    // one, and a disabled button turns grey whatever its normal colour.
    return QStringLiteral(
        "QPushButton:pressed,QPushButton:checked{color:#FFFFFF;"
        "background-color:qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #273c75, stop:1 #487eb0);}"
        "QPushButton:disabled{color:#FFFFFF;background-color:#dcdde1;border-color:#dcdde1;}");
}

}  // namespace

QFont yahei(int pointSize) { return formkit::yahei(pointSize); }

// Unlike yahei, it sets no point size, so a widget given this font keeps Qt's default size and
// changes only its family.
QFont yaheiFamily() {
    QFont font;
    font.setFamily(kFamily);
    return font;
}

QString panel() { return formkit::card(); }

QString field(int pointSize) { return formkit::field(pointSize); }

QString spinField(int pointSize) { return formkit::spinField(pointSize); }

QString pathField() { return QStringLiteral("border-radius:5px;border:1px solid rgb(130, 130, 130);"); }

QString plainBorder() { return QStringLiteral("QPushButton{border:1px;}"); }

QString folderButton(const char* hoverImage) { return formkit::iconButton(hoverImage); }

QString foldArrow() {
    return QStringLiteral(
        "QPushButton{font: 10pt \"微软雅黑\";color:#2f3640;background-image:url(:/image/arrowright.png);}"
        "QPushButton:hover{color:#FFFFFF;background-image:url(:/image/arrowhotright.png);}");
}

QString resolutionList() {
    // Wraps field(12) in a QComboBox{...} block, then adds scroll-bar rules scoped to the combo
    // box's pop-up item view, so only the list's scroll bar is narrowed and recoloured.
    return QStringLiteral("QComboBox{") + field(12) +
           QStringLiteral(
               "}QComboBox QAbstractItemView QScrollBar:vertical{width:10px;background:#d0d2d4;}"
               "QComboBox QAbstractItemView QScrollBar::handle:vertical{border-radius:5px;"
               "background:rgb(160,160,160);}"
               "QComboBox QAbstractItemView QScrollBar::handle:vertical:hover{background:rgb(90, 91, 93);}");
}

QString dashedGroup() {
    return QStringLiteral(
        "QGroupBox {border: 1px dashed black;}QGroupBox::title{subcontrol-origin: margin;}"
        "QGroupBox::title{left: 10px;}");
}

QString progressFrame() {
    return QStringLiteral(
        "border-color: rgba(0, 176, 80,255);border-radius:5px;border-style:solid;border-width:1px;");
}

QString badge() {
    return QStringLiteral(
        "font: 8pt \"微软雅黑\";color:#2f3640;background-color:#f5f6fa;border-color: rgba(0, 0, 0,255);"
        "border-radius:5px;border-style:solid;padding:5px;");
}

QString menuButton() {
    return QStringLiteral(
               "QPushButton{font: 8pt \"微软雅黑\";color:#2f3640;background-color:#f5f6fa;padding:5px;"
               "border-radius:5px;menu-indicator{image:none};}"
               "QPushButton:hover{color:#FFFFFF;background-color:#718093;border-color:#2f3640;}") +
           pressedAndDisabled();
}

QString tabs(int width) {
    // The width fills the tab rule's width through %1. Selected tabs are orange and the others
    // blue; unselected tabs get a 5px top margin, so the selected one stands taller.
    return QStringLiteral(
               "QTabWidget::pane{border:1px solid rgb(1, 124, 217);background:transparent;}"
               "QTabWidget::tab-bar{alignment:left;}"
               "QTabBar::tab{border-top-left-radius:10px;border-top-right-radius:10px;background:rgb(4, 116, "
               "191);color:white;min-width:30px;min-height:10px;border:none;padding:5px;margin-right:5px;"
               "width:%1px;}"
               "QTabBar::tab:selected{border-color:white;background:rgb(238, 159, 0);color:white;}"
               "QTabBar::tab:!selected{margin-top:5px;}")
        .arg(width);
}

QString tabsFor(int count) {
    // A title's width, the padding and margin around it, and the row the
    // tabs have beside the left panel and the right column at the form size.
    constexpr int kTitleWidth = 130;
    constexpr int kFrame = 15;
    constexpr int kRowWidth = 714;
    // For example, 5 tabs give 714 / 5 - 15 = 142 - 15 = 127, below 130, so each title becomes
    // 127px wide. 4 tabs give 178 - 15 = 163, which is capped at 130. A count of zero or less
    // keeps 130, and the guard also keeps the division from running with a zero divisor.
    return tabs(count > 0 ? std::min(kTitleWidth, kRowWidth / count - kFrame) : kTitleWidth);
}

QString confirmButton() {
    return QStringLiteral(
               "QPushButton{font: 10pt \"微软雅黑\";color:#FFFFFFFF;background-color:rgb(4, 116, 191);"
               "border-radius:15px;border-style:solid;padding:5px;}"
               "QPushButton:hover{color:#FFFFFF;background-color:rgb(128, 210, 255);border-color:#2f3640;}") +
           pressedAndDisabled();
}

QString startButton() {
    return QStringLiteral(
               "QPushButton{font: 10pt \"微软雅黑\";color:#FFFFFF;background-color:rgba(0, 176, 80,255);"
               "border-color:#2f3640;border-radius:15px;border-style:solid;padding:5px;}"
               "QPushButton:hover{color:#FFFFFF;background-color:rgba(117, 250, "
               "141,255);border-color:#2f3640;}") +
           pressedAndDisabled();
}

QString stopButton() {
    return QStringLiteral(
               "QPushButton{font: 10pt \"微软雅黑\";color:#FFFFFF;background-color:rgba(255, 0, 0,255);"
               "border-color:#2f3640;border-radius:15px;border-style:solid;padding:5px;}"
               "QPushButton:hover{color:#FFFFFF;background-color:rgba(255, 124, "
               "138,255);border-color:#2f3640;}") +
           pressedAndDisabled();
}

QString zoomButton() {
    return QStringLiteral(
        "QPushButton{background:url(:/image/zoomin.png); background-color:transparent;border: none; }"
        "QPushButton:hover{background:url(:/image/zoominhot.png); background-color:transparent; }"
        "QPushButton:pressed{background:url(:/image/zoominhot.png); background-color:transparent; }");
}

QString statusLabel(const char* colour) {
    // The colour fills both %1 places, so the background and the border always match. Only the
    // colour differs between calls.
    return QStringLiteral(
               "font: 11pt \"微软雅黑\";color: "
               "#FFFFFFFF;border-radius:10px;border-style:solid;border-width:2px;"
               "padding:5px;background-color: %1;border-color: %1;")
        .arg(QLatin1String(colour));
}

}  // namespace formstyle
