// Where the toolkit keeps what it writes for the user: Qt's own settings
// ("QtProject.conf", with the file dialogs' last folder, view and side bar,
// written when a dialog closes) go into the user's configuration folder,
// $XDG_CONFIG_HOME or ".config" in $HOME, which Qt makes with its parents
// when missing: a home that does not exist would be made, and without a
// home the file would go to "/.config".
#pragma once

#include <QString>

// Before the application object is made: keeps the user's configuration
// folder (userConfigFolder(), AppServices.h) as Qt finds it, and names it in
// $XDG_CONFIG_HOME when that names one Qt should not take (a relative path,
// or one whose parent is missing). Without one, points $XDG_CONFIG_HOME at
// "toolkit-config" in the program's private place (SettingsPlace.h), made
// with mode 0700, or, with no such place, at the null device, in which
// nothing can be made. What the program starts inherits it. Answers the
// folder; empty without one.
QString settleToolkitConfig();
