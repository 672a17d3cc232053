// The TTTR (T2, T3) and ITTR (ITTR-T, ITTR-M) recordings: each record
// configures the library's file output and channels and starts the task;
// the worker then reports the progress every 5 ms until the library is idle.
#include <QDateTime>
#include <QDebug>
#include <QThread>
#include <algorithm>

#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/SettingsHelpers.h"
#include "app/core/TaskTypes.h"
#include "app/views/worker/DataArrival.h"
#include "app/views/worker/IttrPeriods.h"
#include "app/views/worker/MyWorkThread.h"

namespace {

// Pause between two progress reads in pollRecording, so the library is queried about 200 times a
// second while a recording runs.
constexpr int kRecordingPollMs = 5;
// ITTR-M (task::IttrMarker) always records with a 1,000,000 µs (one second) interval, whatever
// ittrIntervalUs the record holds.
constexpr int kIttrMarkerIntervalUs = 1000000;
// fileFormat value of a binary file; runIttr gives pollRecording its ITTR-file handling only for
// this format.
constexpr int kBinaryFile = 1;

// Resolution part of a worker-made T2 file name, as the library names its
// own T2 files: the model's T2 unit; 64 ps for a code without a model.
QString t2ResolutionText(unsigned type) {
    const int code = int(type);
    return QString::number(isKnownModel(code) ? modelOf(code).finestPs : 64) + QStringLiteral("ps");
}

// Without a split, the record's unit and size are replaced by unit 1 (by size) and kNoSplitMiB;
// splitTimeMs is passed in both cases, and the library's status is returned for accepted to judge.
int setMaxFileSize(const TaskParamInfo& record) {
    const KvtmApi& api = kvtm();
    if (record.splitOn)
        return api.SetMaxFileSize(record.taskType, record.splitUnit, record.splitSizeMB, record.splitTimeMs);
    return api.SetMaxFileSize(record.taskType, 1, kNoSplitMiB, record.splitTimeMs);
}

}  // namespace

// Records run one after another: each started recording is polled until the library is idle before
// the next record is configured; a disabled record is skipped, and one whose set-up fails is not
// polled.
void MyWorkThread::runTttr() {
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        const TaskParamInfo record = it.value();
        if (record.disabled != 0) continue;
        if (startTttrRecord(record)) pollRecording(record.devIndex);
    }
}

// Each step runs only if the step before it was accepted, so a refused call returns false before
// StartTask and leaves this record unstarted.
bool MyWorkThread::startTttrRecord(const TaskParamInfo& record) {
    const KvtmApi& api = kvtm();
    const int dev = record.devIndex;
    const int type = record.taskType;
    if (!accepted("SetStatisticsTime", api.SetStatisticsTime(type, record.statTimeSec))) return false;
    if (!accepted("SetFileMode", api.SetFileMode(type, record.fileFormat, record.fileModeFlag))) return false;
    if (!accepted("SetFileName",
                  api.SetFileName(dev, type, record.manualName, record.fileName.toLocal8Bit())))
        return false;
    // The status of GetDevType is not checked; model stays 0 when it fills nothing.
    unsigned model = 0;
    api.GetDevType(unsigned(dev), &model);

    const bool t2 = type == task::T2;
    const QString mode = t2 ? QStringLiteral("T2") : QStringLiteral("T3");
    // T2 gets the model's T2 unit with "ps"; T3 uses the record's t3Resolution number as it
    // stands, with no unit.
    const QString resolution = t2 ? t2ResolutionText(model) : QString::number(record.t3Resolution);
    QString path = record.savePath;
    // Split by time: the files go into a subfolder, named by the manual file name or, for example,
    // "<model>_<devName>_T3_2_2024_01_31_09_05_07" for a T3 record with t3Resolution 2.
    if (record.splitUnit == 2) {
        path += QStringLiteral("/");
        if (record.manualName == 1) {
            path += record.fileName;
        } else {
            path += deviceModelName(int(model), false) + QStringLiteral("_") + record.devName +
                    QStringLiteral("_") + mode + QStringLiteral("_") + resolution + QStringLiteral("_") +
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss"));
        }
        qDebug() << "strFullPath:" << path;
    }
    if (!accepted("SetFilePath", api.SetFilePath(unsigned(dev), unsigned(type), path.toLocal8Bit())))
        return false;
    // pollRecording watches this folder for arriving files; it is set only after the library has
    // accepted the path.
    dataFolder = path;
    if (!accepted("SetMaxFileSize", setMaxFileSize(record))) return false;

    // Channels are enabled one of three ways: a one-channel model in T2 uses the record's board
    // and mask, a family with board selectors enables every board of subList with mask 255, and
    // any other model uses board 0 with the record's mask.
    if (isOneChannelModel(int(model)) && t2) {
        if (!accepted("EnableTTTR", api.EnableTTTR(dev, record.subIndex, record.channelMask))) return false;
    } else if (familyOf(int(model)).boardSelectors) {
        // A board that refuses simply records nothing.
        for (int board : record.subList) api.EnableTTTR(dev, board, 255);
    } else {
        if (!accepted("EnableTTTR", api.EnableTTTR(dev, 0, record.channelMask))) return false;
    }
    // With endMode 0 the end value is ignored and (0, 0) is passed.
    const int end = record.endMode != 0 ? api.SetTTTREndMode(unsigned(record.endMode), record.endValue)
                                        : api.SetTTTREndMode(0, 0);
    if (!accepted("SetTTTREndMode", end)) return false;
    return accepted("StartTask", api.StartTask(unsigned(type)));
}

