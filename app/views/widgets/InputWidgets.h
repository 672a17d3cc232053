// Input widgets that leave the mouse wheel to the panel around them: a turn
// of the wheel over a field scrolls the enclosing scroll area instead of
// silently changing a device setting. Keyboard and mouse editing are the
// base classes' own.
#pragma once

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSlider>

class MyComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit MyComboBox(QWidget* parent = nullptr);

signals:
    // A left-button press on the box, before the pop-up opens.
    void clicked(bool);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

class MySpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit MySpinBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

class SpinBoxOver : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit SpinBoxOver(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

class MySlider : public QSlider {
    Q_OBJECT
public:
    explicit MySlider(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
