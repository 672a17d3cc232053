// The model object of one instrument: identity, geometry, parameter caches,
// channel-enable masks and the start and stop commands of the measurement
// modes. Made in two phases: the constructor only keeps its arguments, and
// Open() identifies the instrument and fills the caches once the object is
// complete, so that every model's own register forms take part.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "PlrnDeviceDriver.h"
#include "PlrnModels.h"
#include "PlrnRegisters.h"

namespace plrn {

class CPlrnDevice {
public:
    static constexpr int kMaxBoards = 8;
    static constexpr int kChannelEntries = 64;

    CPlrnDevice(std::int32_t index, std::shared_ptr<CPlrnDeviceDriver> driver);
    CPlrnDevice(const CPlrnDevice&) = delete;
    CPlrnDevice& operator=(const CPlrnDevice&) = delete;
    virtual ~CPlrnDevice();

    // Second phase of construction, run once by the factory: Init() and then
    // the model's own start-up reads. When Init() fails the object stays
    // made but not connected. Answers whether the object is connected.
    bool Open();

    // ---- virtual operations ------------------------------------------------
    virtual std::string GetDeviceName();
    virtual std::string GetModelName(std::int32_t typeCode);

    virtual std::int32_t GetSignalStatus(std::int32_t board, std::int32_t channel);
    virtual bool LoadSignalStatus(std::int32_t board, std::int32_t channel);
    virtual bool LoadSyncStatus();

    virtual std::int32_t GetStartDelay(std::int32_t board);
    virtual bool LoadStartDelays();
    virtual bool SetStartDelay(std::int32_t board, std::int32_t value);

    virtual std::int32_t GetStopDelay(std::int32_t board, std::int32_t channel);
    virtual bool LoadStopDelays();
    virtual bool SetStopDelay(std::int32_t board, std::int32_t channel, std::int32_t value);

    virtual std::int32_t GetStopImpedance(std::int32_t board, std::int32_t channel);
    virtual bool LoadStopImpedances();
    virtual bool SetStopImpedance(std::int32_t board, std::int32_t channel, std::int32_t value);

    virtual std::int32_t GetStopThreshold(std::int32_t board, std::int32_t channel);
    virtual bool LoadStopThresholds();
    virtual bool SetStopThreshold(std::int32_t board, std::int32_t channel, std::int32_t value);

    virtual std::int32_t GetStopEdge(std::int32_t board, std::int32_t channel);
    virtual bool LoadStopEdges();
    virtual bool SetStopEdge(std::int32_t board, std::int32_t channel, std::int32_t value);

    virtual std::uint32_t GetAuxWord();
    virtual bool LoadAuxWord();
    virtual void SetAuxFlag();
    virtual void ClearAuxFlag();
    virtual std::uint8_t GetAuxFlag();
    virtual bool StoreAuxFlag();
    virtual bool LoadAuxFlag();

    virtual std::uint32_t GetSerialNumber();
    virtual bool LoadSerialNumber();
    virtual std::uint32_t GetPartNumber();
    virtual bool LoadPartNumber();

    virtual std::uint32_t GetChannelMapping();
    virtual bool SetChannelMapping(std::int32_t board, std::uint32_t flag);
    virtual bool LoadChannelMapping();
    virtual std::uint32_t GetChannelMapAux();
    virtual bool SetChannelMapAux(std::int32_t board, std::uint32_t value);
    virtual bool LoadChannelMapAux();
    virtual bool SetDataInterface(std::uint32_t value);
    virtual std::uint16_t GetT1T3WindowBack();
    virtual bool SetT1T3WindowBack(std::int32_t board, std::uint32_t value);
    virtual bool LoadT1T3WindowBack();
    virtual std::uint8_t GetT1BinCode();
    virtual bool LoadT1BinCode();

    virtual bool StartT2();
    virtual bool StopT2();
    virtual bool StartT3();
    virtual bool StopT3();

