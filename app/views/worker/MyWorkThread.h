// The measurement worker: runs one measurement (T1 histogram, TTTR or ITTR
// recording, coincidence counting) against the device library on a thread
// of its own, so that the GUI thread never waits on the library. The main
// window makes one worker per start, hands it the task records through the
// setter of the task type, connects its signals (queued: they are emitted
// from the worker's thread) and starts it.
//
// End of a run: for the task types 1, 2, 3, 4, 6 and 7 the worker emits
// SendT1Finished exactly once, as its last signal, and run() returns right
// after it; other task types return at once without a signal. The window
// never terminates the thread; it waits for QThread::finished.
//
// A run that failed (a refused library call, the instrument lost during a
// task, or any end the library gives a task or analysis other than its end
// condition or the client's stop: GetRunEndReason) says so once with
// RunFailed before its closing signals, and its end text names the failure
// instead of "采集完成". A failure ends the repeat loops.
//
// The flags written by the four slots (GUI thread) and read by run() (worker
// thread) are atomics; the records and maps are written by the setters
// before the thread starts and only read afterwards.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "app/core/TaskTypes.h"
#include "app/views/worker/TaskRecords.h"

class MyWorkThread : public QThread {
    Q_OBJECT
public:
    using ChannelLists = std::map<int, std::vector<int>>;  // board -> listed channels
    using ChannelMasks = std::map<int, std::uint16_t>;     // board -> enable mask

    // The first library call of a run that was refused: its export name and
    // the status it answered. Empty while every checked call answered 0.
    struct Refusal {
        QString call;
        int status = 0;
        bool isSet() const { return !call.isEmpty(); }
    };

    MyWorkThread();
    ~MyWorkThread() override;

    // Each copies its arguments; call one of them before start().
    void setT1TaskParams(const TaskParamMap& params, int taskType, const ChannelLists& channels,
                         const ChannelMasks& masks);
    void setTTTRTaskParams(const TaskParamMap& params, int taskType);
    void setITTRTaskParams(const TaskParamMap& params, int taskType);
    void setCoTaskParams(const TaskParamMap& params, int taskType, int coMode, int syncPeriodNs, int dataType,
                         int resolutionPs);

    int runTaskType() const { return taskType; }
    // Read after the thread has finished (or from its own signals' receivers
    // once SendT1Finished has arrived).
    Refusal refusal() const;
    bool lostInstrument() const { return instrumentLost; }
    bool failed() const { return firstRefusal.isSet() || instrumentLost || outOfDisk || libraryFailure != 0; }
    // The library's reason of the first run that ended by a failure
    // (PLRN_RUN_END_*), 0 while none did.
    int runEndFailure() const { return libraryFailure; }

    // The words of a failure reason of the library for the end text.
    static QString failureReasonText(int reason);

