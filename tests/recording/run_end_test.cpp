// Why a run ended, through the exports against plrnsim: one row per way a
// run can end (its end condition, the client's stop, a data file that
// cannot be made or written, a full volume, a lost instrument, an
// instrument that never reports ready, failing transfers, an empty file for
// the offline analysis), over the USB and the UDP face where the fault
// exists. Each row checks the reason GetRunEndReason gives, the line
// log.txt has about it, and the data files: together a byte-exact prefix of
// what the instrument sent, closed with the end word (the instrument's own,
// or the one put after the last byte when the stream was cut off).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "Link.h"
#include "RecordingTestUtil.h"
#include "SimRecording.h"
#include "plrnkvtm.h"

using namespace std::chrono_literals;
using plrn::test::Link;
using plrn::test::ReadFileBytes;
using plrn::test::ReadFileText;

namespace {

const std::vector<std::uint8_t> kEndWord = {0xEE, 0xEE, 0xDD, 0xDD};

// How the data folder is made ready for the run.
enum class Folder {
    Plain,
    NextSegmentTaken,  // a folder where the third segment file goes (EISDIR)
    NameTooLong,       // a folder so deep that no file name fits (ENAMETOOLONG)
    FileSizeLimit,     // the process may not write files past 2 MiB (EFBIG)
    SmallVolume,       // a tmpfs of 8 MiB: under the 10 MiB the disk rule wants
    FillingVolume,     // a tmpfs of 16 MiB: the run fills it up to the 10 MiB the disk rule keeps
};

// What happens once the run has collected a little.
enum class Event { None, Stop, Unplug, PauseThenUnplug, UsbFault };

// What the data files hold.
enum class Files {
    Skip,          // none checked (T1, offline)
    None,          // no data file at all
    WholeStream,   // every byte sent, the instrument's end word last
    PrefixClosed,  // a prefix of what was sent, then the end word
    Prefix,        // a prefix of what was sent (the writing failed)
};

struct RunEndCase {
    const char* name;
    Link link;
    int type;  // task type; 0: an offline analysis of an empty file
    std::vector<std::string> sim;
    Folder folder;
    Event event;
    int reason;
    std::optional<std::uint64_t> detail;
    const char* logLine;  // in log.txt (one of several separated by '|'); null: none asked for
    Files files;
    const char* fault = nullptr;   // the usb-fault command's kind
    std::size_t offlineBytes = 0;  // type 0: the bytes of the analysed file
};

void PrintTo(const RunEndCase& c, std::ostream* os) { *os << c.name; }

bool IsPrefix(const std::vector<std::uint8_t>& part, const std::vector<std::uint8_t>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The time of day of the first log.txt line at or after `from` that holds
// `text`, in ms ("hh:mm:ss.mmm:" starts each line); the line's end in *end.
std::optional<long> LineTime(const std::string& log, const std::string& text, std::size_t from,
                             std::size_t* end) {
    const std::size_t at = log.find(text, from);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t begin = log.rfind('\n', at);
    const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
    int h = 0, m = 0, sec = 0, ms = 0;
    if (std::sscanf(log.c_str() + start, "%2d:%2d:%2d.%3d:", &h, &m, &sec, &ms) != 4) return std::nullopt;
    *end = log.find('\n', at);
    return ((h * 60L + m) * 60L + sec) * 1000L + ms;
}

// The bytes one T1 frame of an RQ5040 takes in a data file.
constexpr std::uint64_t kT1PairFrameBytes = 65536 * 4 + 8;
constexpr std::uint64_t kDiskReserveBytes = 10u << 20;

class RunEnd : public plrn::test::RecordingE2E, public ::testing::WithParamInterface<RunEndCase> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RecordingE2E::SetUp());
        // The library's log.txt of this case alone.
        ASSERT_NE(::getcwd(m_oldCwd, sizeof m_oldCwd), nullptr);
        ASSERT_EQ(::chdir(m_dir.c_str()), 0);
        m_logPath = m_dir + "/log.txt";
    }
    void TearDown() override {
        RecordingE2E::TearDown();
        if (m_unmount) ::umount2(m_data.c_str(), MNT_DETACH);
        if (::chdir(m_oldCwd) != 0) ADD_FAILURE() << "cannot go back to " << m_oldCwd;
    }

    // A folder under the data folder whose path leaves no room for a file
    // name: 4090 characters, where the system takes paths of at most 4095.
    std::string DeepFolder() {
        constexpr std::size_t kLength = 4090;
        std::string path = m_data;
        while (path.size() < kLength) {
            const std::size_t part = std::min<std::size_t>(200, kLength - path.size() - 1);
            if (part == 0) return {};
            path += "/" + std::string(part, 'd');
            if (::mkdir(path.c_str(), 0755) != 0) return {};
        }
        return path;
    }

    void Configure(const RunEndCase& c, const std::string& folder) {
        const int type = c.type;
        if (type == 1) {
            ASSERT_EQ(SetStatisticsTime(1, 5.0f), 0);
            // Raw frames where the writing itself fails; the text (written
            // at the end) where the file cannot be made; otherwise none.
            const bool frames = c.folder == Folder::FillingVolume || c.folder == Folder::FileSizeLimit;
            ASSERT_EQ(SetFileMode(1, c.folder == Folder::NameTooLong ? 2 : frames ? 1 : 0, 1), 0);
            ASSERT_EQ(SetFilePath(0, 1, folder.c_str()), 0);
            ASSERT_EQ(SetT1Interval(0.1f), 0);
            ASSERT_EQ(SetMaxBarValue(4000000000ull), 0);
            ASSERT_EQ(EnableT1(0, 0, 0x3), 0);
            return;
        }
        const bool split = c.folder == Folder::NextSegmentTaken;
        // Runs that end by their end condition are short; the others would
        // go on for a minute.
        const float seconds = c.reason == PLRN_RUN_END_CONDITION ? 0.5f : 60.0f;
        ASSERT_EQ(SetStatisticsTime(type, seconds), 0);
        ASSERT_EQ(SetFileMode(type, 1, 0), 0);
        ASSERT_EQ(SetFileName(0, type, 1, "run"), 0);
        ASSERT_EQ(SetFilePath(0, type, folder.c_str()), 0);
        // Splits: by time (200 ms) where the mode has it, else by size (1 MiB).
        ASSERT_EQ(SetMaxFileSize(type, split && (type == 2 || type == 6) ? 2 : 1, split ? 1 : 512, 200), 0);
        if (type == 4) {
            ASSERT_EQ(DmtchInitialize(0, 0), 0);
            DmtchModeSelection(0, 0);
            int channels[2] = {0, 1};
            ASSERT_EQ(DmtchAddStrategy(1, channels, 2, 10, 600.0f, 0, 0.0f, 0), 0);
        } else if (type == 6) {
            ASSERT_EQ(EnableITTR(0, 0, 0xF), 0);
            ASSERT_EQ(SetITTREndMode(0, 0), 0);
        } else if (type == 8) {
            ASSERT_EQ(EnableG2(0, 0, 0xF), 0);
        } else {
            ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
            ASSERT_EQ(SetTTTREndMode(0, 0), 0);
        }
    }

    // The offline analysis of a file without a whole word: `bytes` bytes.
    void AnalyseEmptyFile(std::size_t bytes) {
        const std::string file = m_data + "/empty_s0.dat";
        {
            std::ofstream out(file.c_str(), std::ios::binary);
            out << std::string(bytes, '\x5A');
        }
        ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
        ASSERT_EQ(DmtchInitialize(0, 0), 0);
        DmtchModeSelection(0, 1);
        int channels[2] = {0, 1};
        ASSERT_EQ(DmtchAddStrategy(1, channels, 2, 10, 1.0f, 0, 0.0f, 0), 0);
        ASSERT_EQ(DmtchStartOffLine(file.c_str()), 0);
        int progress = 0;
        ASSERT_TRUE(plrn::test::WaitUntil([&] { return IsDmtchCompleted(&progress) != 0; }, 60s));
        EXPECT_EQ(progress, 0);
    }

    void CheckFiles(Files files) {
        m_sim.Stop();  // its stream file is complete once it has ended
        std::vector<std::string> segments = Segments();
        // Not the folders put where a segment would go.
        segments.erase(std::remove_if(segments.begin(), segments.end(),
                                      [&](const std::string& n) {
                                          return !std::filesystem::is_regular_file(m_data + "/" + n);
                                      }),
                       segments.end());
        const std::vector<std::uint8_t> got = Concatenated(segments);
        const std::vector<std::uint8_t> sent = ReadFileBytes(m_stream);
        if (files == Files::None) {
            for (const std::string& name : plrn::test::ListFiles(m_data))
                EXPECT_TRUE(std::filesystem::is_directory(m_data + "/" + name)) << "data file " << name;
            return;
        }
        ASSERT_GE(got.size(), 4u);
        switch (files) {
            case Files::WholeStream:
                EXPECT_TRUE(got == sent) << got.size() << " bytes in the files, " << sent.size() << " sent";
                EXPECT_TRUE(std::equal(kEndWord.begin(), kEndWord.end(), got.end() - 4)) << "the end word";
                break;
            case Files::PrefixClosed: {
                EXPECT_TRUE(std::equal(kEndWord.begin(), kEndWord.end(), got.end() - 4)) << "the end word";
                // The instrument's own end word, or one put after the last byte.
                const std::vector<std::uint8_t> body(got.begin(), got.end() - 4);
                EXPECT_TRUE(IsPrefix(got, sent) || IsPrefix(body, sent))
                    << got.size() << " bytes in the files, " << sent.size() << " sent";
                break;
            }
            case Files::Prefix:
                EXPECT_TRUE(IsPrefix(got, sent))
                    << got.size() << " bytes in the files, " << sent.size() << " sent";
                break;
            default:
                break;
        }
    }

    std::string m_logPath;
    char m_oldCwd[4096] = {};
    bool m_unmount = false;
};

