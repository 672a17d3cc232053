// The worker's set-up, its four flag slots, the dispatch of run() with the
// repeat loops, and the bookkeeping of refused library calls.
#include "app/views/worker/MyWorkThread.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "app/core/AppLog.h"
#include "app/core/KvtmApi.h"
#include "app/core/TaskTypes.h"

namespace {

// Slice of the pause between repeated passes: the pause ends this soon
// after the repeat flag has been cleared.
constexpr int kPauseSliceMs = 10;

// Truncates to whole ms: 1.5 s gives 1500, 0.0004 s gives 0 (no pause); the cap keeps very long
// intervals inside int.
int pauseMs(float intervalSec) {
    const float ms = std::trunc(1000.0f * intervalSec);
    if (!(ms > 0.0f)) return 0;  // 0, negative or NaN
    return ms >= 2.0e9f ? 2000000000 : int(ms);
}

}  // namespace

MyWorkThread::MyWorkThread() : QThread(nullptr) {
    // The queued signals carry these records inside variants.
    t1StatusInfoTypeId();
    doubleVectorTypeId();
}

MyWorkThread::~MyWorkThread() = default;

// Each setter overwrites params and taskType, so the last one called before start() picks the
// branch run() takes.
void MyWorkThread::setT1TaskParams(const TaskParamMap& records, int type, const ChannelLists& channels,
                                   const ChannelMasks& masks) {
    params = records;
    taskType = type;
    t1Channels = channels;
    t1Masks = masks;
}

void MyWorkThread::setTTTRTaskParams(const TaskParamMap& records, int type) {
    params = records;
    taskType = type;
}

void MyWorkThread::setITTRTaskParams(const TaskParamMap& records, int type) {
    params = records;
    taskType = type;
}

void MyWorkThread::setCoTaskParams(const TaskParamMap& records, int type, int mode, int periodNs, int kind,
                                   int resolution) {
    params = records;
    taskType = type;
    coMode = mode;
    syncPeriodNs = periodNs;
    dataType = kind;
    resolutionPs = resolution;
}

void MyWorkThread::UpdateTaskLoopStatus(bool on, float intervalSec) {
    // The interval is stored before the flag: run() loads the flag and then the interval, so once
    // it sees the flag set it also sees this interval.
    t1LoopIntervalSec.store(intervalSec);
    t1Loop.store(on);
}

void MyWorkThread::UpdateStopCoOffLine(bool stop) { stopOffLine.store(stop); }

void MyWorkThread::UpdateTaskLoopStatusCo(bool on, float intervalSec) {
    coLoopIntervalSec.store(intervalSec);
    coLoop.store(on);
}

void MyWorkThread::NotifyCompleteOneTask(bool done) { oneTaskDone.store(done); }

MyWorkThread::Refusal MyWorkThread::refusal() const { return firstRefusal; }

// A refusal of call C with status 5 reads as the failure words followed by " (C: 5)".
QString MyWorkThread::completionText(const Refusal& refusal) {
    if (!refusal.isSet()) return QCoreApplication::translate("MyWorkThread", "采集完成");
    return QCoreApplication::translate("MyWorkThread", "采集失败") +
           QStringLiteral(" (%1: %2)").arg(refusal.call).arg(refusal.status);
}

QString MyWorkThread::failureReasonText(int reason) {
    switch (reason) {
        case PLRN_RUN_END_WRITE_FAILED:
            return QCoreApplication::translate("MyWorkThread", "数据文件写入失败");
        case PLRN_RUN_END_DISK_FULL:
            return QCoreApplication::translate("MyWorkThread", "磁盘空间不足");
        case PLRN_RUN_END_INSTRUMENT_LOST:
            return QCoreApplication::translate("MyWorkThread", "设备已掉线");
        case PLRN_RUN_END_NOT_READY:
            return QCoreApplication::translate("MyWorkThread", "设备未就绪");
        case PLRN_RUN_END_TRANSFER_FAILED:
            return QCoreApplication::translate("MyWorkThread", "数据传输失败");
        case PLRN_RUN_END_NOT_COUNTED:
            return QCoreApplication::translate("MyWorkThread", "部分数据未计数");
        case PLRN_RUN_END_NO_DATA:
            return QCoreApplication::translate("MyWorkThread", "文件中没有数据");
        // Reasons without words of their own, including the ones noteRunEnd ignores, get the
        // generic error text.
        default:
            return QCoreApplication::translate("MyWorkThread", "运行出错");
    }
}

// Priority: a kept library failure other than a lost instrument, then a lost instrument (its words
// alone, without the failure prefix), then a full disk noted by noteTaskEnd, then the first
// refusal or the completion text.
QString MyWorkThread::endText() const {
    const QString failedText = QCoreApplication::translate("MyWorkThread", "采集失败");
    // The library's own reason, but a lost instrument reads as the window's
    // dropped instrument.
    if (libraryFailure != 0 && libraryFailure != PLRN_RUN_END_INSTRUMENT_LOST) {
        // For a not-counted end with detail 37 the reason gains ": " and the count text with 37 in
        // place of %1; a detail of 0 adds nothing.
        QString reasonText = failureReasonText(libraryFailure);
        // Live coincidence: how many events went uncounted.
        if (libraryFailure == PLRN_RUN_END_NOT_COUNTED && libraryFailureDetail != 0)
            reasonText += QStringLiteral(": ") + QCoreApplication::translate("MyWorkThread", "%1 个事件")
                                                     .arg(qulonglong(libraryFailureDetail));
        return failedText + QStringLiteral(" (") + reasonText + QStringLiteral(")");
    }
    if (instrumentLost) return QCoreApplication::translate("MyWorkThread", "设备已掉线");
    if (outOfDisk)
        return failedText + QStringLiteral(" (") +
               QCoreApplication::translate("MyWorkThread", "磁盘空间不足") + QStringLiteral(")");
    return completionText(firstRefusal);
}

