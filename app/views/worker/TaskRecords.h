// The records of a measurement: TaskParamInfo describes one measurement for
// one instrument of the device list (filled by a window just before a start,
// copied by the worker); T1StatusInfo is the state of a running T1 task that
// the worker hands to the T1 view inside a QVariant.
#pragma once

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVector>
#include <cstdint>
#include <map>
#include <vector>

#include "app/core/TaskTypes.h"

// Split size that means "never split": the library's file-size limit when a
// record asks for no split.
inline constexpr int kNoSplitMiB = 819200;

struct TaskParamInfo {
    int32_t disabled = 0;
    int32_t devIndex = 0;
    int32_t subIndex = 0;  // board
    float statTimeSec = 1.0f;
    int32_t taskType = task::IttrTime;
    int32_t endMode = 0;
    int32_t fileFormat = 1;  // 1 binary, 2 text
    int32_t fileModeFlag = 1;
    int32_t splitUnit = 1;  // 1 by size, 2 by time
    int32_t splitTimeMs = 1000;
    int32_t manualName = 0;
    int32_t channelCount = 0;
    uint64_t endValue = 0;
    uint16_t channelMask = 0;  // set by every builder
    int32_t ittrIntervalUs = 1000;
    QString savePath;
    bool splitOn = false;
    int32_t splitSizeMB = 100;
    int32_t t3Resolution = 2;
    int32_t reserved1 = 1;
    int32_t reserved2 = 0;
    int32_t reserved3 = 0;
    QString fileName;
    std::vector<int> subList;
    int32_t devType = 0;  // set by the T1 builder
    QString snPnText;
    QString devName;
    int32_t t1Display[5] = {0, 0, 65536, 0, 50000};
    int32_t binSize = 65535;
    float t1Interval = 0.1f;
    QString xLabel = QStringLiteral("Time(ns)");
    bool viewFlag = false;
    bool saveOn = true;
    QString yScale = QStringLiteral("Lin");
    std::map<int, std::vector<int>> strategies;
    int64_t coWindow = 1000;
    bool saveData = false;
    bool reservedFlag1 = false;
    bool reservedFlag2 = false;
    int32_t recordThenProcess = 0;
    char sourceFile[260] = {};
};

// The hand-over form from a builder to the worker: device position -> record.
using TaskParamMap = QMap<int, TaskParamInfo>;

struct T1StatusInfo {
    int32_t peakBin = 0;
    int32_t xMax = 0;  // upper end of the x axis in bins
    uint64_t peakCount = 0;
    int32_t roundCount = 0;  // acquisitions completed
    QString fileName;
};
Q_DECLARE_METATYPE(T1StatusInfo)

// Meta-type ids of the records that travel through queued connections,
// registered at first use ("T1StatusInfo", "QVector<double>").
int t1StatusInfoTypeId();
int doubleVectorTypeId();

// The status inside a variant: taken out when the variant holds one,
// otherwise converted when possible, otherwise a default record.
T1StatusInfo t1StatusFromVariant(const QVariant& variant);
// The histogram inside a variant; empty when it holds none.
QVector<double> doubleVectorFromVariant(const QVariant& variant);