// Unlike runTttr, disabled is not checked here; only a disconnected instrument skips its record,
// after it has been noted as lost.
void MyWorkThread::runIttr() {
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        const TaskParamInfo record = it.value();
        if (!kvtm().DevConnected(unsigned(record.devIndex))) {
            noteInstrumentLost(record.devIndex);
            continue;
        }
        if (startIttrRecord(record)) pollRecording(record.devIndex, record.fileFormat == kBinaryFile);
    }
}

bool MyWorkThread::startIttrRecord(const TaskParamInfo& record) {
    const KvtmApi& api = kvtm();
    const int dev = record.devIndex;
    const int type = record.taskType;
    if (!accepted("SetStatisticsTime", api.SetStatisticsTime(type, record.statTimeSec))) return false;
    if (!accepted("SetFileMode", api.SetFileMode(type, record.fileFormat, record.fileModeFlag))) return false;
    const int interval = type == task::IttrMarker ? kIttrMarkerIntervalUs : record.ittrIntervalUs;
    if (!accepted("SetITTRInterval", api.SetITTRInterval(unsigned(dev), unsigned(record.subIndex), interval)))
        return false;
    if (!accepted("SetFileName",
                  api.SetFileName(dev, type, record.manualName, record.fileName.toLocal8Bit())))
        return false;
    if (!accepted("SetFilePath",
                  api.SetFilePath(unsigned(dev), unsigned(type), record.savePath.toLocal8Bit())))
        return false;
    dataFolder = record.savePath;
    if (!accepted("SetMaxFileSize", setMaxFileSize(record))) return false;
    if (!accepted("EnableITTR", api.EnableITTR(unsigned(dev), unsigned(record.subIndex), record.channelMask)))
        return false;
    // endValue is cut to its low 32 bits before the call, so, for example, 0x100000005 is passed
    // as 5.
    const int end = record.endMode != 0
                        ? api.SetITTREndMode(record.endMode, int(std::uint32_t(record.endValue)))
                        : api.SetITTREndMode(0, 0);
    if (!accepted("SetITTREndMode", end)) return false;
    return accepted("StartTask", api.StartTask(unsigned(type)));
}

// Until IsTaskCompleted returns 0, each pass reads the collect time and the current file name and
// lets DataArrival check that file in dataFolder; the time it returns is reported with them.
void MyWorkThread::pollRecording(int devIndex, bool ittrFile) {
    const KvtmApi& api = kvtm();
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    DataArrival arrival([t0] { return int(QDateTime::currentMSecsSinceEpoch() - t0); });
    while (api.IsTaskCompleted() != 0) {
        std::uint64_t collectMs = 0;
        api.GetCollectTimes(devIndex, &collectMs);
        char* name = api.GetFileName(devIndex);
        const QString fileName = name ? QString::fromLocal8Bit(name) : QString();
        const int elapsedMs = arrival.pollFile(dataFolder, fileName);
        emit WorkThrUpdateSig(elapsedMs, collectMs, fileName);
        // The library's string goes back only after its text has been copied into fileName.
        if (name) api.FreeFileNameStr(name);
        QThread::msleep(kRecordingPollMs);
    }
    // One more check after the end, so a file written during the final pause is still counted.
    arrival.pollLastFile();
    dataEndMs = arrival.lastMs();
    noteTaskEnd(devIndex);
    // Example: 250 periods of 1000 µs give 250 ms, so a dataEndMs of 400 becomes 250, one of 100
    // stays, and a negative one becomes 0; without a period length or periods, dataEndMs is left
    // unchanged.
    if (ittrFile && failed()) {
        // What arrived of the stream: its statistics periods, whenever the
        // library wrote them to the file (a slow stream only at the end).
        const IttrPeriods stream = readIttrPeriods(arrival.files());
        if (stream.periodUs > 0 && stream.periods > 0) {
            const std::uint64_t ms = stream.periods * stream.periodUs / 1000;
            dataEndMs = int(std::min<std::uint64_t>(ms, std::uint64_t(std::max(dataEndMs, 0))));
        }
    }
}
