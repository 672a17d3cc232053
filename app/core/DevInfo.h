// The identity of the connected instrument, read once off the GUI thread
// after the library reports the instrument ready, and kept in the
// process-wide device list that every window copies from.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QThread>
#include <cstdint>
#include <optional>

struct KvtmApi;

struct DevInfo {
    int devIndex = 0;      // library device index; always 0
    int boardCount = 0;    // boards present (a count, not the highest index)
    int channelCount = 0;  // channels per board: 1, 4, 8 or 16; 8 on the VN3820; -1 unknown
    bool valid = true;
    QString serialNumber;
    QString partNumber;
    QString devName;   // "S" + serial number
    int devType = 0;   // model type code
    QString snPnText;  // "SN/PN:<serial>/<part>"
    // Bit b set when board b is present. A VN3820 may miss boards between
    // present ones (boards 0, 1, 3 give a count of 3 and the mask 0x0B), so
    // selections and per-board loops go by this mask, not by the count.
    std::uint8_t presentBoards = 0;

    bool boardPresent(int board) const {
        return board >= 0 && board < 8 && (presentBoards & (1u << board)) != 0;
    }
    QList<int> presentBoardList() const;
    // Channel rows of the views: two boards' channels side by side on a
    // model with board selectors and two boards or more, else channelCount.
    int shownChannelRows() const;
};
Q_DECLARE_METATYPE(DevInfo)

// Appended by the main window with the record readDeviceInfo made (and by
// MyThreadDevInfo::run, which nothing else runs beside); emptied by the main
// window only when another instrument takes the place of the one it was
// built for. Read once per instrument, by the main window's set-up, which
// hands the records to the session it makes for the instrument and to the
// pages built for it. Read and written on the GUI thread.
extern QList<DevInfo> devInfoList;

// Mask of the boards of a model: board 0 for the single-board models, the
// boards of device 0 that answer GetBoardConn on the VN3820, 0 otherwise.
std::uint8_t presentBoardMask(int type);
// Boards of a model: 1 for the single-board models, the number of present
// boards on the VN3820, -1 for an unknown code.
int boardsForType(int type);
// Channels of a model: 1, 4, 8, 16; 64 on the VN3820; -1 for an unknown code.
int channelsForType(int type);

// The identity of device 0: none when the instrument is not connected or
// its type is refused. Calls the library (never on the GUI thread).
std::optional<DevInfo> readDeviceInfo(const KvtmApi& api);

// Reads the identity of device 0 and appends one record to devInfoList
// (nothing when the instrument is not connected or its type is refused).
class MyThreadDevInfo : public QThread {
    Q_OBJECT
public:
    MyThreadDevInfo() = default;

protected:
    void run() override;
};
