#include "recording/PlrnDataFiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "PlrnHelpers.h"
#include "PlrnLog.h"
#include "PlrnModels.h"

namespace plrn {

namespace {
// Stream buffer of a data file: blocks of a few KiB are gathered into larger
// writes.
constexpr std::size_t kFileBufferBytes = 1 << 20;
}  // namespace

const char* DataFileExtension(std::int32_t fileMode) {
    switch (fileMode) {
        case kFileModeBinary:
            return ".dat";
        case kFileModeText:
            return ".txt";
        default:
            return "";
    }
}

std::string TttrNameResolution(std::int32_t kind, std::int32_t deviceType, std::int32_t timeWindowResCode) {
    if (kind == 2) return ModelOf(deviceType).t2NameResolution;
    return std::to_string(ResolutionCodeToPs(timeWindowResCode));
}

std::string SegmentFileName(const SegmentNameSpec& spec, std::int32_t index, const std::string& stamp) {
    const std::string ext = DataFileExtension(spec.fileMode);
    const std::string suffix = "_s" + std::to_string(index);
    if (spec.namedFile) {
        if (spec.maxFileSize >= kNoIndexFileSize && index == 0) return spec.baseName + ext;
        return spec.baseName + suffix + ext;
    }
    std::string name = spec.deviceName;
    if (spec.withSerial) name += "_S" + ToHexText(spec.serialNumber);
    name += spec.tag;
    if (!spec.resolution.empty()) name += spec.resolution + "ps_";
    name += stamp;
    name += suffix;
    name += ext;
    return name;
}

CPlrnDataFileSet::OpenResult CPlrnDataFileSet::OpenNext(const SegmentNameSpec& spec) {
    if (spec.fileMode == kFileModeNone) return OpenResult::NoFile;

    std::error_code ec;
    if (m_strDir.empty() || !std::filesystem::is_directory(m_strDir, ec) || ec) {
        return OpenResult::MissingFolder;
    }
    if (m_strTimeStamp.empty()) m_strTimeStamp = GetTimeStampText();

    const std::string name = SegmentFileName(spec, m_nFileIndex, m_strTimeStamp);
    std::string path = m_strDir;
    if (path.back() != '/') path += '/';
    path += name;
    {
        std::lock_guard<std::mutex> lock(m_mutexNames);
        m_strFileName = name;
    }
    Close();

    OpenResult result = OpenResult::OpenFailed;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        const int error = errno;
        WriteLogF("Data file %s cannot be created: %s", path.c_str(), std::strerror(error));
    } else {
        if (!m_Buffer) m_Buffer.reset(new (std::nothrow) char[kFileBufferBytes]);
        if (m_Buffer) std::setvbuf(f, m_Buffer.get(), _IOFBF, kFileBufferBytes);
        m_pFile = f;
        std::lock_guard<std::mutex> lock(m_mutexNames);
        m_strFilePath = path;
        result = OpenResult::Opened;
    }
    ++m_nFileIndex;
    return result;
}

bool CPlrnDataFileSet::DiscardEmpty() {
    if (m_pFile == nullptr) return false;
    const bool empty = std::ftell(m_pFile) == 0;
    Close();
    if (!empty) return false;
    std::error_code ec;
    std::filesystem::remove(FilePath(), ec);
    return !ec;
}

void CPlrnDataFileSet::Close() {
    if (m_pFile != nullptr) {
        if (std::fclose(m_pFile) != 0) WriteLog("Data file close Error");
        m_pFile = nullptr;
    }
    m_bDirty = false;
}

std::int64_t CPlrnDataFileSet::Write(const void* data, std::size_t length) {
    if (m_pFile == nullptr || data == nullptr || length == 0) return -1;
    m_bDirty = true;
    if (std::fwrite(data, length, 1, m_pFile) != 1) return -1;
    return static_cast<std::int64_t>(length);
}

bool CPlrnDataFileSet::Flush() {
    m_bDirty = false;
    return m_pFile == nullptr || std::fflush(m_pFile) == 0;
}

std::string CPlrnDataFileSet::FileName() const {
    std::lock_guard<std::mutex> lock(m_mutexNames);
    return m_strFileName;
}

std::string CPlrnDataFileSet::FilePath() const {
    std::lock_guard<std::mutex> lock(m_mutexNames);
    return m_strFilePath;
}

void CPlrnDataFileSet::Restart() {
    Close();
    m_nFileIndex = 0;
    m_strTimeStamp.clear();
}

}  // namespace plrn
