/*
 * Builds the pieces of the form cards: style sheet strings, the card's vertical layout, heading
 * and indented rows, group-box cells and the save-folder cell of label, path field and folder
 * button. The helpers nest. cardLayout() makes the card's layout, heading() and indentedRow() add
 * rows to it, and cell() puts a boxed layout into a row for its contents. Out parameters hand back
 * the outer row or box to callers that keep them.
 */
#include "app/views/recording/FormCards.h"

#include <QGroupBox>
#include <QIcon>
#include <QSpacerItem>

namespace formkit {

QString paddedInput(const char* border) {
    // %1 takes the border colour, for example rgb(130, 130, 130) for the save path field.
    return QStringLiteral(
               "border-radius:5px;font: 12pt \"微软雅黑\";border:1px solid %1;"
               "background-color: rgb(255, 255, 255);padding-left:5px;padding-right:5px;")
        .arg(QLatin1String(border));
}

QString progressFrame() {
    return QStringLiteral(
        "border-color: rgba(0, 176, 80,255);\n    border-radius: 5px;\n    border-style: solid;\n"
        "    border-width: 1px;");
}

QVBoxLayout* cardLayout(QWidget* card, const char* layoutName, bool plain) {
    // Narrow enough for the tab of the main window at its form size, wide
    // enough for every row of the cards.
    card->setMinimumWidth(kCardMinimumWidth);
    card->setStyleSheet(formkit::card());
    QVBoxLayout* l = new QVBoxLayout(card);
    l->setObjectName(QString::fromLatin1(layoutName));
    // A plain card keeps the layout's default spacing and margins; otherwise top and bottom become
    // 9 px and left and right stay.
    if (!plain) {
        l->setSpacing(6);
        const QMargins m = l->contentsMargins();
        l->setContentsMargins(m.left(), 9, m.right(), 9);
    }
    return l;
}

QLabel* heading(QWidget* card, QVBoxLayout* cardLayout, const char* rowName, const char* labelName) {
    QHBoxLayout* row = layout<QHBoxLayout>(rowName);
    QLabel* label = make<QLabel>(card, labelName);
    label->setFont(yahei(12, true));
    // With no style sheet of its own, the label is styled by the card's sheet, apart from the font
    // set just above.
    label->setStyleSheet(QString());
    row->addWidget(label);
    trailingSpacer(row);
    cardLayout->addLayout(row);
    return label;
}

QHBoxLayout* indentedRow(QVBoxLayout* cardLayout, const char* rowName, QHBoxLayout*& row,
                         const char* innerName, int indent) {
    row = layout<QHBoxLayout>(rowName);
    // The fixed spacer indents the inner layout by `indent` pixels; callers fill the returned
    // inner layout, not the row.
    row->addItem(new QSpacerItem(indent, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    QHBoxLayout* inner = layout<QHBoxLayout>(innerName);
    row->addLayout(inner);
    cardLayout->addLayout(row);
    return inner;
}

QHBoxLayout* cell(QWidget* card, QHBoxLayout* row, const char* boxName, QGroupBox*& box,
                  const char* layoutName) {
    QGroupBox* g = make<QGroupBox>(card, boxName);
    g->setTitle(QString());
    QHBoxLayout* l = new QHBoxLayout(g);
    l->setObjectName(QString::fromLatin1(layoutName));
    cellMargins(l);
    // Every cell gets stretch 1, so the cells of one row share its spare width equally.
    row->addWidget(g, 1);
    box = g;
    return l;
}

namespace {

QPushButton* folderButton(QWidget* parent, const char* name, const char* image, int side,
                          const char* hoverImage) {
    QPushButton* b = make<QPushButton>(parent, name);
    sizes(b, side, side, side, side);
    QIcon icon;
    icon.addFile(QString::fromLatin1(image), QSize(), QIcon::Normal, QIcon::Off);
    b->setIcon(icon);
    b->setStyleSheet(iconButton(hoverImage));
    return b;
}

}  // namespace

SaveFolderWidgets saveFolderCell(QWidget* box, QHBoxLayout* cellLayout) {
    SaveFolderWidgets w;
    w.label = item<QLabel>(box, "label_19");
    fixedWidth(w.label, 100);
    w.path = item<QLineEdit>(box, "lineEditSavePath");
    w.path->setMinimumHeight(30);
    w.path->setAlignment(Qt::AlignCenter);
    w.path->setStyleSheet(paddedInput("rgb(130, 130, 130)"));
    w.choose = folderButton(box, "pushButtonSave", ":/image/openpath.png", 30, ":/image/openpathhot.png");
    w.choose->setCursor(QCursor(Qt::PointingHandCursor));
    w.choose->setIconSize(QSize(31, 31));
    cellLayout->addWidget(w.label);
    cellLayout->addWidget(w.path);
    cellLayout->addWidget(w.choose);
    return w;
}

void cellMargins(QLayout* cellLayout) {
    const QMargins m = cellLayout->contentsMargins();
    // Only the vertical margins shrink to 2 px; left and right stay as they were.
    cellLayout->setContentsMargins(m.left(), 2, m.right(), 2);
}

QPushButton* openFolderButton(QWidget* box) {
    QPushButton* b = folderButton(box, "pushButton", ":/image/openfloder.png", 34, nullptr);
    b->setIconSize(QSize(34, 34));
    return b;
}

void trailingSpacer(QBoxLayout* l, int width) {
    // The expanding spacer pushes the row's earlier items to the left.
    l->addItem(new QSpacerItem(width, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

}  // namespace formkit
