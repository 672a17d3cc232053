// An edit box with a browse button at its right end. The button opens a file
// or folder chooser; a chosen path replaces the text and is announced by
// Browsed(). The chooser can be replaced (tests drive it without a modal
// file dialog).
#pragma once

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <functional>

namespace tagsift::ui {

class EditBrowseCtrl : public QWidget {
    Q_OBJECT
public:
    enum class Mode { File, Folder };

    // Receives the current text, answers the chosen path or an empty string
    // when the user cancelled.
    using Chooser = std::function<QString(const QString& current)>;

    explicit EditBrowseCtrl(Mode mode, QWidget* parent = nullptr);

    QString text() const { return m_edit->text(); }
    void setText(const QString& text) { m_edit->setText(text); }
    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* browseButton() const { return m_button; }
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }

signals:
    // A path was chosen with the browse button and is now the text.
    void Browsed(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnBrowse();
    QString DefaultChooser(const QString& current);

    Mode m_mode;
    QLineEdit* m_edit;
    QToolButton* m_button;
    Chooser m_chooser;
};

}  // namespace tagsift::ui