    virtual std::uint32_t GetT1BinSize();
    virtual bool SetT1BinSize(std::uint32_t value);
    virtual bool LoadT1BinSize();

    // ---- non-virtual operations ---------------------------------------------
    // Identifies the instrument and fills the start-up caches (run by Open).
    bool Init();
    // `logFailure` false: a failed read writes no log line (the caller
    // reports it).
    bool LoadDeviceType(bool logFailure = true);
    bool LoadFirmwareVersions();
    bool LoadStartImpedance();
    bool LoadTimeWindowRes();

    std::uint32_t GetT1ChannelMask(std::int32_t board);
    // Merge one board's channel mask (only that board's slots change).
    void SetTttrChannelEnable(std::int32_t board, std::uint64_t mask);
    void SetIttrChannelEnable(std::int32_t board, std::uint64_t mask);
    void SetT1ChannelEnable(std::int32_t board, std::uint64_t mask);
    // Enables a board for a mode and merges its channel mask.
    void EnableT1(std::int32_t board, std::uint64_t mask);
    void EnableTttr(std::int32_t board, std::uint64_t mask);
    void EnableIttr(std::int32_t board, std::uint64_t mask);
    // Forgets the board and channel enables of a mode (after its run).
    void ClearT1Enables();
    void ClearTttrEnables();
    void ClearIttrEnables();
    // Writes the TTTR mask of every board with a non-zero part.
    bool StoreTttRChannelEnableStatus();
    bool StartT1(std::int32_t board, std::uint32_t value);

    // ---- per-board and instrument-wide parameters --------------------------
    // Each setter writes the register (of every board where it says so: the
    // boards that are there, see IsBoardAbsent) and keeps the value written
    // in the cache; a register the model does not have is left alone and the
    // setter succeeds. Loads read the instrument
    // into the cache; getters read the cache only.
    bool SetStartThreshold(std::int32_t board, std::int32_t value);
    bool SetStartImpedance(std::int32_t value);  // every board
    bool SetStartEdge(std::int32_t value);       // every board
    bool LoadStartEdges();
    bool SetStartFreqDiv(std::int32_t value);   // every board
    bool SetTimeWindowRes(std::int32_t value);  // every board
    // Every board; after each written board every board is read back.
    bool SetBlockedWindow(std::int32_t value);
    bool SetPulseCycle(std::int32_t board, std::int32_t value);
    bool SetGateHLWidth(std::int32_t value);
    bool LoadGateHLWidth();
    bool SetGateDelay(std::int32_t value);
    bool LoadGateDelay();
    bool SetGateControl(std::int32_t value);
    bool LoadGateControl();
    // The data-overflow register of a board (TTTR or ITTR) into *value.
    bool LoadTttrDataOverflow(std::int32_t board, std::int32_t* value);
    bool LoadIttrDataOverflow(std::int32_t board, std::int32_t* value);
    // Writes the T1 interval (ms) to every board that is there, each write
    // tried up to kIntervalWriteTries times; kept only when every one took it.
    bool WriteT1Interval(std::uint32_t ms);
    bool SaveConfigParam(std::int32_t board, std::uint32_t value);
    // The identity register of the board answers the identity value.
    bool ReadBoardIdentity(std::int32_t board);
    // What answers through the transport now: its model code or serial
    // number, read without touching the caches (which stay the identified
    // instrument's).
    bool ReadModelCode(std::int32_t* code);
    bool ReadSerialNumber(std::uint32_t* serial);
    // Stop commands of every mode, then an input flush.
    void StopAllModes();
    // Before a run: clears and stores the auxiliary flag.
    bool PrepareForRun();

