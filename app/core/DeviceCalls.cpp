#include "app/core/DeviceCalls.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>

void DeviceCalls::send(Call call) {
    enqueue([call = std::move(call)](const KvtmApi& api, const std::shared_ptr<void>&) { call(api); });
}

void DeviceCalls::enqueue(Job job) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_finishing) return;
    ++m_open;
    // The count goes down when the last holder of the token lets it go: after
    // the call, or after its answer was delivered or dropped.
    std::shared_ptr<void> open(nullptr, [this](void*) {
        std::lock_guard<std::mutex> guard(m_mutex);
        --m_open;
    });
    m_jobs.push_back({std::move(job), std::move(open)});
    if (!m_started) {
        m_started = true;
        m_thread = std::thread([this] { run(); });
    }
    lock.unlock();
    m_wake.notify_one();
}

void DeviceCalls::deliver(std::function<void()> answer) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // no GUI thread to answer to
    QMetaObject::invokeMethod(app, std::move(answer), Qt::QueuedConnection);
}

void DeviceCalls::run() {
    for (;;) {
        Queued next;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_busy = false;
            m_made.notify_all();
            m_wake.wait(lock, [this] { return !m_jobs.empty() || m_finishing; });
            if (m_jobs.empty()) {
                m_ended = true;
                m_made.notify_all();
                return;
            }
            next = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
        }
        next.job(kvtm(), next.open);
        // The token and the call's captures go before the thread counts itself idle.
        next = Queued{};
    }
}

bool DeviceCalls::settled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open == 0;
}

bool DeviceCalls::waitMade(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A call that asks would wait for itself.
    if (m_started && std::this_thread::get_id() == m_thread.get_id()) return false;
    return m_made.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return (m_jobs.empty() && !m_busy) || m_ended; });
}

bool DeviceCalls::finish(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finishing = true;
    if (!m_started) return true;
    m_wake.notify_all();
    if (!m_made.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_ended; }))
        return false;
    lock.unlock();
    if (m_thread.joinable()) m_thread.join();
    // Ready for a later start (a test runs the program's life more than once).
    lock.lock();
    m_started = m_finishing = m_ended = false;
    return true;
}

DeviceCalls& deviceCalls() {
    static DeviceCalls* const calls = new DeviceCalls;
    return *calls;
}
