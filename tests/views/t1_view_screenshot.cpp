// Test tool: renders the T1 histogram view with a fixed set of histograms
// (eight channels of a VN48 at 16 ps, peaks decaying over a flat
// background) and a status record, and saves the window as a PNG.
//   t1_view_screenshot <picture.png> [<width> <height>]
#include <QApplication>
#include <QPixmap>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <random>

#include "T1ShowCurve.h"
#include "UiFonts.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <picture.png> [<width> <height>]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    plrn::ui::InstallFontSubstitutions();

    DevInfo device;
    device.devType = 8;  // VN48(8x)
    device.boardCount = 1;
    device.channelCount = 8;
    device.presentBoards = 1;
    T1ShowCurve view(device);
    const int width = argc == 4 ? std::atoi(argv[2]) : 1000;
    const int height = argc == 4 ? std::atoi(argv[3]) : 750;
    view.resize(width, height);
    view.show();

    const int bins = 4096;
    view.setBinResolution(16);
    view.setXUnitMode(2);
    TaskParamInfo record;
    record.binSize = bins;
    view.prepareStart(record);

    T1StatusInfo status;
    status.peakBin = 600;
    status.xMax = bins - 1;
    status.roundCount = 37;
    std::mt19937 rng(1234);
    quint64 highest = 0;
    QVector<QVector<double>> histograms;
    for (int ch = 0; ch < 8; ++ch) {
        QVector<double> v(bins);
        const double start = 600 + 180 * ch;
        for (int i = 0; i < bins; ++i) {
            const double mean = 40 + (i >= start ? 9000.0 / (1 + ch) * std::exp(-(i - start) / 220.0) : 0.0);
            v[i] = std::poisson_distribution<int>(mean)(rng);
            highest = std::max<quint64>(highest, static_cast<quint64>(v[i]));
        }
        histograms.append(v);
    }
    status.peakCount = highest;
    status.xMax = bins + bins / 5;
    view.onT1StatusSlot(QVariant::fromValue(status));
    for (int ch = 0; ch < 8; ++ch) {
        view.onDrawPictureSlot(QVariant::fromValue(histograms[ch]), ch, ch, highest);
    }
    // Let the limited redraws and the layout settle.
    for (int i = 0; i < 10; ++i) {
        app.processEvents();
        QThread::msleep(20);
    }
    if (!view.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
