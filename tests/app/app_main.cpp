// Test entry of the program's tests: one QApplication for the whole run, on
// the offscreen platform unless another is asked for, with the program's
// font substitutes and images, and an application folder of its own (the
// settings files the window writes stay out of the build tree) and a home
// folder of its own (the windows' default data folder stays out of the
// user's home).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "PelorinResources.h"
#include "UiFonts.h"
#include "app/core/AppServices.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    plrn::ui::InstallFontSubstitutions();
    initPelorinResources();
    QTemporaryDir appFolder;
    if (qEnvironmentVariableIsEmpty(kAppFolderVariable) && appFolder.isValid())
        qputenv(kAppFolderVariable, QFile::encodeName(appFolder.path()));
    QTemporaryDir home;
    if (home.isValid()) qputenv("HOME", QFile::encodeName(home.path()));
    return RUN_ALL_TESTS();
}
