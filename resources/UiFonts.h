// Font families named by the programs' forms that a Linux desktop lacks,
// mapped to the Noto CJK faces (which carry the Chinese texts).
#pragma once

namespace plrn::ui {

// Installs the substitutions; call once after the QApplication exists.
void InstallFontSubstitutions();

}  // namespace plrn::ui
