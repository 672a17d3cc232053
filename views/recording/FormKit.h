// Builders shared by the acquisition windows' forms (built in code, with the
// object names, sizes and style sheets of the designer forms they stand for):
// named widgets and layouts, the white cards with a heading, and the style
// sheets the two forms have in common.
#pragma once

#include <QBoxLayout>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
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

// A label, check box or input of the forms: "微软雅黑" 12 pt.
template <class W, class Parent>
W* item(Parent* parent, const char* name) {
    W* w = make<W>(parent, name);
    w->setFont(yahei(12));
    return w;
}

// Style sheets.
QString card();                              // the translucent white card of a panel
QString input();                             // line edits, combo boxes, spin boxes, status label
QString paddedInput(const char* border);     // input() with 5 px side padding and that border colour
QString iconButton(const char* hoverImage);  // folder buttons; nullptr: no hover rule
QString progressFrame();

// A white card of a form: minimum width 720, the card style and a vertical
// layout (spacing 6, top and bottom margins 9 unless `plain`).
QVBoxLayout* cardLayout(QWidget* card, const char* layoutName, bool plain = false);
// The card's first row: a bold heading kept left by a spacer.
QLabel* heading(QWidget* card, QVBoxLayout* cardLayout, const char* rowName, const char* labelName);
// A further row of a card: an indenting spacer followed by `inner`, which
// holds the row's cells at equal stretch.
QHBoxLayout* indentedRow(QVBoxLayout* cardLayout, const char* rowName, QHBoxLayout*& row,
                         const char* innerName, int indent = 40);
// An untitled group box cell with a horizontal layout, added to `row`.
QHBoxLayout* cell(QWidget* card, QHBoxLayout* row, const char* boxName, QGroupBox*& box,
                  const char* layoutName);
// A folder button without text: an icon of `side` pixels on a square button
// of that side, with the icon-button style.
QPushButton* folderButton(QWidget* parent, const char* name, const char* image, int side,
                          const char* hoverImage);
// An expanding horizontal spacer at the end of a layout.
void trailingSpacer(QBoxLayout* l, int width = 40);

}  // namespace formkit