    std::int32_t GetStartThreshold(std::int32_t board) const;
    std::int32_t GetStartImpedance(std::int32_t board) const;
    std::int32_t GetStartEdge(std::int32_t board) const;
    std::int32_t GetStartFreqDiv(std::int32_t board) const;
    std::int32_t GetTimeWindowRes(std::int32_t board) const;
    std::int32_t GetBlockedWindow(std::int32_t board) const;
    std::int32_t GetPulseCycle(std::int32_t board) const;
    std::int32_t GetSyncStatus(std::int32_t board) const;
    std::int32_t GetGateHLWidth() const { return m_GateHLWidth.load(); }
    std::int32_t GetGateDelay() const { return m_GateDelay.load(); }
    std::int32_t GetGateControl() const { return m_GateControl.load(); }

    // ---- identity, geometry and state (constant once opened, or atomic) -----
    // Cache index of (board, channel), or -1 when the pair lies outside this
    // instrument's boards and channel slots.
    int ChannelIndex(std::int32_t board, std::int32_t channel) const;
    // True for a board of this instrument (0 .. boards - 1).
    bool IsBoardInRange(std::int32_t board) const;
    // Identified at opening and still there: a driver that found its link
    // gone answers for itself.
    bool IsConnected() const {
        return m_bConnected.load(std::memory_order_acquire) && m_ptrDeviceDriver->IsConnected();
    }
    bool IsBoardPresent(std::int32_t board) const;
    // The instrument said which of its boards answer (at identification),
    // and this one did not: nothing is written to or read from it, a
    // setting of every board leaves it out, a call naming it is refused.
    bool IsBoardAbsent(std::int32_t board) const;
    std::int32_t GetDeviceType() const { return m_nDeviceType.load(std::memory_order_acquire); }
    std::int32_t Index() const { return m_nIndex; }
    const std::shared_ptr<CPlrnDeviceDriver>& Driver() const { return m_ptrDeviceDriver; }
    std::uint64_t BoardCount() const { return m_nBoardCount; }
    std::uint64_t ChannelCount() const { return m_nChannelCount; }
    std::uint64_t ChannelSlots() const { return m_nChannelSlots; }
    std::string Firmware(std::int32_t board) const;
    std::int32_t GetResolution() const { return m_nResolution.load(); }
    std::uint64_t TttrChannelMask() const { return m_TttrChannelMask.load(); }
    std::uint64_t IttrChannelMask() const { return m_IttrChannelMask.load(); }
    std::uint64_t T1ChannelMask() const { return m_T1ChannelMask.load(); }
    std::uint8_t TttrBoardEnable() const { return m_TttrBoardEnable.load(); }
    std::uint8_t T1BoardEnable() const { return m_T1BoardEnable.load(); }
    std::uint8_t PresentBoards() const { return m_PresentBoards.load(); }
    std::int64_t T2StartTick() const { return m_T2StartTick.load(); }
    std::int32_t T1Interval() const { return m_T1Interval.load(); }

    static constexpr int kIntervalWriteTries = 10;

protected:
    // The model's own start-up steps, run by Open() after Init(); `identified`
    // tells whether Init() succeeded (the model reads registers only then).
    virtual void OnOpened(bool identified) { (void)identified; }

    bool Supported(RegisterId id) const;
    // Walks every channel of the type code (board i / slots, channel i mod
    // slots) reading `id` into `cache`; false at the first failed read.
    bool LoadPerChannel(RegisterId id, std::atomic<std::int32_t>* cache);
    // Writes `id` of (board, channel) and stores the value on success.
    bool SetPerChannel(RegisterId id, std::atomic<std::int32_t>* cache, std::int32_t board,
                       std::int32_t channel, std::int32_t value);
    // Reads `id` of every board into `cache`; false at the first failed read.
    bool LoadPerBoard(RegisterId id, std::atomic<std::int32_t>* cache);
    // Writes `id` to every board that is there, going on after a failed
    // write; the cache of each written board keeps the value. True when every
    // write succeeded.
    bool SetPerBoard(RegisterId id, std::atomic<std::int32_t>* cache, std::int32_t value);
    // Reads `id` of one board into `out`.
    bool ReadReg(RegisterId id, std::uint32_t* out, std::int32_t board = 0, std::int32_t channel = 0);
    bool WriteReg(RegisterId id, std::uint32_t value, std::int32_t board = 0, std::int32_t channel = 0);
    bool SendCommand(RegisterId id);
    void MergeMask(std::atomic<std::uint64_t>& target, std::int32_t board, std::uint64_t mask);
    // Boards to walk: the model's, at most kMaxBoards.
    std::int32_t Boards() const;

