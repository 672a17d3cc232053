/*
 * A checkable button painted as a round lamp that shows its checked state: setStates and turnOff
 * set it, and a lazily made QTimer flips it to blink. paintEvent draws three nested ellipses in a
 * 1000-unit square scaled to the shorter side, with the lamp's gradient picked by the colour row
 * and isChecked(). Swallowing presses keeps clicks from changing it.
 */
#include "app/views/widgets/QSimpleLed.h"

#include <QDebug>
#include <QPainter>
#include <QRadialGradient>
#include <QTimer>

namespace {

struct LampColours {
    QColor lit0, lit1, dark0, dark1;
};

const LampColours kColours[] = {
    {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},                  // black
    {{255, 0, 0}, {191, 0, 0}, {128, 128, 128}, {128, 128, 128}},  // red
    {{0, 255, 0}, {0, 191, 0}, {0, 28, 0}, {0, 128, 0}},           // green
    {{0, 0, 255}, {0, 0, 191}, {0, 0, 28}, {0, 0, 128}},           // blue
    {{255, 255, 0}, {191, 191, 0}, {28, 28, 0}, {128, 128, 0}},    // yellow
    {{255, 165, 0}, {255, 113, 1}, {20, 8, 5}, {99, 39, 24}},      // orange
};

// Any index outside 0..5 paints with row 0, so colour 6 or −1 gives a black lamp.
const LampColours& coloursFor(int index) {
    const int n = int(sizeof(kColours) / sizeof(kColours[0]));
    return kColours[(index >= 0 && index < n) ? index : 0];
}

}  // namespace

QSimpleLed::QSimpleLed(QWidget* parent, int colour) : QAbstractButton(parent), ledColor(colour) {
    setCheckable(true);
    setMinimumSize(64, 64);
}

// State 0 goes through turnOff (stopping a blink, ledState 1), then lights the lamp and sets
// ledState to 0; state 2 starts dark, so the first timeout lights it. An unknown state changes
// nothing but still repaints.
void QSimpleLed::setStates(int state) {
    switch (state) {
        case 0:
            turnOff();
            setChecked(true);
            ledState = 0;
            break;
        case 1:
            turnOff();
            break;
        case 2:
            turnOff();
            // Made once and parented to the widget; later blinks reuse it, and setInterval picks
            // up blinkIntervalMs on each start.
            if (!blinkTimer) {
                blinkTimer = new QTimer(this);
                connect(blinkTimer, &QTimer::timeout, this, &QSimpleLed::onBlinkTimerTimeout);
            }
            blinkTimer->setInterval(blinkIntervalMs);
            blinkTimer->start();
            ledState = 2;
            break;
        default:
            qDebug() << "LED - unknown states!!!";
            break;
    }
    update();
}

void QSimpleLed::turnOff() {
    if (blinkTimer && blinkTimer->isActive()) blinkTimer->stop();
    setChecked(false);
    ledState = 1;
}

// At 200 ms per flip the lamp is lit 200 ms and dark 200 ms, a 400 ms cycle.
void QSimpleLed::onBlinkTimerTimeout() { setChecked(!isChecked()); }

// Empty so QAbstractButton never sees a press and cannot click or toggle the lamp.
void QSimpleLed::mousePressEvent(QMouseEvent*) {}

void QSimpleLed::resizeEvent(QResizeEvent*) { update(); }

void QSimpleLed::paintEvent(QPaintEvent*) {
    const int side = qMin(width(), height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2, height() / 2);
    // With the origin at the centre, ±500 units fill the shorter side: a 64×100 widget gets scale
    // 0.064, so 1000 units are 64 px.
    painter.scale(side / 1000.0, side / 1000.0);

    QRadialGradient outer(QPointF(-500, -500), 1500, QPointF(-500, -500));
    outer.setColorAt(0, QColor(224, 224, 224));
    outer.setColorAt(1, QColor(28, 28, 28));
    painter.setBrush(outer);
    painter.drawEllipse(QRectF(-500, -500, 1000, 1000));

    // Light at bottom-right here, against top-left for the outer disc, with 900 units inside 1000,
    // which leaves a 50-unit bevelled ring.
    QRadialGradient inner(QPointF(500, 500), 1500, QPointF(500, 500));
    inner.setColorAt(0, QColor(224, 224, 224));
    inner.setColorAt(1, QColor(28, 28, 28));
    painter.setBrush(inner);
    painter.drawEllipse(QRectF(-450, -450, 900, 900));

    const LampColours& c = coloursFor(ledColor);
    if (isChecked()) {
        QRadialGradient lamp(QPointF(-500, -500), 1500, QPointF(-500, -500));
        lamp.setColorAt(0, c.lit0);
        lamp.setColorAt(1, c.lit1);
        painter.setBrush(lamp);
    } else {
        QRadialGradient lamp(QPointF(500, 500), 1500, QPointF(500, 500));
        lamp.setColorAt(0, c.dark0);
        lamp.setColorAt(1, c.dark1);
        painter.setBrush(lamp);
    }
    painter.drawEllipse(QRect(-400, -400, 800, 800));
}
