// What a spin box shows of its step arrows, read off its picture: in the
// upper and the lower half of its right 16 px (the step buttons), inside
// their borders, any mark at all, and a dark one (a button that steps).
#pragma once

#include <QAbstractSpinBox>
#include <QColor>
#include <QImage>
#include <QPixmap>

namespace plrn::test {

struct SpinArrows {
    bool upShown = false;
    bool downShown = false;
    bool upDark = false;
    bool downDark = false;
};

inline SpinArrows spinArrows(QAbstractSpinBox* box) {
    const QImage image = box->grab().toImage();
    SpinArrows arrows;
    const int w = image.width();
    const int h = image.height();
    for (int y = 2; y < h - 2; ++y) {
        if (y >= h / 2 - 1 && y <= h / 2) continue;  // where the two buttons meet
        const bool up = y < h / 2;
        for (int x = w - 13; x < w - 3; ++x) {
            const int grey = qGray(image.pixel(x, y));
            if (grey < 230) (up ? arrows.upShown : arrows.downShown) = true;
            if (grey < 110) (up ? arrows.upDark : arrows.downDark) = true;
        }
    }
    return arrows;
}

}  // namespace plrn::test