    // ---- data ---------------------------------------------------------------
    std::shared_ptr<CPlrnDeviceDriver> m_ptrDeviceDriver;
    std::string m_strName;  // set by the model's constructor, then constant
    std::atomic<bool> m_bConnected{false};
    std::int32_t m_nIndex = 0;
    std::atomic<std::int32_t> m_nDeviceType{0};
    // Geometry: set during Open(), constant once the object is published.
    std::uint64_t m_nBoardCount = 0;
    std::uint64_t m_nChannelCount = 0;
    std::uint64_t m_nChannelSlots = 16;
    std::uint64_t m_nMaskWidth = 0;
    // Firmware text per board: written during Open() only.
    std::string m_strFirmware[kMaxBoards];
    std::atomic<std::uint8_t> m_PresentBoards{0};
    std::atomic<std::int32_t> m_nResolution{0};
    std::atomic<std::uint32_t> m_nSerialNumber{0};
    std::atomic<std::uint32_t> m_nPartNumber{0};

    std::atomic<std::uint64_t> m_TttrChannelMask{0};
    std::atomic<std::uint64_t> m_IttrChannelMask{0};
    std::atomic<std::uint64_t> m_T1ChannelMask{0};
    std::atomic<std::uint8_t> m_TttrBoardEnable{0};
    std::atomic<std::uint8_t> m_T1BoardEnable{0};
    std::atomic<std::uint8_t> m_IttrBoardEnable{0};
    std::atomic<std::int64_t> m_T2StartTick{0};

    // Parameter caches: per board (8) and per channel (64, board * slots + channel).
    std::atomic<std::int32_t> m_SyncStatus[kMaxBoards] = {};
    std::atomic<std::int32_t> m_SignalStatus[kChannelEntries] = {};
    std::atomic<std::int32_t> m_StartThreshold[kMaxBoards] = {};
    std::atomic<std::int32_t> m_StopThreshold[kChannelEntries] = {};
    std::atomic<std::int32_t> m_StartImpedance[kMaxBoards] = {};
    std::atomic<std::int32_t> m_StopImpedance[kChannelEntries] = {};
    std::atomic<std::int32_t> m_StartEdge[kMaxBoards] = {};
    std::atomic<std::int32_t> m_StopEdge[kChannelEntries] = {};
    std::atomic<std::int32_t> m_StartDelay[kMaxBoards] = {};
    std::atomic<std::int32_t> m_StopDelay[kChannelEntries] = {};
    std::atomic<std::int32_t> m_StartFreqDiv[kMaxBoards] = {};
    std::atomic<std::int32_t> m_TimeWindowRes[kMaxBoards] = {};
    std::atomic<std::int32_t> m_BlockedWindow[kMaxBoards] = {};
    std::atomic<std::int32_t> m_PulseCycle[kMaxBoards] = {};
    std::atomic<std::int32_t> m_GateHLWidth{0};
    std::atomic<std::int32_t> m_GateDelay{0};
    std::atomic<std::int32_t> m_GateControl{0};
    std::atomic<std::int32_t> m_DataOverflow{0};
    std::atomic<std::int32_t> m_T1Interval{0};

private:
    bool m_bOpened = false;
};

// RQ5010, RQ5040 and RQ5080.
class CPlrnDeviceRQ50X0 : public CPlrnDevice {
public:
    CPlrnDeviceRQ50X0(std::int32_t index, std::shared_ptr<CPlrnDeviceDriver> driver);
    ~CPlrnDeviceRQ50X0() override;