    // The status text of a recording's end: "采集完成", or a failure text
    // naming the refused call and its status.
    static QString completionText(const Refusal& refusal);
    // The end text of this run: "设备已掉线" for a lost instrument, a failure
    // text for a full disk or a refused call, else "采集完成".
    QString endText() const;

signals:
    void WorkThrUpdateSig(int elapsedMs, qulonglong collectMs, QString fileName);
    void TaskFinishedSig(QString text);
    void SendT1DataSig(QVariant histogram, int position, int channel, qulonglong peakCount);
    void SendT1StatusSig(QVariant status);
    void ClearCustomPlot();
    void SendT1Finished();
    void T1ElaspedTime(int rounds, qulonglong peakCount);
    void CoElaspedTime(int rounds, qulonglong count, QString fileName);
    void CoTaskFinished(QString text);
    void CoStratgyCount(int strategy, qulonglong count, qulonglong totalTime);
    void CoProgressSig(int progress);
    void SendCoChlCount(QVariant counts);
    void SendG2StatusSig(QVariant status);
    void SendG2DataSig(QVariant data, qulonglong count);
    // Once, before the closing signals, when the run failed: its end text,
    // whether the instrument was lost, and the time into the run (ms, the
    // clock of the progress signals) of the last data received: where its
    // progress stays. -1 when the run has no such time (it made no polls of
    // a recording or of live counts).
    void RunFailed(QString text, bool instrumentLost, int dataEndMs);

public slots:
    void UpdateTaskLoopStatus(bool on, float intervalSec);
    void UpdateStopCoOffLine(bool stop);
    void UpdateTaskLoopStatusCo(bool on, float intervalSec);
    void NotifyCompleteOneTask(bool done);

protected:
    void run() override;

private:
    // One pass of each kind (MyWorkThreadT1.cpp, MyWorkThreadRecording.cpp,
    // MyWorkThreadCo.cpp).
    void runT1Pass();
    void runT1Record(const TaskParamInfo& record);
    void deliverT1Histograms(const TaskParamInfo& record, std::vector<std::uint64_t>& buffer, int rounds,
                             std::uint64_t peakCount, int* lastPass);
    void runTttr();
    bool startTttrRecord(const TaskParamInfo& record);
    void runIttr();
    bool startIttrRecord(const TaskParamInfo& record);
    // Polls a started recording until the library is idle; the data end
    // of an ITTR recording in binary files is read from its periods.
    void pollRecording(int devIndex, bool ittrFile = false);
    void runCoPass();
    // The coincidence modes (MyWorkThreadCo.cpp). Each answers false when
    // the run is to leave its record loop (a stop request).
    void runCoOnline(const TaskParamInfo& record);
    bool runCoRecorded(const TaskParamInfo& record);
    bool runCoLocalFile(const TaskParamInfo& record);
    bool setUpCoOutput(const TaskParamInfo& record, bool online);
    void addCoStrategies(const TaskParamInfo& record, bool t3File);
    void reportCoCounts(const TaskParamInfo& record, bool withTotalTime);
    bool analyseCoFile(const TaskParamInfo& record, const QByteArray& file, bool localFile);

    // True when status is 0; otherwise notes the first refusal of the run
    // (one warning, one line in log.txt) and answers false.
    bool accepted(const char* call, int status);
    // After a started task has ended: notes why the library ended it, a
    // task it ended for lack of disk space and an instrument that is no
    // longer connected.
    void noteTaskEnd(int devIndex);
    // After an offline analysis has completed: notes why it ended.
    void noteRunEnd();
    void noteInstrumentLost(int devIndex);
    // RunFailed when the run failed.
    void reportFailure();
    // Sleeps ms milliseconds in short slices; false as soon as *flag is cleared.
    static bool pauseWhile(const std::atomic<bool>& flag, int ms);

    std::atomic<bool> t1Loop{false};
    std::atomic<float> t1LoopIntervalSec{0.0f};
    std::atomic<bool> coLoop{false};
    std::atomic<float> coLoopIntervalSec{0.0f};
    std::atomic<bool> stopOffLine{false};
    std::atomic<bool> oneTaskDone{false};

    TaskParamMap params;
    ChannelLists t1Channels;
    ChannelMasks t1Masks;
    int taskType = task::None;
    // Per listed channel number: a flat histogram of it was delivered.
    bool flatSent[64] = {};
    int coMode = 0;
    int syncPeriodNs = 0;
    int dataType = -1;
    int resolutionPs = 0;

    Refusal firstRefusal;
    bool instrumentLost = false;
    bool outOfDisk = false;
    int libraryFailure = 0;
    std::uint64_t libraryFailureDetail = 0;  // GetRunEndReason's detail of libraryFailure
    // The folder the library writes the current recording's data files in,
    // and the time into the run of the last data received (DataArrival).
    QString dataFolder;
    int dataEndMs = -1;
    // The per-channel counts of the current coincidence record; a poll the
    // library refuses keeps the previous ones.
    std::uint64_t coChannelCounts[16] = {};
};
