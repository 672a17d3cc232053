/*
 * Implements the font and the style sheets that the code-built forms share. yahei returns a font
 * of the given size and weight. field, spinField and iconButton return Qt style sheet text that
 * the forms apply to their widgets. spinField is built on field, so a change to field's border or
 * font changes every spin box as well.
 */
#include "app/views/widgets/FormKit.h"

namespace formkit {

QFont yahei(int pointSize, bool bold) {
    QFont font;
    font.setFamily(QStringLiteral("微软雅黑"));
    font.setPointSize(pointSize);
    font.setBold(bold);
    font.setItalic(false);
    return font;
}

// Semi-transparent white with corners rounded by 8 px.
QString card() { return QStringLiteral("border-radius:8px;\nbackground-color: rgba(255, 255, 255, 200);"); }

QString field(int pointSize) {
    QString style = QStringLiteral("border-radius:5px;");
    // A point size of 0 or below leaves the font rule out. For example, field(12) adds a 12 pt
    // font rule and field(0) adds none, so the widget keeps its own font.
    if (pointSize > 0) style += QStringLiteral("font: %1pt \"微软雅黑\";").arg(pointSize);
    style += QStringLiteral("border:1px solid rgb(130, 130, 130);background-color: rgb(255, 255, 255);");
    return style;
}

QString spinField(int pointSize) {
    // A border of the field drops the style's own step buttons: they are
    // drawn here, one above the other at the right, each with its arrow
    // (grey while it cannot step).
    const QString buttons = QStringLiteral(
        "subcontrol-origin:border;width:16px;border:none;border-left:1px solid rgb(200, 200, 200);");
    // padding-right:16px keeps the text clear of the 16 px wide step buttons drawn at the right
    // edge.
    return QStringLiteral("QAbstractSpinBox{") + field(pointSize) + QStringLiteral("padding-right:16px;}") +
           QStringLiteral("QAbstractSpinBox::up-button{") + buttons +
           QStringLiteral("subcontrol-position:top right;border-top-right-radius:5px;}") +
           QStringLiteral("QAbstractSpinBox::down-button{") + buttons +
           QStringLiteral("subcontrol-position:bottom right;border-bottom-right-radius:5px;}") +
           QStringLiteral(
               "QAbstractSpinBox::up-button:hover,QAbstractSpinBox::down-button:hover{"
               "background-color:rgb(229, 241, 251);}"
               "QAbstractSpinBox::up-arrow{image:url(:/image/spinup.png);width:8px;height:8px;}"
               "QAbstractSpinBox::down-arrow{image:url(:/image/spindown.png);width:8px;height:8px;}"
               "QAbstractSpinBox::up-arrow:disabled,QAbstractSpinBox::up-arrow:off{"
               "image:url(:/image/spinup_off.png);}"
               "QAbstractSpinBox::down-arrow:disabled,QAbstractSpinBox::down-arrow:off{"
               "image:url(:/image/spindown_off.png);}");
}

QString iconButton(const char* hoverImage) {
    QString style = QStringLiteral(
        "QPushButton{font: 10pt \"微软雅黑\";color:#2f3640;border-color:#2f3640;border-radius:15px;"
        "border-style:solid;border-width:0px;padding:5px;}");
    // With nullptr only the base rule is returned; otherwise the hover rule puts the given path in
    // place of %1.
    if (hoverImage)
        style +=
            QStringLiteral("QPushButton:hover{background-image:url(%1);}").arg(QLatin1String(hoverImage));
    return style;
}

}  // namespace formkit
