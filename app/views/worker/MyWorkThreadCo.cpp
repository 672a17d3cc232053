// One pass of a coincidence run over the records: online (the library's
// coincidence task counts while it records), record then analyse (a
// recording, then the offline analysis of its first data file) and local
// file (the offline analysis of a chosen file). Every poll reports the
// strategy counts and the per-channel counts, and so does the end of the
// task or analysis (the final counts); the analyses also report their
// progress.
#include <QDebug>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "app/core/KvtmApi.h"
#include "app/core/TaskTypes.h"
#include "app/views/worker/DataArrival.h"
#include "app/views/worker/MyWorkThread.h"

namespace {

constexpr int kCoPollMs = 5;
constexpr int kChannelSlots = 16;
constexpr int kAllChannels = 0xFFFF;
// File-name buffers of the recording loops, terminator included.
constexpr int kOnlineNameBytes = 256;
constexpr int kRecordedNameBytes = 260;

int setCoFileSplit(const TaskParamInfo& record) {
    if (record.splitOn)
        return kvtm().SetMaxFileSize(task::Coincidence, record.splitUnit, record.splitSizeMB,
                                     record.splitTimeMs);
    return kvtm().SetMaxFileSize(task::Coincidence, 1, kNoSplitMiB, record.splitTimeMs);
}

// The text of GetFileName, cut to what a buffer of `bytes` holds; the text
// goes back to the library.
QByteArray takeFileName(int devIndex, int bytes) {
    char* name = kvtm().GetFileName(devIndex);
    if (!name) return {};
    QByteArray text(name);
    kvtm().FreeFileNameStr(name);
    text.truncate(bytes - 1);
    return text;
}

}  // namespace

void MyWorkThread::runCoPass() {
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        const TaskParamInfo record = it.value();
        std::fill(std::begin(coChannelCounts), std::end(coChannelCounts), 0);
        bool goOn = true;
        if (coMode == comode::Live) {
            runCoOnline(record);
        } else if (coMode == comode::RecordThenAnalyse) {
            goOn = runCoRecorded(record);
        } else {
            goOn = runCoLocalFile(record);
        }
        if (!goOn) break;
    }
}

bool MyWorkThread::setUpCoOutput(const TaskParamInfo& record, bool online) {
    const KvtmApi& api = kvtm();
    const int dev = record.devIndex;
    if (!accepted("SetStatisticsTime", api.SetStatisticsTime(task::Coincidence, record.statTimeSec)))
        return false;
    if (!accepted("SetFileName",
                  api.SetFileName(dev, task::Coincidence, record.manualName, record.fileName.toLocal8Bit())))
        return false;
    if (record.saveData) {
        if (!accepted("SetFilePath",
                      api.SetFilePath(unsigned(dev), task::Coincidence, record.savePath.toLocal8Bit())))
            return false;
        if (!accepted("SetFileMode", api.SetFileMode(task::Coincidence, 1, 0))) return false;
    } else if (online) {
        if (!accepted("SetFileMode", api.SetFileMode(task::Coincidence, 0, 0))) return false;
    }
    return accepted("SetMaxFileSize", setCoFileSplit(record));
}

void MyWorkThread::addCoStrategies(const TaskParamInfo& record, bool t3File) {
    const KvtmApi& api = kvtm();
    for (const auto& [id, channels] : record.strategies) {
        std::vector<int> list = channels;
        if (t3File) {
            const int status = api.DmtchAddStrategy(unsigned(id), list.data(), unsigned(list.size()),
                                                    std::uint64_t(record.coWindow), record.statTimeSec,
                                                    resolutionPs, float(syncPeriodNs), 1);
            if (status == 0) qDebug() << "**************:" << syncPeriodNs;
        } else {
            api.DmtchAddStrategy(unsigned(id), list.data(), unsigned(list.size()),
                                 std::uint64_t(record.coWindow), record.statTimeSec, 0, 0.0f, 0);
        }
    }
}

void MyWorkThread::reportCoCounts(const TaskParamInfo& record, bool withTotalTime) {
    const KvtmApi& api = kvtm();
    for (const auto& entry : record.strategies) {
        const int id = entry.first;
        const std::uint64_t count = api.DmtchGetStratgyCount(unsigned(id));
        const std::uint64_t total = withTotalTime ? api.DmtchGetTotalTime(id) : 0;
        emit CoStratgyCount(id, count, total);
    }
    std::uint64_t counts[kChannelSlots] = {};
    // Refused while the library's state is locked: the previous counts stand.
    if (api.DmtchGetChlCount(counts) == 0) std::copy(std::begin(counts), std::end(counts), coChannelCounts);
    QVector<double> values(std::clamp(record.channelCount, 0, kChannelSlots));
    for (int i = 0; i < values.size(); ++i) values[i] = double(coChannelCounts[i]);
    emit SendCoChlCount(QVariant::fromValue(values));
}

