// The task manager's coincidence set-up: the strategies of the next run, the
// offline analysis of recorded files, and the result source the coincidence
// queries read (the live task of the current or last run, or the analysis).
#include <chrono>
#include <filesystem>
#include <system_error>

#include "PlrnLog.h"
#include "PlrnModels.h"
#include "correlation/PlrnParseCo.h"
#include "plrnkvtm.h"
#include "runtime/PlrnLockWithin.h"
#include "runtime/PlrnTaskManager.h"

namespace plrn {

namespace {
// How long an offline start waits for the manager lock.
constexpr auto kOfflineStartLockWait = std::chrono::seconds(3);
constexpr int kMaxVN3820Channels = 8;
}  // namespace

std::int32_t CoincidenceUnitPs(std::int32_t typeCode) {
    const std::int32_t unit = ModelOf(typeCode).t2ResolutionPs;
    return unit > 0 ? unit : 1;
}

int CPlrnTaskManager::DmtchInitialize(std::int32_t dev, std::int32_t board) {
    if (IsBusy()) return PLRN_E_TASK_BUSY;  // nothing changes while a task runs
    m_DmtchDevice.store(dev);
    m_DmtchBoard.store(board);
    m_ptrDevices->ClearModeEnables(RM_CO);
    m_CoChannelMask = 0;
    std::lock_guard<std::mutex> lock(m_mutexSettings);
    m_TaskSettings.m_nCoBoard = board;
    m_TaskSettings.m_nTttrEndMode = 0;
    return PLRN_OK;
}

int CPlrnTaskManager::DmtchModeSelection(std::int32_t dev, std::int32_t mode) {
    if (IsBusy()) return PLRN_E_TASK_BUSY;
    m_DmtchDevice.store(dev);
    m_DmtchMode.store(mode);
    std::lock_guard<std::mutex> lock(m_mutexSettings);
    m_TaskSettings.m_nDmtchMode = mode;
    return PLRN_OK;
}

int CPlrnTaskManager::DmtchAddStrategy(std::int32_t id, const std::int32_t* channels, std::int32_t count,
                                       std::int32_t window, float timeLimitS, std::int32_t resolution,
                                       float coarsePeriod, std::int32_t mode) {
    const std::int32_t dev = m_DmtchDevice.load();
    const std::int32_t type = m_ptrDevices->DeviceTypeCode(dev);
    plrncrtn::StrategySpec spec;
    spec.id = id;
    spec.window = window;
    spec.timeLimitS = timeLimitS;
    spec.coarsePeriod = coarsePeriod;
    spec.mode = mode;
    spec.resolution = mode == 1 ? resolution : CoincidenceUnitPs(type);
    spec.channels.assign(channels, channels + count);
    if (IsVN3820Type(type)) {
        // Channel numbers of the board become numbers of the instrument.
        if (count > kMaxVN3820Channels) return PLRN_E_RANGE;
        for (std::int32_t& c : spec.channels) c += ModelOf(type).slots * m_DmtchBoard.load();
    }
    for (std::int32_t c : spec.channels) {
        if (c < 0 || c > 63) return PLRN_E_RANGE;
    }
    std::int32_t board;
    {
        std::lock_guard<std::mutex> lock(m_mutexSettings);
        board = m_TaskSettings.m_nCoBoard;
    }
    std::uint16_t mask = m_CoChannelMask;
    for (std::int32_t k = 0; k < count; ++k)
        mask = static_cast<std::uint16_t>(mask | (1u << (channels[k] & 31)));
    // Adding a strategy also enables its channels for the recording. A
    // refused enabling (a run is going on, no such instrument) keeps nothing
    // of the call: the next run would otherwise count a strategy the caller
    // was told was not taken. On a board the instrument does not have there
    // is nothing to enable (a recording of it cannot start); the strategy is
    // kept for an analysis of recorded files, which reads no instrument.
    const bool boardOfInstrument = board >= 0 && board < ModelOf(type).boards;
    if (IsBusy() || !m_ptrDevices->IsDeviceConnected(dev)) return PLRN_E_TASK_BUSY;
    if (boardOfInstrument) {
        if (!EnableTTTR(dev, board, mask)) return PLRN_E_TASK_BUSY;
        m_CoChannelMask = mask;
    }
    std::lock_guard<std::mutex> lock(m_mutexSettings);
    if (!boardOfInstrument) {
        // The device's configuration, which the enabling makes on a board of
        // the instrument: the analysis of a chosen file starts from it.
        // Nothing is enabled, so no recording uses it.
        TaskConfig& c = m_mapConfigTTTR[dev];
        c.index = dev;
    }
    m_TaskSettings.m_vecStrategies.push_back(std::move(spec));
    return PLRN_OK;
}

std::shared_ptr<plrncrtn::ICoincidenceSource> CPlrnTaskManager::CoincidenceSource() {
    if (m_DmtchMode.load() == 1) return m_ptrParseCo;
    const std::int32_t now = GetRunMode();
    const TaskMap* tasks = nullptr;
    if (now == RM_CO) {
        tasks = &m_mapRunningTasks;
    } else if (now == RM_IDLE && GetPrevRunMode() == RM_CO) {
        tasks = &m_mapFinishedTasks;
    }
    if (tasks == nullptr) return nullptr;
    std::shared_ptr<plrncrtn::ICoincidenceSource> found;
    std::int32_t foundId = 0;
    for (const auto& [id, task] : *tasks) {
        auto source = std::dynamic_pointer_cast<plrncrtn::ICoincidenceSource>(task);
        if (source && (!found || id < foundId)) {
            found = std::move(source);
            foundId = id;
        }
    }
    return found;
}

std::uint64_t CPlrnTaskManager::DmtchStrategyCount(std::uint32_t id) {
    if (m_DmtchMode.load() != 1 && GetRunMode() != RM_CO && GetPrevRunMode() != RM_CO) return 0;
    TasksLock lock(m_mutexTasks, std::try_to_lock);
    if (!lock.owns_lock()) return 0;
    auto source = CoincidenceSource();
    if (!source) return 0;
    source->RefreshResults();
    return source->Results().StrategyCount(id);
}

int CPlrnTaskManager::DmtchChannelCounts(std::uint64_t* counts) {
    TasksLock lock(m_mutexTasks, std::try_to_lock);
    if (!lock.owns_lock()) return PLRN_E_RANGE;
    auto source = CoincidenceSource();
    if (!source) return PLRN_E_RANGE;
    // Offline results are refreshed here; the live task's at the count query.
    if (m_DmtchMode.load() == 1) source->RefreshResults();
    const std::int32_t perBoard = source->ChannelsPerBoard();
    const std::int32_t board = source->CoincidenceBoard();
    for (std::int32_t j = 0; j < perBoard; ++j) {
        const std::int64_t at = static_cast<std::int64_t>(perBoard) * board + j;
        const std::uint64_t value =
            at >= 0 && at < 64 ? source->Results().Singles(static_cast<std::uint32_t>(at)) : 0;
        if (value != 0) counts[j] = value;  // silent channels keep the caller's value
    }
    return PLRN_OK;
}

std::uint64_t CPlrnTaskManager::DmtchTotalTime(std::int32_t id) {
    if (m_DmtchMode.load() != 1 || id < 0) return 0;
    TasksLock lock(m_mutexTasks, std::try_to_lock);
    if (!lock.owns_lock() || !m_ptrParseCo) return 0;
    return m_ptrParseCo->Results().TotalTime(static_cast<std::uint32_t>(id));
}

int CPlrnTaskManager::DmtchStartOffLine(const std::string& name) {
    if (IsBusy()) return PLRN_E_TASK_BUSY;
    m_bOfflineDone.store(false);
    TasksLock lock(m_mutexTasks, std::defer_lock);
    if (!LockWithin(lock, kOfflineStartLockWait)) return PLRN_E_TASK_BUSY;
    const std::int32_t dev = m_DmtchDevice.load();
    std::string path;
    TaskConfig config;
    {
        std::lock_guard<std::mutex> settings(m_mutexSettings);
        auto it = m_mapConfigTTTR.find(dev);
        if (it == m_mapConfigTTTR.end()) return PLRN_E_TASK_BUSY;
        std::error_code ec;
        const bool exists = std::filesystem::exists(name, ec);
        if (ec) return PLRN_E_TASK_BUSY;  // a status that cannot be read
        if (!exists) {
            // A name relative to the data folder, as after a recording.
            path = it->second.directory + "/" + name;
        } else {
            // A file chosen by the client: the stored strategies apply now.
            path = name;
            for (auto& [index, c] : m_mapConfigTTTR) m_TaskSettings.ApplyTo(c, TT_CO);
            m_TaskSettings.m_nCoBoard = 0;
            m_TaskSettings.m_vecStrategies.clear();
        }
        config = it->second;
    }
    const std::int32_t perBoard = IsVN3820Type(m_ptrDevices->DeviceTypeCode(dev)) ? 8 : 16;
    // An earlier analysis ends before the reports start afresh: its last
    // report must not count for the new one.
    std::shared_ptr<CPlrnParseCo> earlier;
    {
        std::lock_guard<std::mutex> swap(m_mutexParseCo);
        earlier.swap(m_ptrParseCo);
    }
    earlier.reset();
    m_bOfflineDone.store(false);
    m_OfflineProgress.store(0);
    BeginRunEnd();
    const std::uint64_t serial = m_nRunSerial.load();
    m_nOfflineSerial.store(serial);
    auto analysis = std::make_shared<CPlrnParseCo>(path, config.strategies, config.coBoard, perBoard);
    // The reader's last act; the analysis is alive while its reader runs.
    analysis->SetCompletedCallback([this, serial, a = analysis.get()](bool done) {
        if (m_nRunSerial.load() == serial) {
            // Files of a few bytes hold no whole word: no data either.
            if (a->WholeWordBytes() == 0) {
                WriteLogF("Offline analysis: no data in %s", a->Path().c_str());
                NoteRunEnd(RunEnd::NoData);
            } else if (a->BytesRead() < a->TotalSize() && !a->Array().AllDone() &&
                       m_RunEnd.Reason() != RunEnd::UserStop) {
                // Ended before the end of its files, unasked: a file that
                // could not be read.
                NoteRunEnd(RunEnd::Failed);
            } else {
                NoteRunEnd(RunEnd::Condition);
            }
        }
        m_bOfflineDone.store(done);
    });
    analysis->SetProgressCallback(
        [this](std::uint32_t p) { m_OfflineProgress.store(static_cast<std::int32_t>(p)); });
    {
        std::lock_guard<std::mutex> swap(m_mutexParseCo);
        m_ptrParseCo = analysis;
    }
    if (analysis->Start()) return PLRN_OK;
    // Refused: no run goes on.
    NoteRunEnd(RunEnd::Failed);
    m_nOfflineSerial.store(~std::uint64_t(0));
    return PLRN_E_TASK_BUSY;
}

bool CPlrnTaskManager::DmtchOfflineCompleted(std::int32_t* progress) {
    TasksLock lock(m_mutexTasks, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    *progress = m_OfflineProgress.load();
    return m_bOfflineDone.load();
}

std::shared_ptr<CPlrnParseCo> CPlrnTaskManager::OfflineAnalysis() const {
    std::lock_guard<std::mutex> lock(m_mutexParseCo);
    return m_ptrParseCo;
}

void CPlrnTaskManager::DmtchStopOffLine() {
    // The stop needs no lock beyond the pointer's own: the window's other
    // calls go on while it ends the analysis.
    if (std::shared_ptr<CPlrnParseCo> analysis = OfflineAnalysis()) {
        if (!analysis->IsDone() && m_nOfflineSerial.load() == m_nRunSerial.load())
            NoteRunEnd(RunEnd::UserStop);
        analysis->Stop();
    }
}

}  // namespace plrn
