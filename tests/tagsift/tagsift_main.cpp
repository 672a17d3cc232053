// Test entry: the dialog tests need one QApplication for the whole run.
#include <gtest/gtest.h>

#include <QApplication>

#include "TagsifterApp.h"

// The offscreen platform plugin of Qt 5 never frees its screen and cursor
// objects; leak checking in sanitizer builds ignores exactly those. Qt is
// built without frame pointers, so the allocation stacks are taken with the
// slow unwinder to reach the frame that the suppressions name.
#define TAGSIFT_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

TAGSIFT_SANITIZER_HOOK const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

TAGSIFT_SANITIZER_HOOK const char* __lsan_default_suppressions() {
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
           "leak:libqoffscreen.so\n";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    tagsift::ui::InstallFontSubstitutions();
    return RUN_ALL_TESTS();
}
