#include "app/views/widgets/InputWidgets.h"

#include <QMouseEvent>
#include <QWheelEvent>

// Each wheel handler accepts the event and then runs the plain QWidget
// handler, which marks it ignored: the widget's own stepping never runs and
// Qt hands the event to the parent, so an enclosing scroll area scrolls.

MyComboBox::MyComboBox(QWidget* parent) : QComboBox(parent) {}

void MyComboBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked(true);
    QComboBox::mousePressEvent(event);
}

void MyComboBox::wheelEvent(QWheelEvent* event) {
    event->accept();
    QWidget::wheelEvent(event);
}

MySpinBox::MySpinBox(QWidget* parent) : QDoubleSpinBox(parent) {}

void MySpinBox::wheelEvent(QWheelEvent* event) {
    event->accept();
    QWidget::wheelEvent(event);
}

SpinBoxOver::SpinBoxOver(QWidget* parent) : QDoubleSpinBox(parent) {}

void SpinBoxOver::wheelEvent(QWheelEvent* event) {
    event->accept();
    QWidget::wheelEvent(event);
}

MySlider::MySlider(QWidget* parent) : QSlider(parent) {}

void MySlider::wheelEvent(QWheelEvent* event) {
    event->accept();
    QWidget::wheelEvent(event);
}