TEST_P(RunEnd, ReasonLogLineAndFiles) {
    const RunEndCase& c = GetParam();
    const bool usb = c.link == Link::Usb;
    std::vector<std::string> sim = c.sim;
    ASSERT_NO_FATAL_FAILURE(StartInstrument(usb ? "RQ5040,serial=1a2b" : "RQ5040,serial=1a2b", usb, sim));

    std::string folder = m_data;
    std::optional<plrn::test::FileSizeLimit> limit;
    if (c.folder == Folder::NextSegmentTaken) {
        ASSERT_EQ(::mkdir((m_data + "/run_s2.dat").c_str(), 0755), 0);
        if (c.type == 8) {
            ASSERT_EQ(::mkdir((m_data + "/run_s1.dat").c_str(), 0755), 0);
        }
    } else if (c.folder == Folder::NameTooLong) {
        folder = DeepFolder();
        ASSERT_FALSE(folder.empty());
    } else if (c.folder == Folder::SmallVolume || c.folder == Folder::FillingVolume) {
        const char* size = c.folder == Folder::SmallVolume ? "size=8m" : "size=16m";
        if (::mount("tmpfs", m_data.c_str(), "tmpfs", 0, size) != 0) {
            const int error = errno;
            if (error == EPERM || error == EACCES)
                GTEST_SKIP() << "mounting a small tmpfs is not permitted here (" << std::strerror(error)
                             << ")";
            FAIL() << "mounting a tmpfs on " << m_data << ": " << std::strerror(error);
        }
        m_unmount = true;
    }
    if (c.type == 0) {
        ASSERT_NO_FATAL_FAILURE(AnalyseEmptyFile(c.offlineBytes));
    } else {
        ASSERT_NO_FATAL_FAILURE(Configure(c, folder));
        if (c.folder == Folder::FileSizeLimit) {
            const std::string cwd = m_dir + "/limited";
            std::filesystem::create_directory(cwd);
            m_logPath = cwd + "/log.txt";
            limit.emplace(2u << 20, cwd);
            ASSERT_TRUE(limit->ok());
        }
        ASSERT_EQ(StartTask(static_cast<unsigned>(c.type)), 0);
        int reason = -1;
        EXPECT_EQ(GetRunEndReason(&reason, nullptr), IsTaskCompleted() == 0 ? 0 : 4098);
        if (c.event != Event::None) {
            std::uint64_t ms = 0;
            if (c.type == 1) {
                int a = 0, b = 0, rounds = 0;
                std::uint64_t peak = 0;
                char name[256] = {};
                ASSERT_TRUE(plrn::test::WaitUntil(
                    [&] { return GetT1Status(&a, &b, &peak, &rounds, name) == 0 && rounds >= 2; }, 60s));
            } else {
                ASSERT_TRUE(
                    plrn::test::WaitUntil([&] { return GetCollectTimes(0, &ms) == 0 && ms > 300; }, 60s));
            }
            switch (c.event) {
                case Event::Stop:
                    ASSERT_EQ(StopTask(), 0);
                    break;
                case Event::PauseThenUnplug:
                    ASSERT_EQ(PauseTask(), 0);
                    [[fallthrough]];
                case Event::Unplug:
                    ASSERT_TRUE(m_sim.WriteLine("detach 1a2b"));
                    break;
                case Event::UsbFault:
                    ASSERT_TRUE(m_sim.WriteLine(std::string("usb-fault 1a2b ") + c.fault));
                    break;
                default:
                    break;
            }
        }
        // The names the client is shown meanwhile are those of files made.
        std::vector<std::string> names;
        ASSERT_TRUE(plrn::test::WaitUntil(
            [&] {
                char* name = GetFileName(0);
                if (name != nullptr && *name != '\0' && (names.empty() || names.back() != name))
                    names.push_back(name);
                FreeFileNameStr(name);
                return IsTaskCompleted() == 0;
            },
            120s))
            << "the run did not end";
        if (limit) limit->Lift();
        if (c.type != 1) {
            for (const std::string& name : names)
                EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + name)) << "shown: " << name;
        }
    }

    int reason = -1;
    std::uint64_t detail = ~std::uint64_t(0);
    ASSERT_EQ(GetRunEndReason(&reason, &detail), 0);
    EXPECT_EQ(reason, c.reason);
    if (c.detail) {
        EXPECT_EQ(detail, *c.detail);
    }
    EXPECT_EQ(IsOutOfDiskSpace(),
              c.reason == PLRN_RUN_END_WRITE_FAILED || c.reason == PLRN_RUN_END_DISK_FULL);
    const std::string log = ReadFileText(m_logPath);
    if (c.logLine != nullptr) {
        // One of the lines separated by '|' (which step meets a failure first may vary).
        bool found = false;
        std::string lines = c.logLine;
        for (std::size_t at = 0; at <= lines.size();) {
            const std::size_t bar = std::min(lines.find('|', at), lines.size());
            found = found || log.find(lines.substr(at, bar - at)) != std::string::npos;
            at = bar + 1;
        }
        EXPECT_TRUE(found) << c.logLine << "\n" << log;
    }
    if (c.folder == Folder::NextSegmentTaken) {
        EXPECT_NE(log.find(m_data + "/run_s" + (c.type == 8 ? "1" : "2") +
                           ".dat cannot be created: Is a directory"),
                  std::string::npos)
            << log;
    }
    if (c.folder == Folder::NameTooLong) {
        EXPECT_NE(log.find("cannot be created: File name too long"), std::string::npos);
    }
    if (c.type == 1 && (c.folder == Folder::FillingVolume || c.folder == Folder::FileSizeLimit)) {
        // The run ended at once: its end was seen (the first "no task left"
        // line after it) within a second of the line about the data file.
        std::size_t end = 0;
        const std::optional<long> failed = LineTime(log, c.logLine, 0, &end);
        ASSERT_TRUE(failed.has_value()) << log;
        const std::optional<long> idle = LineTime(log, "IsTaskCompleted()", end, &end);
        ASSERT_TRUE(idle.has_value()) << log;
        const long took = (*idle - *failed + 86400000L) % 86400000L;
        EXPECT_LE(took, 1000) << log;
    }
    if (c.folder == Folder::FillingVolume) {
        // The volume keeps its reserve, but for the frame that went below it.
        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(m_data.c_str(), &vfs), 0);
        const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        EXPECT_GE(free + kT1PairFrameBytes + 4096, kDiskReserveBytes) << free << " bytes free";
        int a = 0, b = 0, rounds = 0;
        std::uint64_t peak = 0;
        char name[256] = {};
        ASSERT_EQ(GetT1Status(&a, &b, &peak, &rounds, name), 0);
        EXPECT_LT(rounds, 40) << "the run went on";
    }
    if (c.files != Files::Skip) {
        ASSERT_NO_FATAL_FAILURE(CheckFiles(c.files));
    }
}