void MyWorkThread::noteRunEnd() {
    int reason = PLRN_RUN_END_NONE;
    std::uint64_t detail = 0;
    // A nonzero answer means no reason could be read, so nothing is noted; normal ends (none, end
    // condition, client stop) are not failures.
    if (kvtm().GetRunEndReason(&reason, &detail) != 0) return;
    if (reason == PLRN_RUN_END_NONE || reason == PLRN_RUN_END_CONDITION || reason == PLRN_RUN_END_USER_STOP)
        return;
    // Only the first failing reason is kept and logged; a lost instrument still sets
    // instrumentLost even when an earlier reason is kept, without a log line of its own.
    if (libraryFailure == 0) {
        libraryFailure = reason;
        libraryFailureDetail = detail;
        appendAppLog(QStringLiteral("task type %1: the library ended the run: %2 (%3)")
                         .arg(taskType)
                         .arg(reason)
                         .arg(qulonglong(detail)));
    }
    if (reason == PLRN_RUN_END_INSTRUMENT_LOST) instrumentLost = true;
}

void MyWorkThread::noteTaskEnd(int devIndex) {
    const KvtmApi& api = kvtm();
    // The library's reason is noted first, so a lost instrument it reports is in place before the
    // connection check, whose noteInstrumentLost then adds no second line.
    noteRunEnd();
    if (api.IsOutOfDiskSpace() != 0 && !outOfDisk) {
        outOfDisk = true;
        appendAppLog(
            QStringLiteral("task type %1: ended by the library for lack of disk space").arg(taskType));
    }
    if (!api.DevConnected(unsigned(devIndex))) noteInstrumentLost(devIndex);
}

void MyWorkThread::noteInstrumentLost(int devIndex) {
    if (instrumentLost) return;
    instrumentLost = true;
    appendAppLog(QStringLiteral("task type %1: instrument %2 not connected").arg(taskType).arg(devIndex));
}

void MyWorkThread::reportFailure() {
    if (failed()) emit RunFailed(endText(), instrumentLost, dataEndMs);
}

bool MyWorkThread::accepted(const char* call, int status) {
    // Only the first refusal is recorded and logged; later ones just answer false, so the end text
    // names the first.
    if (status == 0) return true;
    if (!firstRefusal.isSet()) {
        firstRefusal.call = QString::fromLatin1(call);
        firstRefusal.status = status;
        qWarning("measurement of task type %d: %s refused with %d", taskType, call, status);
        appendAppLog(QStringLiteral("task type %1: %2 refused with %3")
                         .arg(taskType)
                         .arg(firstRefusal.call)
                         .arg(status));
    }
    return false;
}

bool MyWorkThread::pauseWhile(const std::atomic<bool>& flag, int ms) {
    // Checks the flag before each slice: 25 ms sleeps 10, 10 and 5, and a cleared flag is seen
    // within one slice. With ms 0 no sleep happens and the answer is the flag as it stands.
    for (int left = ms; left > 0; left -= kPauseSliceMs) {
        if (!flag.load()) return false;
        QThread::msleep(unsigned(std::min(left, kPauseSliceMs)));
    }
    return flag.load();
}

void MyWorkThread::run() {
    switch (taskType) {
        case task::T1:
            for (;;) {
                // Each pass starts by sending an empty status and clearing the plot.
                emit SendT1StatusSig(QVariant::fromValue(T1StatusInfo()));
                emit ClearCustomPlot();
                runT1Pass();
                // The repeat flag is read once per pass; a failed pass ends the run.
                if (failed() || !t1Loop.load()) break;
                if (!pauseWhile(t1Loop, pauseMs(t1LoopIntervalSec.load()))) break;
            }
            reportFailure();
            emit SendT1Finished();
            return;
        case task::T2:
        case task::T3:
        case task::IttrTime:
        case task::IttrMarker:
            // task::isTttr decides between the TTTR and ITTR recording; these types run once,
            // without a repeat loop.
            if (task::isTttr(taskType)) {
                runTttr();
            } else {
                runIttr();
            }
            reportFailure();
            // The end text goes out before SendT1Finished, which stays the last signal.
            emit TaskFinishedSig(endText());
            emit SendT1Finished();
            return;
        case task::Coincidence:
            for (;;) {
                emit ClearCustomPlot();
                runCoPass();
                if (failed() || !coLoop.load()) break;
                // Same shape as the T1 loop: a failed pass or a cleared coLoop ends it, as does
                // coLoop being cleared during the pause.
                if (!pauseWhile(coLoop, pauseMs(coLoopIntervalSec.load()))) break;
            }
            reportFailure();
            emit CoTaskFinished(endText());
            emit SendT1Finished();
            return;
        default:
            return;
    }
}
