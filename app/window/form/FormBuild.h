// Small builders shared by the form's setup files.
#pragma once

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QIcon>
#include <QLabel>
#include <QWidget>

#include "app/views/widgets/FormKit.h"
#include "app/window/form/FormStyles.h"

namespace formbuild {

using formkit::kMax;  // QWIDGETSIZE_MAX
using formkit::layout;
using formkit::make;
using formkit::sizes;

inline void fixed(QWidget* w, int width, int height) { sizes(w, width, height, width, height); }

inline void policy(QWidget* w, QSizePolicy::Policy h, QSizePolicy::Policy v) {
    QSizePolicy p(h, v);
    p.setHeightForWidth(w->sizePolicy().hasHeightForWidth());
    w->setSizePolicy(p);
}

inline void expanding(QWidget* w) { policy(w, QSizePolicy::Expanding, QSizePolicy::Expanding); }

// A user-visible text of the form.
inline QString tr(const char* text) { return QCoreApplication::translate("MainPageWnd", text); }

// A label or input of the left panel: Expanding both ways unless a row says otherwise.
template <class W>
W* item(QWidget* parent, const char* name) {
    W* w = make<W>(parent, name);
    expanding(w);
    return w;
}

inline QLabel* label(QWidget* parent, const char* name, int pointSize, int minW = 0, int minH = 0,
                     int maxW = kMax, int maxH = kMax) {
    QLabel* l = item<QLabel>(parent, name);
    sizes(l, minW, minH, maxW, maxH);
    if (pointSize > 0) l->setFont(formstyle::yahei(pointSize));
    return l;
}

// A row of two widgets.
inline QHBoxLayout* row(const char* name, QWidget* first, QWidget* second) {
    QHBoxLayout* l = layout<QHBoxLayout>(name);
    l->addWidget(first);
    l->addWidget(second);
    return l;
}

inline void spin(QDoubleSpinBox* s, int decimals, double minimum, double maximum, double step, double value) {
    s->setDecimals(decimals);
    s->setMinimum(minimum);
    s->setMaximum(maximum);
    s->setSingleStep(step);
    s->setValue(value);
}

// A group card of the left panel: size policy, minimum width and the panel style.
inline void card(QWidget* w, QSizePolicy::Policy h, QSizePolicy::Policy v, int minH) {
    policy(w, h, v);
    sizes(w, 270, minH, kMax, kMax);
    w->setStyleSheet(formstyle::panel());
}

inline void margins(QLayout* l, int left, int top, int right, int bottom) {
    l->setContentsMargins(left, top, right, bottom);
}

inline QIcon icon(const char* path) {
    QIcon i;
    i.addFile(QString::fromLatin1(path), QSize(), QIcon::Normal, QIcon::Off);
    return i;
}

}  // namespace formbuild