const std::vector<std::string> kStream = {"--rate", "2e5"};

const RunEndCase kCases[] = {
    {"EndConditionOverUsb", Link::Usb, 2, kStream, Folder::Plain, Event::None, PLRN_RUN_END_CONDITION, 0,
     nullptr, Files::WholeStream},
    {"EndConditionOverUdp", Link::Udp, 2, kStream, Folder::Plain, Event::None, PLRN_RUN_END_CONDITION, 0,
     nullptr, Files::WholeStream},
    {"UserStopOverUdp", Link::Udp, 2, kStream, Folder::Plain, Event::Stop, PLRN_RUN_END_USER_STOP, 0, nullptr,
     Files::WholeStream},
    {"T2SegmentCannotBeMadeOverUsb", Link::Usb, 2, kStream, Folder::NextSegmentTaken, Event::None,
     PLRN_RUN_END_WRITE_FAILED, EISDIR, nullptr, Files::WholeStream},
    {"T2SegmentCannotBeMadeOverUdp", Link::Udp, 2, kStream, Folder::NextSegmentTaken, Event::None,
     PLRN_RUN_END_WRITE_FAILED, EISDIR, nullptr, Files::WholeStream},
    {"IttrSegmentCannotBeMadeOverUsb",
     Link::Usb,
     6,
     {},
     Folder::NextSegmentTaken,
     Event::None,
     PLRN_RUN_END_WRITE_FAILED,
     EISDIR,
     nullptr,
     Files::WholeStream},
    {"G2SegmentCannotBeMadeOverUdp",
     Link::Udp,
     8,
     {"--rate", "1e6"},
     Folder::NextSegmentTaken,
     Event::None,
     PLRN_RUN_END_WRITE_FAILED,
     EISDIR,
     nullptr,
     Files::WholeStream},
    {"FirstFileCannotBeMadeOverUsb", Link::Usb, 2, kStream, Folder::NameTooLong, Event::None,
     PLRN_RUN_END_WRITE_FAILED, ENAMETOOLONG, "Run OpenNewFile Error", Files::None},
    {"T1FileCannotBeMadeOverUdp", Link::Udp, 1, kStream, Folder::NameTooLong, Event::None,
     PLRN_RUN_END_WRITE_FAILED, ENAMETOOLONG, nullptr, Files::Skip},
    {"T1VolumeFullOverUsb", Link::Usb, 1, kStream, Folder::FillingVolume, Event::None, PLRN_RUN_END_DISK_FULL,
     0, "T1 run: less than 10 MiB free for", Files::Skip},
    {"T1VolumeFullOverUdp", Link::Udp, 1, kStream, Folder::FillingVolume, Event::None, PLRN_RUN_END_DISK_FULL,
     0, "T1 run: less than 10 MiB free for", Files::Skip},
    {"T1FileSizeLimitOverUdp", Link::Udp, 1, kStream, Folder::FileSizeLimit, Event::None,
     PLRN_RUN_END_WRITE_FAILED, EFBIG, "write Error: File too large", Files::Skip},
    {"FileSizeLimitOverUsb",
     Link::Usb,
     2,
     {"--stream-rate", "4"},
     Folder::FileSizeLimit,
     Event::None,
     PLRN_RUN_END_WRITE_FAILED,
     EFBIG,
     "write Error: File too large",
     Files::Prefix},
    {"SmallVolumeOverUdp", Link::Udp, 2, kStream, Folder::SmallVolume, Event::None, PLRN_RUN_END_DISK_FULL, 0,
     "Run: less than 10 MiB free for", Files::WholeStream},
    {"T2UnpluggedOverUsb", Link::Usb, 2, kStream, Folder::Plain, Event::Unplug, PLRN_RUN_END_INSTRUMENT_LOST,
     0, "ReceiveProc: device removed", Files::PrefixClosed},
    {"IttrUnpluggedOverUsb",
     Link::Usb,
     6,
     {},
     Folder::Plain,
     Event::Unplug,
     PLRN_RUN_END_INSTRUMENT_LOST,
     0,
     "ReceiveProc: device removed",
     Files::PrefixClosed},
    {"T1UnpluggedOverUsb", Link::Usb, 1, kStream, Folder::Plain, Event::Unplug, PLRN_RUN_END_INSTRUMENT_LOST,
     0, "T1 run: instrument 0 lost; run ended", Files::Skip},
    {"PausedT1UnpluggedOverUsb", Link::Usb, 1, kStream, Folder::Plain, Event::PauseThenUnplug,
     PLRN_RUN_END_INSTRUMENT_LOST, 0, "T1 run: instrument 0 lost; run ended", Files::Skip},
    {"T2StallOverUsb", Link::Usb, 2, kStream, Folder::Plain, Event::UsbFault, PLRN_RUN_END_TRANSFER_FAILED, 0,
     "Force FinishDataXfer return", Files::PrefixClosed, "stall"},
    {"IttrFailingTransfersOverUsb",
     Link::Usb,
     6,
     {},
     Folder::Plain,
     Event::UsbFault,
     PLRN_RUN_END_TRANSFER_FAILED,
     0,
     "transfers in a row failed",
     Files::PrefixClosed,
     "in-fail"},
    {"LiveCoincidenceStallOverUsb", Link::Usb, 4, kStream, Folder::Plain, Event::UsbFault,
     PLRN_RUN_END_TRANSFER_FAILED, 0, "Force FinishDataXfer return", Files::PrefixClosed, "stall"},
    {"T1StallOverUsb", Link::Usb, 1, kStream, Folder::Plain, Event::UsbFault, PLRN_RUN_END_TRANSFER_FAILED, 0,
     "T1 board 0 did not answer 10 reads in a row|"
     "enabled boards of instrument 0 did not all answer in 20 rounds|"
     "T1 board 0: start failed|T1 board 0: histogram request failed|"
     "T1 frame of board 0 channel 0 not read whole|T1 frame of board 0 channel 1 not read whole",
     Files::Skip, "stall"},
    {"T1NeverReadyOverUsb",
     Link::Usb,
     1,
     {"--fault", "never-ready"},
     Folder::Plain,
     Event::None,
     PLRN_RUN_END_NOT_READY,
     0,
     "T1 board 0 not ready within",
     Files::Skip},
    {"T1NeverReadyOverUdp",
     Link::Udp,
     1,
     {"--fault", "never-ready"},
     Folder::Plain,
     Event::None,
     PLRN_RUN_END_NOT_READY,
     0,
     "T1 board 0 not ready within",
     Files::Skip},
    {"EmptyFileOfflineOverUdp",
     Link::Udp,
     0,
     {},
     Folder::Plain,
     Event::None,
     PLRN_RUN_END_NO_DATA,
     0,
     "Offline analysis: no data in",
     Files::Skip},
    // Bytes, but no whole word.
    {"PartOfAWordOfflineOverUdp",
     Link::Udp,
     0,
     {},
     Folder::Plain,
     Event::None,
     PLRN_RUN_END_NO_DATA,
     0,
     "Offline analysis: no data in",
     Files::Skip,
     nullptr,
     3},
};

INSTANTIATE_TEST_SUITE_P(Ways, RunEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RunEndCase>& info) { return info.param.name; });

}  // namespace
