// The door every export passes: the library's process objects are torn down
// only once no export is inside any more.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace plrn {

class CPlrnExportGate {
public:
    // The one gate of the process; never destroyed.
    static CPlrnExportGate& Instance();

    // An export enters. True: it is counted and runs on live objects until
    // Leave. False: the library is torn down (the caller waited for the
    // teardown to end); the export runs uncounted and finds no objects.
    bool Enter();
    void Leave();

    // Closes the gate: later callers wait at Enter. Waits at most `limit`
    // for the exports inside to leave; false when some are still inside.
    bool Close(std::chrono::milliseconds limit);
    // The teardown has ended: waiting callers go on, uncounted.
    void Closed();

    // Exports inside now.
    int Inside();

private:
    enum State { kOpen, kClosing, kClosed };
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_nInside = 0;
    State m_State = kOpen;
};

// Scope of one export call.
class ExportEntry {
public:
    ExportEntry() : m_bCounted(CPlrnExportGate::Instance().Enter()) {}
    ~ExportEntry() {
        if (m_bCounted) CPlrnExportGate::Instance().Leave();
    }
    ExportEntry(const ExportEntry&) = delete;
    ExportEntry& operator=(const ExportEntry&) = delete;

private:
    const bool m_bCounted;
};

}  // namespace plrn
