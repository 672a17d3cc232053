// The colours of the channel graphs: graph i of a channel plot is drawn in
// colour i (the T1 histograms and the count monitor share them).
#pragma once

#include <QColor>

inline QColor channelColour(int index) {
    static const QColor colours[16] = {{0, 89, 128},  {65, 105, 225}, {55, 55, 0},     {255, 170, 0},
                                       {255, 97, 0},  {64, 0, 64},    {112, 128, 108}, {0, 176, 80},
                                       {255, 0, 0},   {0, 255, 0},    {176, 48, 96},   {0, 0, 255},
                                       {255, 0, 255}, {0, 199, 140},  {30, 144, 255},  {153, 51, 250}};
    return colours[((index % 16) + 16) % 16];
}
