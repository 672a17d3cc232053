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

QString card() { return QStringLiteral("border-radius:8px;\nbackground-color: rgba(255, 255, 255, 200);"); }

QString field(int pointSize) {
    QString style = QStringLiteral("border-radius:5px;");
    if (pointSize > 0) style += QStringLiteral("font: %1pt \"微软雅黑\";").arg(pointSize);
    style += QStringLiteral("border:1px solid rgb(130, 130, 130);background-color: rgb(255, 255, 255);");
    return style;
}

QString iconButton(const char* hoverImage) {
    QString style = QStringLiteral(
        "QPushButton{font: 10pt \"微软雅黑\";color:#2f3640;border-color:#2f3640;border-radius:15px;"
        "border-style:solid;border-width:0px;padding:5px;}");
    if (hoverImage)
        style +=
            QStringLiteral("QPushButton:hover{background-image:url(%1);}").arg(QLatin1String(hoverImage));
    return style;
}

}  // namespace formkit
