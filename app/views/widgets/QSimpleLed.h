// A round lamp drawn by the program: a bevelled grey ring around a coloured
// lamp that is lit (0), dark (1) or blinking (2). The checked state of the
// button is the lamp being lit; clicks never toggle it.
#pragma once

#include <QAbstractButton>

class QTimer;

class QSimpleLed : public QAbstractButton {
    Q_OBJECT
public:
    // colour: row of the colour table (0 black, 1 red, 2 green, 3 blue,
    // 4 yellow, 5 orange).
    QSimpleLed(QWidget* parent, int colour);

    void setStates(int state);
    void turnOff();

    int state() const { return ledState; }
    QTimer* blinkTimerForTest() const { return blinkTimer; }

public slots:
    void onBlinkTimerTimeout();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int ledState = 1;
    int ledColor;
    QTimer* blinkTimer = nullptr;
    int blinkIntervalMs = 200;
};
