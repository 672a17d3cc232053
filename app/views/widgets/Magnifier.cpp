/*
 * Implements the magnifier dialog and its self-scaling label. The dialog shows one ResizeLabel in
 * a grid. Its rich text is rebuilt from the stored channel name on every setValueText.
 */
#include "app/views/widgets/Magnifier.h"

#include <QGridLayout>
#include <QResizeEvent>

namespace {

QFont magnifierFont() {
    QFont font;
    font.setFamily(QStringLiteral("微软雅黑"));
    font.setPointSize(30);
    return font;
}

}  // namespace

ResizeLabel::ResizeLabel(QWidget* parent) : QLabel(parent) { setFont(magnifierFont()); }

void ResizeLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    QFont f = font();
    // The point size is the width in pixels divided by 15: for example, 300 px gives 20 pt. Below
    // 15 px the result is 0, and the current size is kept.
    const int points = event->size().width() / 15;
    if (points > 0) f.setPointSize(points);
    setFont(f);
}

Magnifier::Magnifier(const QString& title, const QString& channelText, const QString& valueText,
                     QWidget* parent)
    : QDialog(parent), m_valueLabel(new ResizeLabel), m_channelText(channelText) {
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
    const QString text = richText(valueText);
    m_valueLabel->setText(text);
    m_valueLabel->setFont(magnifierFont());
    m_valueLabel->setMinimumSize(300, 60);
    m_valueLabel->setAlignment(Qt::AlignLeft);
    setWindowTitle(title);
    auto* grid = new QGridLayout;
    grid->addWidget(m_valueLabel, 0, 0);
    setLayout(grid);
}

void Magnifier::setValueText(const QString& valueText) { m_valueLabel->setText(richText(valueText)); }

QString Magnifier::richText(const QString& valueText) const {
    return tr("<font color = #4C58FF >%1</font>").arg(m_channelText) +
           tr("<font color = #000000 >%1</font>").arg(valueText);
}
