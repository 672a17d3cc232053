// The windows' calls of the device library. The GUI thread never calls the
// library: what a window sends or asks is made on one thread of its own, in
// the order it was given, so that an instrument that does not answer holds
// that thread and never the window. An answer reaches the window that asked
// as a value, by a queued call on the GUI thread; answers arrive in the order
// of their calls, and an answer whose window is gone is dropped.
//
//   deviceCalls().send([dev, code](const KvtmApi& api) { api.SetTimeWindowRes(dev, code); });
//   deviceCalls().ask(
//       this, [](const KvtmApi& api) { int mode = 0; api.GetConnectionMode(0, &mode); return mode; },
//       [this](int mode) { showConnectionMode(mode); });
//
// A call captures values only (never a widget): it runs on the calls'
// thread, after the window may be gone. The measurement worker, the
// connection thread, the identity reader and the link check make their own
// calls on their own threads.
#pragma once

#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/core/KvtmApi.h"

class DeviceCalls {
public:
    using Call = std::function<void(const KvtmApi&)>;

    // Makes the call after every call given before it.
    void send(Call call);

    // Makes the call after every call given before it; then(answer) runs on
    // the GUI thread unless the receiver is gone by then.
    template <class Ask, class Then>
    void ask(QObject* receiver, Ask call, Then then) {
        using Answer = std::decay_t<std::invoke_result_t<Ask&, const KvtmApi&>>;
        QPointer<QObject> guard(receiver);
        enqueue([call = std::move(call), then = std::move(then), guard](
                    const KvtmApi& api, const std::shared_ptr<void>& open) mutable {
            Answer answer = call(api);
            deliver([then = std::move(then), guard, answer = std::move(answer), open]() mutable {
                if (guard) then(std::move(answer));
            });
        });
    }

    // Nothing waits to be made, is being made, or has an answer on its way
    // to the GUI thread.
    bool settled() const;
    // Waits (without running the event loop) until nothing waits to be made
    // or is being made; false after timeoutMs (at once on the calls' own
    // thread).
    bool waitMade(int timeoutMs);
    // The end of the program: calls given meanwhile are dropped; the calls
    // already given are made, and the thread ends. Waits at most timeoutMs for
    // that; false when a call was still being made then (the thread is left
    // to end on its own). After a true answer a later call starts afresh.
    bool finish(int timeoutMs);

private:
    using Job = std::function<void(const KvtmApi&, const std::shared_ptr<void>& open)>;
    void enqueue(Job job);
    static void deliver(std::function<void()> answer);
    void run();
    struct Queued {
        Job job;
        std::shared_ptr<void> open;  // released once the call is answered or dropped
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_made;
    std::deque<Queued> m_jobs;
    bool m_busy = false;
    bool m_finishing = false;
    bool m_ended = false;
    bool m_started = false;
    int m_open = 0;  // given and not yet answered (or dropped)
    std::thread m_thread;
};

// The process's one instance (never destroyed: its thread may still be in
// the library when the program ends).
DeviceCalls& deviceCalls();
