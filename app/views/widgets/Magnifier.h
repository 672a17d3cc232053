// A count in large type: a small stay-on-top window with the count's name in
// blue and its value in black. The main window keeps one per count it was
// asked to magnify and feeds it with every refresh of its count display;
// closing the window only hides it.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QString>

// A label whose font follows its width (width / 15 points).
class ResizeLabel : public QLabel {
    Q_OBJECT
public:
    explicit ResizeLabel(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class Magnifier : public QDialog {
    Q_OBJECT
public:
    Magnifier(const QString& title, const QString& channelText, const QString& valueText,
              QWidget* parent = nullptr);

    // Replaces the value; the name stays.
    void setValueText(const QString& valueText);

    ResizeLabel* valueLabel() const { return m_valueLabel; }
    QString channelText() const { return m_channelText; }

private:
    QString richText(const QString& valueText) const;

    ResizeLabel* m_valueLabel;
    QString m_channelText;
};
