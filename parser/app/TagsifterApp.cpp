#include "TagsifterApp.h"

#include <QCoreApplication>

#include "TagsifterDlg.h"

namespace tagsift::ui {

int CTagsifterApp::InitInstance() {
    // The program keeps no settings; this only names where it would.
    QCoreApplication::setOrganizationName(QStringLiteral("应用程序向导生成的本地应用程序"));
    InstallFontSubstitutions();
    CTagsifterDlg dialog(m_arguments);
    dialog.exec();
    return 0;
}

}  // namespace tagsift::ui
