// The cards of the measurement windows' forms: a white card with a bold
// heading, indented rows of untitled group-box cells, folder buttons, and
// the style sheets those forms share beyond FormKit's.
#pragma once

#include <QBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "app/views/widgets/FormKit.h"

namespace formkit {

QString paddedInput(const char* border);  // field(12) with 5 px side padding and that border colour
QString progressFrame();                  // the green frame of the progress bars

// Minimum width of a card of the TTTR and ITTR windows.
inline constexpr int kCardMinimumWidth = 690;

// A white card of a form: minimum width kCardMinimumWidth, the card style
// and a vertical layout (spacing 6, top and bottom margins 9 unless `plain`).

QVBoxLayout* cardLayout(QWidget* card, const char* layoutName, bool plain = false);
// The card's first row: a bold heading kept left by a spacer.
QLabel* heading(QWidget* card, QVBoxLayout* cardLayout, const char* rowName, const char* labelName);
// A further row of a card: an indenting spacer followed by `inner`, which
// holds the row's cells at equal stretch.
QHBoxLayout* indentedRow(QVBoxLayout* cardLayout, const char* rowName, QHBoxLayout*& row,
                         const char* innerName, int indent = 40);
// An untitled group box cell with a horizontal layout, added to `row`; its
// height follows its inputs (30 px) with 2 px above and below.
QHBoxLayout* cell(QWidget* card, QHBoxLayout* row, const char* boxName, QGroupBox*& box,
                  const char* layoutName);
// The save-folder cell's widgets, added to the cell's layout: "label_19"
// (100 px wide), "lineEditSavePath" and the choose-folder button
// "pushButtonSave".
struct SaveFolderWidgets {
    QLabel* label;
    QLineEdit* path;
    QPushButton* choose;
};
SaveFolderWidgets saveFolderCell(QWidget* box, QHBoxLayout* cellLayout);
// The open-folder button "pushButton" (an icon, no text).
QPushButton* openFolderButton(QWidget* box);
// The thin top and bottom margins of a cell's layout.
void cellMargins(QLayout* cellLayout);
// An expanding horizontal spacer at the end of a layout.
void trailingSpacer(QBoxLayout* l, int width = 40);

}  // namespace formkit