    std::string GetModelName(std::int32_t typeCode) override;
    bool LoadStopImpedances() override;
    bool SetStopImpedance(std::int32_t board, std::int32_t channel, std::int32_t value) override;
    std::uint32_t GetAuxWord() override;
    bool LoadAuxWord() override;
    void SetAuxFlag() override;
    void ClearAuxFlag() override;
    std::uint8_t GetAuxFlag() override;
    bool StoreAuxFlag() override;
    bool LoadAuxFlag() override;

protected:
    void OnOpened(bool identified) override;

    std::atomic<std::uint32_t> m_nAuxWord{0};
    std::atomic<bool> m_bAuxFlag{false};
};

// The eight-board VN3820.
class CPlrnDeviceVN3820 : public CPlrnDevice {
public:
    CPlrnDeviceVN3820(std::int32_t index, std::shared_ptr<CPlrnDeviceDriver> driver);
    ~CPlrnDeviceVN3820() override;

    std::string GetModelName(std::int32_t typeCode) override;
    bool StartT2() override;
    bool StopT2() override;
    bool StartT3() override;
    bool StopT3() override;

protected:
    void OnOpened(bool identified) override;
};

// The VN48 family with one, four, eight or sixteen channels; channels 8 to 15
// use the second register bank.
class CPlrnDeviceVN2C48 : public CPlrnDevice {
public:
    CPlrnDeviceVN2C48(std::int32_t index, std::shared_ptr<CPlrnDeviceDriver> driver);
    ~CPlrnDeviceVN2C48() override;

    std::string GetDeviceName() override;
    bool LoadSignalStatus(std::int32_t board, std::int32_t channel) override;
    bool LoadStopDelays() override;
    bool SetStopDelay(std::int32_t board, std::int32_t channel, std::int32_t value) override;
    bool LoadStopImpedances() override;
    bool SetStopImpedance(std::int32_t board, std::int32_t channel, std::int32_t value) override;
    bool LoadStopThresholds() override;
    bool SetStopThreshold(std::int32_t board, std::int32_t channel, std::int32_t value) override;
    bool LoadStopEdges() override;
    bool SetStopEdge(std::int32_t board, std::int32_t channel, std::int32_t value) override;

    std::uint32_t GetChannelMapping() override;
    bool SetChannelMapping(std::int32_t board, std::uint32_t flag) override;
    bool LoadChannelMapping() override;
    std::uint32_t GetChannelMapAux() override;
    bool SetChannelMapAux(std::int32_t board, std::uint32_t value) override;
    bool LoadChannelMapAux() override;
    bool SetDataInterface(std::uint32_t value) override;
    std::uint16_t GetT1T3WindowBack() override;
    bool SetT1T3WindowBack(std::int32_t board, std::uint32_t value) override;
    bool LoadT1T3WindowBack() override;
    std::uint8_t GetT1BinCode() override;
    bool LoadT1BinCode() override;

    std::uint32_t GetT1BinSize() override;
    bool SetT1BinSize(std::uint32_t value) override;
    bool LoadT1BinSize() override;

    // Tries of one T1 bin-size write.
    static constexpr int kT1BinSizeTries = 10;

protected:
    void OnOpened(bool identified) override;

    std::atomic<std::uint32_t> m_nT1BinSize{1};
    std::atomic<std::uint16_t> m_nWindowBack{0};
    std::atomic<std::uint32_t> m_nChannelMapping{0};
    std::atomic<std::uint32_t> m_nChannelMapAux{0};
    std::atomic<std::uint8_t> m_nT1BinCode{0};

private:
    // Per-channel load or store through the ordinary bank (channels 0..7)
    // or the second bank (8..15).
    bool LoadBanked(RegisterId id, RegisterId idBank2, std::atomic<std::int32_t>* cache);
    bool SetBanked(RegisterId id, RegisterId idBank2, std::atomic<std::int32_t>* cache, std::int32_t board,
                   std::int32_t channel, std::int32_t value);
};

}  // namespace plrn
