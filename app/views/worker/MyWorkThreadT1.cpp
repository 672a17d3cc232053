// One pass of a T1 measurement: the library's T1 task is configured from
// each record and started; while it runs the worker reads its status every
// 50 ms and, whenever a further acquisition has completed, the histogram of
// every listed channel.
#include <QThread>
#include <algorithm>

#include "app/core/AppLog.h"
#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"
#include "app/core/TaskTypes.h"
#include "app/core/TempFolder.h"
#include "app/views/worker/MyWorkThread.h"

namespace {

constexpr int kT1PollMs = 50;
// The library keeps at least this many bins per channel, whatever bin count
// the record asks for, and GetT1Data copies all of them.
constexpr std::size_t kLibraryMinBins = 0x10000;

bool isFlat(const std::vector<std::uint64_t>& counts, std::size_t bins) {
    for (std::size_t i = 1; i < bins; ++i) {
        if (counts[i] != counts[0]) return false;
    }
    return true;
}

}  // namespace

void MyWorkThread::runT1Pass() {
    for (auto it = params.cbegin(); it != params.cend(); ++it) runT1Record(it.value());
}

void MyWorkThread::runT1Record(const TaskParamInfo& record) {
    const KvtmApi& api = kvtm();
    const int dev = record.devIndex;
    if (!api.DevConnected(unsigned(dev))) {
        noteInstrumentLost(dev);
        return;
    }
    if (!accepted("SetStatisticsTime", api.SetStatisticsTime(task::T1, record.statTimeSec))) return;

    if ((record.fileFormat == 1 || record.fileFormat == 2) && record.saveOn) {
        if (!accepted("SetFilePath", api.SetFilePath(unsigned(dev), task::T1, record.savePath.toLocal8Bit())))
            return;
    } else {
        if (!prepareTempFolder()) {
            accepted("prepareTempFolder", -1);
            return;
        }
        if (!accepted("SetFilePath", api.SetFilePath(unsigned(dev), task::T1, t1TempFolder().toLocal8Bit())))
            return;
    }
    if (!accepted("SetFileMode", api.SetFileMode(task::T1, 2, 1))) return;
    const int maxFile =
        record.splitOn
            ? api.SetMaxFileSize(record.taskType, record.splitUnit, record.splitSizeMB, record.splitTimeMs)
            : api.SetMaxFileSize(record.taskType, 1, kNoSplitMiB, record.splitTimeMs);
    if (!accepted("SetMaxFileSize", maxFile)) return;
    if (!accepted("SetT1Interval", api.SetT1Interval(record.t1Interval))) return;
    for (const auto& [board, mask] : t1Masks) api.EnableT1(dev, board, mask);
    if (!accepted("SetMaxBarValue", api.SetMaxBarValue(record.endValue))) return;
    if (!accepted("SetBinSize", api.SetBinSize(unsigned(dev), unsigned(std::max(record.binSize, 0))))) return;
    if (!accepted("StartTask", api.StartTask(task::T1))) return;
    appendAppLog(QStringLiteral("T1 StartTask Successful"));

    // GetT1Data takes no length: the buffer holds the library's whole
    // histogram, of which the first binSize counts are shown.
    std::vector<std::uint64_t> buffer(std::max(std::size_t(std::max(record.binSize, 0)), kLibraryMinBins), 0);
    T1StatusInfo status;
    int lastPass = 0;
    while (api.IsTaskCompleted() != 0) {
        QThread::msleep(kT1PollMs);
        char name[256] = {};
        int peakBin = 0, topBin = 0, rounds = 0;
        std::uint64_t peakCount = 0;
        api.GetT1Status(&peakBin, &topBin, &peakCount, &rounds, name);
        name[sizeof(name) - 1] = '\0';
        emit T1ElaspedTime(rounds, peakCount);
        status.peakBin = peakBin;
        status.xMax = int(unsigned(topBin) + unsigned(topBin) / 5u);
        status.peakCount = peakCount;
        status.roundCount = rounds;
        status.fileName = QString::fromLocal8Bit(name);
        emit SendT1StatusSig(QVariant::fromValue(status));
        if (rounds == lastPass) continue;
        if (rounds == 0 && !oneTaskDone.load()) continue;
        deliverT1Histograms(record, buffer, rounds, peakCount, &lastPass);
    }
    emit SendT1StatusSig(QVariant::fromValue(status));
    noteTaskEnd(dev);
}

void MyWorkThread::deliverT1Histograms(const TaskParamInfo& record, std::vector<std::uint64_t>& buffer,
                                       int rounds, std::uint64_t peakCount, int* lastPass) {
    const KvtmApi& api = kvtm();
    const std::size_t bins = std::size_t(std::max(record.binSize, 0));
    for (const auto& [board, channels] : t1Channels) {
        const bool single = channels.size() == 1;
        for (std::size_t i = 0; i < channels.size(); ++i) {
            const int ch = channels[i];
            // flatSent and the view's graphs are indexed by the channel number.
            if (ch < 0 || ch >= int(std::size(flatSent))) continue;
            const int asked = channelOnBoard(record.devType, ch);
            if (api.GetT1Data(unsigned(board), unsigned(asked), buffer.data()) != 0) continue;
            if (!single && bins > 0 && isFlat(buffer, bins)) {
                if (flatSent[ch]) continue;
                flatSent[ch] = true;
            }
            QVector<double> histogram(static_cast<int>(bins));
            std::transform(buffer.begin(), buffer.begin() + std::ptrdiff_t(bins), histogram.begin(),
                           [](std::uint64_t v) { return double(v); });
            emit SendT1DataSig(QVariant::fromValue(histogram), int(i), ch, peakCount);
            *lastPass = rounds;
        }
    }
}
