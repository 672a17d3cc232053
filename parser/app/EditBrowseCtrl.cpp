/*
 * Implements the edit-and-browse widget: a click on the button runs the installed chooser or,
 * without one, a file or folder dialog, and a non-empty answer replaces the text and is sent out
 * with Browsed.
 */
#include "EditBrowseCtrl.h"

#include <QFileDialog>
#include <QFileInfo>

namespace tagsift::ui {

EditBrowseCtrl::EditBrowseCtrl(Mode mode, QWidget* parent)
    : QWidget(parent), m_mode(mode), m_edit(new QLineEdit(this)), m_button(new QToolButton(this)) {
    m_button->setText(QStringLiteral("..."));
    // The button never takes focus, and the widget hands its own focus to the edit, so keyboard
    // focus always lands in the edit box.
    m_button->setFocusPolicy(Qt::NoFocus);
    setFocusProxy(m_edit);
    connect(m_button, &QToolButton::clicked, this, &EditBrowseCtrl::OnBrowse);
}

void EditBrowseCtrl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int h = height();
    // The button is a third wider than it is tall: a height of 21 px gives a 28 px button, and the
    // edit gets the rest of the width.
    const int buttonWidth = h + h / 3;
    m_edit->setGeometry(0, 0, width() - buttonWidth, h);
    m_button->setGeometry(width() - buttonWidth, 0, buttonWidth, h);
}

void EditBrowseCtrl::OnBrowse() {
    const QString chosen = m_chooser ? m_chooser(text()) : DefaultChooser(text());
    // An empty answer means the choice was cancelled: the text stays as it was and no signal is
    // sent.
    if (chosen.isEmpty()) {
        return;
    }
    m_edit->setText(chosen);
    emit Browsed(chosen);
}

QString EditBrowseCtrl::DefaultChooser(const QString& current) {
    const QFileInfo info(current);
    if (m_mode == Mode::Folder) {
        return QFileDialog::getExistingDirectory(this, QString(), current);
    }
    // In file mode the dialog opens in the folder of the current text. In folder mode the current
    // text is used as given.
    const QString start = current.isEmpty() ? QString() : info.absolutePath();
    return QFileDialog::getOpenFileName(this, QString(), start);
}

}  // namespace tagsift::ui
