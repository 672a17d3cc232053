// A small frameless message dialog: an icon, one line of text and one or two
// buttons. Kind 0 is a warning (confirm and cancel), 1 an information (one
// light confirm button), any other value an error (one confirm button).
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class MyMessageBox : public QDialog {
    Q_OBJECT
public:
    MyMessageBox(QWidget* parent, int kind, const QString& text);

    QLabel* iconLabel() const { return m_iconLabel; }
    QLabel* textLabel() const { return m_textLabel; }
    QPushButton* confirmButton() const { return m_confirmButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

public slots:
    void dealBtnSureClicked();
    void dealBtnCancelClicked();

private:
    QLabel* m_iconLabel;
    QLabel* m_textLabel;
    QPushButton* m_confirmButton;
    QPushButton* m_cancelButton;
};
