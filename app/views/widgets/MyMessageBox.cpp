/*
 * Builds a fixed 240×160 frameless dialog placed by hand from its width, with the icon image, text
 * colour, button positions and button stylesheet picked by `kind` in the constructor. Confirm
 * calls accept() and cancel calls reject(), so exec() answers QDialog::Accepted or
 * QDialog::Rejected. Both buttons are always created and styled; the one-button kinds only hide
 * cancel.
 */
#include "app/views/widgets/MyMessageBox.h"

#include <QLabel>
#include <QPushButton>

namespace {

// The dark and error styles differ only in the resting text colour; hover and press use the same
// background in both.
const char kDarkButtonStyle[] =
    "QPushButton{color:white; border-radius: 5px; background-color:rgb(43,34,45)}"
    "QPushButton:hover{background-color:blue}QPushButton:pressed{background-color:blue}";
const char kErrorButtonStyle[] =
    "QPushButton{color:blue; border-radius: 5px; background-color:rgb(43,34,45)}"
    "QPushButton:hover{background-color:blue}QPushButton:pressed{background-color:blue}";
const char kLightButtonStyle[] =
    "QPushButton{font: 12pt \"微软雅黑\"; color:#2f3640; background-color:rgba(165, 226, 249, 255);"
    " border:1px solid #2f3640; border-radius:10px; padding:5px;}"
    "QPushButton:hover{color:#FFFFFF; background-color:#718093;}"
    "QPushButton:pressed,QPushButton:checked{color:#FFFFFF;"
    " background-color:qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #273c75, stop:1 #487eb0);}";

}  // namespace

MyMessageBox::MyMessageBox(QWidget* parent, int kind, const QString& text) : QDialog(parent) {
    // Sized first because every geometry below is computed from width(), which is 240 here.
    resize(240, 160);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(QStringLiteral("background-color:rgb(222,222,222)"));

    m_iconLabel = new QLabel(this);
    m_textLabel = new QLabel(this);
    m_confirmButton = new QPushButton(tr("确认"), this);
    m_cancelButton = new QPushButton(tr("取消"), this);
    connect(m_confirmButton, &QPushButton::clicked, this, &MyMessageBox::dealBtnSureClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &MyMessageBox::dealBtnCancelClicked);

    const int w = width();
    // With w = 240 the 40-px icon starts at x = 100, centred on 120; the text row spans the full
    // width.
    m_iconLabel->setGeometry(int(0.5 * w - 20), 10, 40, 40);
    m_textLabel->setAlignment(Qt::AlignCenter);
    m_textLabel->setGeometry(0, 70, w, 20);
    m_textLabel->setText(text);

    if (kind == 0) {
        m_iconLabel->setStyleSheet(QStringLiteral("image:url(:/image/warning.png)"));
        m_textLabel->setStyleSheet(QStringLiteral("color:white"));
        // Two 80-px buttons: confirm at 0.2·240−15 = 33 (to 113), cancel at 0.6·240 = 144 (to
        // 224).
        m_confirmButton->setGeometry(int(0.2 * w - 15), 110, 80, 30);
        m_cancelButton->setGeometry(int(0.6 * w), 110, 80, 30);
        m_confirmButton->setStyleSheet(QLatin1String(kDarkButtonStyle));
        m_cancelButton->setStyleSheet(QLatin1String(kDarkButtonStyle));
    } else if (kind == 1) {
        m_iconLabel->setStyleSheet(QStringLiteral("image:url(:/image/info.png)"));
        m_textLabel->setStyleSheet(QStringLiteral("font: 12pt 微软雅黑;color:black"));
        // One button centred: 0.5·240−40 = 80, spanning 80 to 160.
        m_confirmButton->setGeometry(int(0.5 * w - 40), 110, 80, 30);
        m_cancelButton->hide();
        // UTF-8 because the light style contains a non-ASCII font name; the ASCII-only styles can
        // go through QLatin1String.
        m_confirmButton->setStyleSheet(QString::fromUtf8(kLightButtonStyle));
        m_cancelButton->setStyleSheet(QString::fromUtf8(kLightButtonStyle));
    } else {
        m_iconLabel->setStyleSheet(QStringLiteral("image:url(:/image/error.png)"));
        m_textLabel->setStyleSheet(QStringLiteral("color:white"));
        m_confirmButton->setGeometry(int(0.5 * w - 40), 110, 80, 30);
        m_cancelButton->hide();
        m_confirmButton->setStyleSheet(QLatin1String(kErrorButtonStyle));
        m_cancelButton->setStyleSheet(QLatin1String(kErrorButtonStyle));
    }
}

void MyMessageBox::dealBtnSureClicked() { accept(); }

void MyMessageBox::dealBtnCancelClicked() { reject(); }
