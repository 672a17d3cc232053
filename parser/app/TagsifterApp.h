// The Tagsift application object: start-up settings, font substitutes and
// the one modal dialog whose end ends the program.
#pragma once

#include <QStringList>

#include "UiFonts.h"

namespace tagsift::ui {

// Maps the Windows UI font families that the programs name to fonts that a
// Linux desktop has (Noto CJK for the Chinese families); shared with the
// desktop program.
using plrn::ui::InstallFontSubstitutions;

class CTagsifterApp {
public:
    // arguments: the command line without the program name.
    explicit CTagsifterApp(QStringList arguments) : m_arguments(std::move(arguments)) {}
    // Builds the dialog, runs it modally and returns the program's exit code.
    int InitInstance();

private:
    QStringList m_arguments;
};

}  // namespace tagsift::ui
