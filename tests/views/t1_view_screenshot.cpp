// Test tool: renders the T1 histogram view with its fixed picture (eight
// channels of a VN48 at 16 ps, peaks decaying over a flat background, see
// t1_fixed_picture.h) and saves the window as a PNG for a person to look at.
//   t1_view_screenshot <picture.png> [<width> <height>]
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "UiFonts.h"
#include "t1_fixed_picture.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <picture.png> [<width> <height>]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    plrn::ui::InstallFontSubstitutions();

    T1ShowCurve view(t1picture::device());
    const int width = argc == 4 ? std::atoi(argv[2]) : 1000;
    const int height = argc == 4 ? std::atoi(argv[3]) : 750;
    view.resize(width, height);
    view.show();
    t1picture::draw(view);
    if (!view.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
