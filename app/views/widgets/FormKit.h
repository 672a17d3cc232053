// Builders and style sheets shared by the forms that are built in code (the
// main window's and the measurement windows'): named widgets and layouts,
// size limits, the "微软雅黑" font, and the looks the forms have in common.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

namespace formkit {

inline constexpr int kMax = 16777215;  // QWIDGETSIZE_MAX

template <class W, class Parent>
W* make(Parent* parent, const char* name) {
    W* w = new W(parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

template <class L>
L* layout(const char* name) {
    L* l = new L();
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

inline void sizes(QWidget* w, int minW, int minH, int maxW = kMax, int maxH = kMax) {
    w->setMinimumSize(minW, minH);
    w->setMaximumSize(maxW, maxH);
}

inline void fixedWidth(QWidget* w, int width) {
    w->setMinimumWidth(width);
    w->setMaximumWidth(width);
}

// "微软雅黑" (substituted on Linux) at a point size.
QFont yahei(int pointSize, bool bold = false);

// A label, check box or input of the measurement windows: "微软雅黑" 12 pt.
template <class W, class Parent>
W* item(Parent* parent, const char* name) {
    W* w = make<W>(parent, name);
    w->setFont(yahei(12));
    return w;
}

QString card();                              // white rounded cards
QString field(int pointSize);                // inputs; 0: without a font
QString spinField(int pointSize);            // spin boxes: field() with their up and down arrows
QString iconButton(const char* hoverImage);  // folder buttons; nullptr: no hover rule

}  // namespace formkit