void MyWorkThread::runCoOnline(const TaskParamInfo& record) {
    const KvtmApi& api = kvtm();
    if (record.disabled != 0) return;
    if (!setUpCoOutput(record, true)) return;
    if (!accepted("DmtchInitialize", api.DmtchInitialize(record.devIndex, record.subIndex))) return;
    api.DmtchModeSelection(0, 0);
    addCoStrategies(record, false);
    if (!accepted("StartTask", api.StartTask(task::Coincidence))) return;

    QElapsedTimer t0;
    t0.start();
    QByteArray fileName;
    DataArrival arrival([&t0] { return int(t0.elapsed()); });
    while (api.IsTaskCompleted() != 0) {
        if (record.saveData) fileName = takeFileName(record.devIndex, kOnlineNameBytes);
        std::uint64_t collectMs = 0;
        api.GetCollectTimes(record.devIndex, &collectMs);
        const int elapsedMs = int(t0.elapsed());
        emit WorkThrUpdateSig(elapsedMs, collectMs, QString::fromLocal8Bit(fileName));
        reportCoCounts(record, false);
        arrival.pollCounts(coChannelCounts, kChannelSlots);
        QThread::msleep(kCoPollMs);
    }
    // The counts at the end of the task, which the last poll may have missed.
    reportCoCounts(record, false);
    dataEndMs = arrival.lastMs();
    noteTaskEnd(record.devIndex);
}

bool MyWorkThread::runCoRecorded(const TaskParamInfo& record) {
    const KvtmApi& api = kvtm();
    if (record.disabled != 0) return true;
    if (!setUpCoOutput(record, false)) return true;
    unsigned model = 0;
    api.GetDevType(unsigned(record.devIndex), &model);
    if (!accepted("DmtchInitialize", api.DmtchInitialize(record.devIndex, record.subIndex))) return true;
    api.DmtchModeSelection(0, 1);
    addCoStrategies(record, false);
    if (!accepted("StartTask", api.StartTask(task::Coincidence))) return true;

    // The recording; its first data file is the one analysed.
    QElapsedTimer t0;
    t0.start();
    QByteArray firstFile;
    while (api.IsTaskCompleted() != 0) {
        if (firstFile.isEmpty()) firstFile = takeFileName(record.devIndex, kRecordedNameBytes);
        std::uint64_t collectMs = 0;
        api.GetCollectTimes(record.devIndex, &collectMs);
        emit WorkThrUpdateSig(int(t0.elapsed()), collectMs, QString::fromLocal8Bit(firstFile));
        QThread::msleep(kCoPollMs);
    }
    noteTaskEnd(record.devIndex);
    if (stopOffLine.load()) return false;
    return analyseCoFile(record, firstFile, false);
}

bool MyWorkThread::runCoLocalFile(const TaskParamInfo& record) {
    const KvtmApi& api = kvtm();
    if (api.EnableTTTR(record.devIndex, record.subIndex, kAllChannels) != 0) {
        const QString line =
            QStringLiteral("设备Id：%1,板%2,使能失败\n").arg(record.devIndex).arg(record.subIndex);
        std::fputs(line.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
    if (!accepted("DmtchInitialize", api.DmtchInitialize(record.devIndex, record.subIndex))) return true;
    api.DmtchModeSelection(0, 1);
    addCoStrategies(record, dataType == codata::T3);
    emit WorkThrUpdateSig(int(record.statTimeSec), 0, QString());
    if (stopOffLine.load()) return false;
    return analyseCoFile(record, QByteArray(record.sourceFile), true);
}

bool MyWorkThread::analyseCoFile(const TaskParamInfo& record, const QByteArray& file, bool localFile) {
    const KvtmApi& api = kvtm();
    // Without a file, or when the library did not start the analysis, no
    // completion would ever be reported.
    if (file.isEmpty()) return true;
    if (!accepted("DmtchStartOffLine", api.DmtchStartOffLine(file.constData()))) return true;
    int progress = 0;
    QElapsedTimer t0;
    t0.start();
    while (api.IsDmtchCompleted(&progress) == 0) {
        if (localFile) emit WorkThrUpdateSig(int(t0.elapsed()), 0, QString());
        if (stopOffLine.load()) {
            // The analysis has ended once the stop has returned.
            api.DmtchStopOffLine();
            return false;
        }
        reportCoCounts(record, localFile);
        emit CoProgressSig(progress);
        QThread::msleep(kCoPollMs);
    }
    // The final counts of the completed analysis.
    reportCoCounts(record, localFile);
    emit CoProgressSig(progress);
    noteRunEnd();
    return true;
}
