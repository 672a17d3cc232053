// Helpers of the recording task tests against the scripted instrument: the
// task settings of a run, a task body on its own thread as the task pool
// runs it, and the single data file of a run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeInstrument.h"
#include "RecordingTestUtil.h"
#include "runtime/PlrnTask.h"

namespace plrn::test {

constexpr std::uint32_t kEnd = 0xEEEEDDDD;

inline TaskConfig Config(const std::string& dir, std::int32_t fileMode) {
    TaskConfig c;
    c.index = 0;
    c.directory = dir;
    c.fileMode = fileMode;
    c.collectTimeMs = 3600000;
    c.maxFileSize = 0x20000000;
    c.splitValue = 100;
    return c;
}

// Runs a task body on its own thread, as the task pool does.
class Runner {
public:
    explicit Runner(std::shared_ptr<CPlrnTask> task) : m_task(std::move(task)) {
        m_task->BindCallbacks([this](std::int32_t id) { finished.push_back(id); }, nullptr,
                              [this] { ++outOfDisk; });
        m_thread = std::thread([t = m_task] { t->Execute(); });
    }
    ~Runner() { Join(); }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool WaitRunning() {
        return WaitFor([&] { return m_task->State() == TS_RUNNING || m_task->State() == TS_FINISHED; });
    }
    std::vector<std::int32_t> finished;  // read after Join
    int outOfDisk = 0;

private:
    std::shared_ptr<CPlrnTask> m_task;
    std::thread m_thread;
};

inline std::string OnlyFile(const std::string& dir) {
    const auto files = ListFiles(dir);
    return files.size() == 1 ? files[0] : std::string("<" + std::to_string(files.size()) + " files>");
}

}  // namespace plrn::test
