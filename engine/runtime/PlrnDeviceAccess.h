// What the task runtime needs of the instruments, in one interface: the
// device manager behind it in the library, a fake in the runtime's tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace plrn {

class IPlrnDeviceAccess {
public:
    virtual ~IPlrnDeviceAccess() = default;

    // The slot holds a model whose connected flag is set.
    virtual bool IsDeviceConnected(int index) = 0;
    // Cached type code of the slot's model; 0 when none.
    virtual int DeviceTypeCode(int index) = 0;
    // Reads the sync and channel input status of a connected instrument into
    // its caches (the idle counting task); false when there is none.
    virtual bool RefreshInputStatus(int index) = 0;
    // Stop commands of every mode to every connected instrument, then an
    // input flush.
    virtual void StopAllDevices() = 0;
    // Device preparation before a run (the auxiliary flag); false stops the
    // preparation of later devices.
    virtual bool PrepareForRun(int index) = 0;

    virtual bool SetT1ChannelEnable(int index, int board, int mask) = 0;
    virtual std::uint64_t GetT1ChannelEnable(int index) = 0;
    virtual bool SetTttrChannelEnable(int index, int board, int mask) = 0;
    virtual std::uint64_t GetTttrChannelEnable(int index) = 0;
    virtual bool SetIttrChannelEnable(int index, int board, int mask) = 0;
    virtual std::uint64_t GetIttrChannelEnable(int index) = 0;
    // Clears the channel enables that a run of `mode` consumed.
    virtual void ClearModeEnables(int mode) = 0;

    // Writes the T1 interval (ms) to every board of a connected instrument
    // that is there, retrying each write up to 10 times; stores it only when
    // every write succeeded. False when a write failed; true when not
    // connected.
    virtual bool WriteT1Interval(int index, std::uint32_t ms) = 0;

    // A change of the instruments that forgets them was noticed (a removal,
    // or an arrival after one): the next discovery looks at the instruments
    // again, unless one has looked at them since the notice.
    virtual void NoteDeviceChange() {}
    // Discovery again: `full` after a change that forgets the instruments
    // (noted when it was noticed); otherwise a discovery that already
    // succeeded is kept. True when instruments are there afterwards.
    virtual bool Rediscover(bool full) = 0;
    // Asks a running discovery to give up (library shutdown).
    virtual void AbortDiscovery() {}
    // After a removal notice during a run: the instruments found gone are not
    // connected from now on; answers their device indices.
    virtual std::vector<int> NoteRemovedInstruments() { return {}; }
};

// The device manager of the process behind the interface. The manager is
// looked up on every call, never kept: it may not exist yet or any more.
std::shared_ptr<IPlrnDeviceAccess> MakeDeviceManagerAccess();

}  // namespace plrn
