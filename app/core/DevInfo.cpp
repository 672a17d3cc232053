#include "DevInfo.h"

#include <bit>

#include "KvtmApi.h"
#include "SettingsHelpers.h"

QList<DevInfo> devInfoList;

QList<int> DevInfo::presentBoardList() const {
    QList<int> boards;
    for (int b = 0; b < 8; ++b)
        if (boardPresent(b)) boards.append(b);
    return boards;
}

std::uint8_t presentBoardMask(int type) {
    if (type == kTypeVn3820) {
        std::uint8_t mask = 0;
        for (int b = 0; b < 8; ++b)
            if (kvtm().GetBoardConn(0, b)) mask |= std::uint8_t(1u << b);
        return mask;
    }
    if (isVn48Type(type) || isRq50x0Type(type)) return 0x01;
    return 0;
}

namespace {

int boardsFromMask(int type, std::uint8_t mask) {
    if (type == kTypeVn3820) return std::popcount(mask);
    if (isVn48Type(type) || isRq50x0Type(type)) return 1;
    return -1;
}

}  // namespace

int boardsForType(int type) { return boardsFromMask(type, presentBoardMask(type)); }

int channelsForType(int type) {
    switch (type) {
        case kTypeVn48x1:
        case kTypeRq5010:
            return 1;
        case kTypeVn48x4:
        case kTypeRq5040:
            return 4;
        case kTypeVn48x8:
        case kTypeRq5080:
            return 8;
        case kTypeVn48x16:
            return 16;
        case kTypeVn3820:
            return 64;
        default:
            return -1;
    }
}

void MyThreadDevInfo::run() {
    const KvtmApi& api = kvtm();
    if (!api.DevConnected(0)) return;
    unsigned int type = 0;
    if (api.GetDevType(0, &type) != 0) return;
    char* serial = api.GetSerialNumber(0);
    char* part = api.GetPartNumber(0);

    const int code = int(type);
    const std::uint8_t mask = presentBoardMask(code);
    DevInfo info;
    info.devIndex = 0;
    info.boardCount = boardsFromMask(code, mask);
    info.channelCount = code == kTypeVn3820 ? 8 : channelsForType(code);
    info.valid = true;
    info.serialNumber = serial ? QString::fromUtf8(serial) : QString();
    info.partNumber = part ? QString::fromUtf8(part) : QString();
    info.devName = QStringLiteral("S") + info.serialNumber;
    info.devType = code;
    info.snPnText = QStringLiteral("SN/PN") + QStringLiteral(":") + info.serialNumber + QStringLiteral("/") +
                    info.partNumber;
    info.presentBoards = mask;
    devInfoList.append(info);

    api.FreeSerialNumberStr(serial);
    api.FreePartNumString(part);
    QThread::msleep(1);
}
