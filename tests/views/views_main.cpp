// Test entry of the view tests: one QApplication for the whole run, on the
// offscreen platform unless another is asked for, with the program's font
// substitutions.
#include <gtest/gtest.h>

#include <QApplication>

#include "UiFonts.h"

// The offscreen platform plugin of Qt 5 never frees its screen and cursor
// objects; leak checking in sanitizer builds ignores exactly those. Qt is
// built without frame pointers, so the allocation stacks are taken with the
// slow unwinder to reach the frame that the suppressions name.
#define VIEWS_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

VIEWS_SANITIZER_HOOK const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

VIEWS_SANITIZER_HOOK const char* __lsan_default_suppressions() {
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
           "leak:libqoffscreen.so\n";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    plrn::ui::InstallFontSubstitutions();
    return RUN_ALL_TESTS();
}
