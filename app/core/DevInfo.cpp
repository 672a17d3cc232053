/*
 * Builds the connected instrument's identity from the device library and the model table. The
 * model code gives the channels per board. A bitmask of the boards that answer shows which boards
 * are present, and its bit count shows how many. readDeviceInfo builds one record for device 0,
 * and the thread's run appends it to devInfoList.
 */
#include "app/core/DevInfo.h"

#include <bit>

#include "app/core/KvtmApi.h"
#include "app/core/ModelTable.h"

QList<DevInfo> devInfoList;

QList<int> DevInfo::presentBoardList() const {
    QList<int> boards;
    for (int b = 0; b < 8; ++b)
        if (boardPresent(b)) boards.append(b);
    return boards;
}

int DevInfo::shownChannelRows() const {
    // For example, two boards of 8 channels on a model with board selectors show 16 rows.
    if (familyOf(devType).boardSelectors && boardCount >= 2) return 2 * modelOf(devType).channelsPerBoard;
    return channelCount;
}

std::uint8_t presentBoardMask(int type) {
    const int boards = modelOf(type).maxBoards;
    if (boards > 1) {
        std::uint8_t mask = 0;
        for (int b = 0; b < boards; ++b)
            if (kvtm().GetBoardConn(0, b)) mask |= std::uint8_t(1u << b);
        return mask;
    }
    // A single-board model counts board 0 as present without asking; an unknown model (maxBoards 0
    // or less) gets no boards.
    return boards == 1 ? 0x01 : 0;
}

namespace {

int boardsFromMask(int type, std::uint8_t mask) {
    const int boards = modelOf(type).maxBoards;
    // Counts the set bits, so boards 0, 1 and 3 (mask 0x0B) give 3.
    if (boards > 1) return std::popcount(mask);
    return boards == 1 ? 1 : -1;
}

}  // namespace

int boardsForType(int type) { return boardsFromMask(type, presentBoardMask(type)); }

int channelsForType(int type) { return modelChannels(type); }

std::optional<DevInfo> readDeviceInfo(const KvtmApi& api) {
    if (!api.DevConnected(0)) return std::nullopt;
    unsigned int type = 0;
    if (api.GetDevType(0, &type) != 0) return std::nullopt;
    char* serial = api.GetSerialNumber(0);
    char* part = api.GetPartNumber(0);

    const int code = int(type);
    const std::uint8_t mask = presentBoardMask(code);
    DevInfo info;
    info.devIndex = 0;
    info.boardCount = boardsFromMask(code, mask);
    info.channelCount = modelOf(code).channelsPerBoard;
    info.valid = true;
    info.serialNumber = serial ? QString::fromUtf8(serial) : QString();
    info.partNumber = part ? QString::fromUtf8(part) : QString();
    info.devName = QStringLiteral("S") + info.serialNumber;
    info.devType = code;
    info.snPnText = QStringLiteral("SN/PN") + QStringLiteral(":") + info.serialNumber + QStringLiteral("/") +
                    info.partNumber;
    info.presentBoards = mask;

    // The library's strings are released only after they have been copied into QString.
    api.FreeSerialNumberStr(serial);
    api.FreePartNumString(part);
    return info;
}

void MyThreadDevInfo::run() {
    if (std::optional<DevInfo> info = readDeviceInfo(kvtm())) devInfoList.append(*info);
    QThread::msleep(1);
}
