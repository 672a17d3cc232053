// The fixed picture of the T1 view: eight channels of a VN48 at 16 ps, each
// a peak decaying over a flat background (channel c peaks at bin
// 600 + 180 c, 9000 / (1 + c) counts over 40), with a status record. The
// screenshot tool saves it for a person to look at; a test checks its pixels.
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <random>

#include "app/views/t1/T1ShowCurve.h"

namespace t1picture {

inline constexpr int kBins = 4096;
inline constexpr int kChannels = 8;

inline DevInfo device() {
    DevInfo device;
    device.devType = 8;  // VN48(8x)
    device.boardCount = 1;
    device.channelCount = kChannels;
    device.presentBoards = 1;
    return device;
}

// Draws the histograms in the view (sized and shown by the caller) and lets
// the limited redraws and the layout settle.
inline void draw(T1ShowCurve& view) {
    view.setBinResolution(16);
    view.setXUnitMode(2);
    TaskParamInfo record;
    record.binSize = kBins;
    view.prepareStart(record);

    T1StatusInfo status;
    status.peakBin = 600;
    status.roundCount = 37;
    std::mt19937 rng(1234);
    quint64 highest = 0;
    QVector<QVector<double>> histograms;
    for (int ch = 0; ch < kChannels; ++ch) {
        QVector<double> v(kBins);
        const double start = 600 + 180 * ch;
        for (int i = 0; i < kBins; ++i) {
            const double mean = 40 + (i >= start ? 9000.0 / (1 + ch) * std::exp(-(i - start) / 220.0) : 0.0);
            v[i] = std::poisson_distribution<int>(mean)(rng);
            highest = std::max<quint64>(highest, static_cast<quint64>(v[i]));
        }
        histograms.append(v);
    }
    status.peakCount = highest;
    status.xMax = kBins + kBins / 5;
    view.onT1StatusSlot(QVariant::fromValue(status));
    for (int ch = 0; ch < kChannels; ++ch) {
        view.onDrawPictureSlot(QVariant::fromValue(histograms[ch]), ch, ch, highest);
    }
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
}

}  // namespace t1picture
