#include "UiFonts.h"

#include <QFont>
#include <QStringList>

namespace plrn::ui {

void InstallFontSubstitutions() {
    const QStringList sans{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK")};
    const QStringList song{QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Serif CJK"),
                           QStringLiteral("Noto Sans CJK SC")};
    QFont::insertSubstitutions(QStringLiteral("微软雅黑"), sans);
    QFont::insertSubstitutions(QStringLiteral("Microsoft Yahei"), sans);
    QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei"), sans);
    QFont::insertSubstitutions(QStringLiteral("新宋体"), song);
    QFont::insertSubstitutions(QStringLiteral("NSimSun"), song);
    // The dialog font of the classic dialog templates: a plain sans face,
    // with Noto CJK for the Chinese labels.
    const QStringList dialog{QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC")};
    QFont::insertSubstitutions(QStringLiteral("MS Shell Dlg"), dialog);
    QFont::insertSubstitutions(QStringLiteral("MS Shell Dlg 2"), dialog);
}

}  // namespace plrn::ui
