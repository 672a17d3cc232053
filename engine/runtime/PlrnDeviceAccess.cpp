/*
 * Adapts the process device manager to IPlrnDeviceAccess by looking the manager up on each call
 * and forwarding to it with the same slot index. When there is no manager, each method answers a
 * neutral value: false for tests, setters, preparation and rediscovery, 0 for type codes and
 * enables, an empty list for removed instruments, and nothing is done for the void calls.
 * WriteT1Interval is the exception and answers true. ClearModeEnables does not forward; it walks
 * every slot itself and picks the enables to clear from the mode.
 */
#include "runtime/PlrnDeviceAccess.h"

#include "PlrnLog.h"
#include "model/PlrnDeviceManager.h"

namespace plrn {

namespace {

// The process device manager, looked up on every call: it may be made later
// than the task manager and is gone after shutdown.
class CDeviceManagerAccess final : public IPlrnDeviceAccess {
public:
    bool IsDeviceConnected(int index) override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        return dm != nullptr && dm->IsDeviceConnected(index);
    }
    int DeviceTypeCode(int index) override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        return dm == nullptr ? 0 : dm->CachedDeviceType(index);
    }
    bool RefreshInputStatus(int index) override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        return dm != nullptr && dm->RefreshInputStatus(index);
    }
    void StopAllDevices() override {
        if (CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance()) dm->StopAllDevices();
    }
    bool PrepareForRun(int index) override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        return dm != nullptr && dm->PrepareForRun(index);
    }
    bool SetT1ChannelEnable(int index, int board, int mask) override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        return dm != nullptr && dm->SetT1ChannelEnable(index, board, Mask(mask));
    }
    std::uint64_t GetT1ChannelEnable(int index) override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        return dm == nullptr ? 0 : dm->GetT1ChannelEnable(index);
    }
    bool SetTttrChannelEnable(int index, int board, int mask) override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        return dm != nullptr && dm->SetTttrChannelEnable(index, board, Mask(mask));
    }
    std::uint64_t GetTttrChannelEnable(int index) override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        return dm == nullptr ? 0 : dm->GetTttrChannelEnable(index);
    }
    bool SetIttrChannelEnable(int index, int board, int mask) override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        return dm != nullptr && dm->SetIttrChannelEnable(index, board, Mask(mask));
    }
    std::uint64_t GetIttrChannelEnable(int index) override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        return dm == nullptr ? 0 : dm->GetIttrChannelEnable(index);
    }

    void ClearModeEnables(int mode) override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        if (dm == nullptr) return;
        // Every slot of the manager is visited, connected or not, so a mode's enables are cleared
        // on all instruments at once.
        for (int i = 0; i < CPlrnDeviceManager::kSlots; ++i) {
            std::shared_ptr<CPlrnDevice> device = dm->GetDevice(i);
            if (!device) {
                // An unconnected model is not handed out; the ITTR enables
                // of such a slot are cleared through its snapshot.
                if (mode == 6 || mode == 7) {
                    // The snapshot is taken once in the if-initialiser, and both the table and
                    // that slot's entry must be non-null before the enables are cleared.
                    if (auto table = dm->Snapshot(); table && table->slots[i])
                        table->slots[i]->ClearIttrEnables();
                }
                continue;
            }
            // Mode 1 clears T1 enables; 2, 3, 4 and 8 clear TTTR enables; 6 and 7 clear ITTR
            // enables; any other mode, such as 5, clears nothing.
            switch (mode) {
                case 1:
                    device->ClearT1Enables();
                    break;
                case 2:
                case 3:
                case 4:
                case 8:
                    device->ClearTttrEnables();
                    break;
                case 6:
                case 7:
                    device->ClearIttrEnables();
                    break;
                default:
                    break;
            }
        }
    }

    bool WriteT1Interval(int index, std::uint32_t ms) override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        // With no manager, the answer is true, the same as for an index with no device.
        if (dm == nullptr) return true;
        std::shared_ptr<CPlrnDevice> device = dm->GetDevice(index);
        // The interval is written only through a device that the manager hands out for this index.
        return !device || device->WriteT1Interval(ms);  // nothing connected there: true
    }

    void NoteDeviceChange() override {
        if (CPlrnDeviceManager* dm = CPlrnDeviceManager::PeekInstance()) dm->InvalidateDiscovery();
    }
    bool Rediscover(bool /*full*/) override {
        // The table was marked stale when the change was noticed: a discovery
        // that has looked at the instruments since (a client's InitDev) is
        // kept, and the instruments are not taken away again.
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        // The `full` argument is ignored, and false is always passed, so an earlier successful
        // discovery is kept.
        return dm != nullptr && dm->Rediscover(false);
    }
    void AbortDiscovery() override {
        if (CPlrnDeviceManager* dm = CPlrnDeviceManager::PeekInstance()) dm->AbortDiscovery();
    }
    std::vector<int> NoteRemovedInstruments() override {
        CPlrnDeviceManager* dm = CPlrnDeviceManager::GetInstance();
        if (dm == nullptr) return {};
        const std::vector<std::int32_t> gone = dm->NoteRemovedUsbInstruments();
        // The manager's int32 indices are copied element by element into a vector of int.
        return std::vector<int>(gone.begin(), gone.end());
    }

private:
    // Going through uint32 first keeps a negative mask from sign-extending: -1 becomes
    // 0x00000000FFFFFFFF, not all 64 bits set.
    static std::uint64_t Mask(int mask) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(mask));
    }
};

}  // namespace

// The adapter has no fields, so every instance made here behaves the same.
std::shared_ptr<IPlrnDeviceAccess> MakeDeviceManagerAccess() {
    return std::make_shared<CDeviceManagerAccess>();
}

}  // namespace plrn
