// Recordings through the library's exports against plrnsim on its USB and
// UDP faces: the data files hold exactly the bytes the emulator sent (over
// USB through the emulator backend, and for T2 also through libusb on the
// bridge's kernel bus).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Link.h"
#include "RecordingTestUtil.h"
#include "SimProcess.h"
#include "SimRecording.h"
#include "UsbPath.h"
#include "model/PlrnDeviceManager.h"
#include "plrnkvtm.h"
#include "recording/PlrnDataWords.h"
#include "recording/PlrnTextFormat.h"

using namespace plrn;
using plrn::test::Link;
using plrn::test::ListFiles;
using plrn::test::MatchesStampedName;
using plrn::test::ReadFileBytes;
using plrn::test::ReadFileText;
using plrn::test::RecordingE2E;
using plrn::test::SimProcess;
using plrn::test::TempDir;

namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kMaxUsbBlock = 16 * 1024;

// Over each USB backend.
class RecordingE2EUsb : public RecordingE2E, public ::testing::WithParamInterface<plrn::test::UsbPath> {
protected:
    void SetUp() override {
        RecordingE2E::SetUp();
        m_usbPath = GetParam();
        PLRN_SKIP_UNLESS_USB_PATH_RUNS(m_usbPath);
    }
    void TearDown() override {
        RecordingE2E::TearDown();
        m_rig.Stop();
    }
};

INSTANTIATE_TEST_SUITE_P(Backends, RecordingE2EUsb, PLRN_USB_PATHS);

TEST_P(RecordingE2EUsb, T2RawOverUsbHoldsTheSentStream) {
    ASSERT_NO_FATAL_FAILURE(
        StartInstrument("RQ5040,serial=1a2b", true, {"--rate", "2e5", "--stream-rate", "6"}));
    ASSERT_NO_FATAL_FAILURE(Configure(2, 1, 1.5f, 0, "", 0, 1));
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    ASSERT_EQ(StartTask(2), 0);
    // While it runs: setters refuse, getters answer without an exchange.
    EXPECT_EQ(SetFileMode(2, 1, 0), 4098);
    EXPECT_EQ(SetMaxFileSize(0, 0, 1, 100), 4114);
    EXPECT_EQ(SetStartThreshold(0, 0, 100), 4097);
    EXPECT_EQ(StartTask(2), 4098);
    char* name = GetFileName(0);
    ASSERT_NE(name, nullptr);
    const std::string running = name;
    FreeFileNameStr(name);
    ASSERT_NO_FATAL_FAILURE(FinishRun());

    const auto files = Segments();
    ASSERT_GE(files.size(), 2u);
    std::string stamp;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string suffix = "_s" + std::to_string(i) + ".dat";
        EXPECT_TRUE(MatchesStampedName(files[i], "RQ5040_S1a2b_T2_16ps_", suffix)) << files[i];
        const std::string s = files[i].substr(21, 19);
        if (i == 0) stamp = s;
        EXPECT_EQ(s, stamp);  // one time stamp for the whole run
        const std::size_t size = ReadFileBytes(m_data + "/" + files[i]).size();
        if (i + 1 < files.size()) {
            EXPECT_GT(size, kMiB) << files[i];
            EXPECT_LE(size, kMiB + kMaxUsbBlock) << files[i];
        }
    }
    EXPECT_TRUE(running.empty() || running.rfind("RQ5040_S1a2b_T2_16ps_", 0) == 0) << running;
    const auto sent = ReadFileBytes(m_stream);
    ASSERT_GT(sent.size(), kMiB);
    EXPECT_TRUE(Concatenated(files) == sent)
        << "files " << Concatenated(files).size() << " sent " << sent.size();
    ASSERT_GE(sent.size(), 8u);
    EXPECT_TRUE(words::IsTttrHeadWord(sent.data()));
    EXPECT_TRUE(words::BlockEndsWithEndWord(sent.data(), static_cast<std::int64_t>(sent.size())));

    // From the start command to the stop command nothing but commands reached
    // the streaming instrument, and the read of its model with which a quiet
    // stream asks whether it still answers.
    const auto reqs = RequestsFrom("EB 90 B7 12");
    ASSERT_FALSE(reqs.empty());
    for (const auto& r : reqs) {
        if (r == "EB 90 B7 02") break;
        if (r == "EB 90 B0 F0") continue;
        EXPECT_EQ(r.size(), 11u) << r;         // 4-byte command forms only
        EXPECT_EQ(r.substr(6, 2), "B7") << r;  // no other read (B0), no write (A0)
    }
    EXPECT_EQ(IsOutOfDiskSpace(), 0);
}

TEST_F(RecordingE2E, NamedRecordingWithTheLargestLimitIsOneFile) {
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5010,serial=1a2b", true, {"--stream-rate", "4"}));
    ASSERT_NO_FATAL_FAILURE(Configure(2, 1, 0.3f, 1, "run", 0, 819200));
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    ASSERT_EQ(StartTask(2), 0);
    ASSERT_NO_FATAL_FAILURE(FinishRun());
    EXPECT_EQ(ListFiles(m_data), std::vector<std::string>{"run.dat"});
    EXPECT_TRUE(ReadFileBytes(m_data + "/run.dat") == ReadFileBytes(m_stream));
}

// T3, ITTR-T and ITTR-M one after the other on one instrument: each run's
// file holds its stream, and together they are what the emulator sent.
}  // namespace

void plrn::test::RecordingE2E::RunOtherModesRaw() {
    struct Case {
        int type;
        const char* prefix;
        const char* head;
    };
    const Case cases[] = {
        {3, "RQ5040_S1a2b_T3_32ps_", "EB 90 B7 13"},
        {6, "RQ5040_S1a2b_ITTR_T_", "EB 90 B1 10"},
        {7, "RQ5040_S1a2b_ITTR_M_", "EB 90 B1 11"},
    };
    const std::string base = m_data;
    std::vector<std::string> all;
    for (const Case& c : cases) {
        m_data = base + "/" + std::to_string(c.type);
        std::filesystem::create_directory(m_data);
        ASSERT_NO_FATAL_FAILURE(Configure(c.type, 1, 0.4f));
        if (c.type == 3) {
            ASSERT_EQ(SetTTTREndMode(0, 0), 0);
        } else {
            ASSERT_EQ(SetITTREndMode(0, 0), 0);
        }
        ASSERT_EQ(StartTask(static_cast<unsigned>(c.type)), 0) << c.type;
        ASSERT_TRUE(WaitIdle()) << c.type;
        const auto files = Segments();
        ASSERT_EQ(files.size(), 1u) << c.type;
        EXPECT_TRUE(MatchesStampedName(files[0], c.prefix, "_s0.dat")) << files[0];
        const auto data = ReadFileBytes(m_data + "/" + files[0]);
        ASSERT_GE(data.size(), 8u) << c.type;
        EXPECT_TRUE(words::BlockEndsWithEndWord(data.data(), static_cast<std::int64_t>(data.size())))
            << c.type;
        EXPECT_FALSE(RequestsFrom(c.head).empty()) << c.type;
        all.push_back(m_data + "/" + files[0]);
    }
    m_data = base;
    m_sim.Stop();
    std::vector<std::uint8_t> joined;
    for (const auto& f : all) {
        const auto b = ReadFileBytes(f);
        joined.insert(joined.end(), b.begin(), b.end());
    }
    EXPECT_TRUE(joined == ReadFileBytes(m_stream)) << joined.size();
}

namespace {

// Over each link.
class RecordingE2ELink : public RecordingE2E, public ::testing::WithParamInterface<Link> {};

INSTANTIATE_TEST_SUITE_P(Links, RecordingE2ELink, PLRN_LINKS);

TEST_P(RecordingE2ELink, T3AndIttrRaw) {
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b,res=5", GetParam() == Link::Usb,
                                            {"--stream-rate", "4", "--marker", "2000"}));
    RunOtherModesRaw();
}

// A paused ITTR run keeps going; the resumed segment goes into the next
// file, and both files together are the emulator's two streams.
TEST_F(RecordingE2E, IttrPauseAndResumeWriteSegments) {
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", true, {"--stream-rate", "1"}));
    ASSERT_NO_FATAL_FAILURE(Configure(6, 1, 60.0f, 1, "seg"));
    ASSERT_EQ(SetITTREndMode(0, 0), 0);
    ASSERT_EQ(StartTask(6), 0);
    auto logged = [&](const std::string& req, std::size_t times) {
        return plrn::test::WaitUntil([&] {
            std::size_t n = 0;
            for (const auto& r : RequestsFrom("EB 90 B1 10")) n += r == req ? 1 : 0;
            return n >= times;
        });
    };
    ASSERT_TRUE(plrn::test::WaitUntil([&] {
        std::error_code ec;
        return std::filesystem::file_size(m_data + "/seg_s0.dat", ec) > 0 && !ec;
    }));
    ASSERT_EQ(PauseTask(), 0);
    ASSERT_TRUE(logged("EB 90 B1 00", 1));  // the instrument was stopped for the pause
    EXPECT_NE(IsTaskCompleted(), 0);        // the run goes on
    ASSERT_EQ(ResumeTask(), 0);
    ASSERT_TRUE(logged("EB 90 B1 10", 2));  // started again
    ASSERT_TRUE(plrn::test::WaitUntil([&] {
        std::error_code ec;
        return std::filesystem::file_size(m_data + "/seg_s1.dat", ec) > 0 && !ec;
    }));
    ASSERT_EQ(StopTask(), 0);
    ASSERT_NO_FATAL_FAILURE(FinishRun());
    EXPECT_EQ(Segments(), (std::vector<std::string>{"seg_s0.dat", "seg_s1.dat"}));
    for (const char* f : {"seg_s0.dat", "seg_s1.dat"}) {
        const auto data = ReadFileBytes(m_data + "/" + f);
        ASSERT_GE(data.size(), 8u) << f;
        EXPECT_TRUE(words::IsIttrHeadWord(data.data())) << f;
        EXPECT_TRUE(words::BlockEndsWithEndWord(data.data(), static_cast<std::int64_t>(data.size()))) << f;
    }
    EXPECT_TRUE(Concatenated(Segments()) == ReadFileBytes(m_stream));
}

TEST_F(RecordingE2E, T2PackageStreamOverUdp) {
    m_serial = 0x48;
    ASSERT_NO_FATAL_FAILURE(StartInstrument("VN48-4,serial=48", false, {"--stream-rate", "4"}));
    ASSERT_NO_FATAL_FAILURE(Configure(2, 2, 0.4f));  // text asked: package streams are stored raw
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    ASSERT_EQ(StartTask(2), 0);
    ASSERT_NO_FATAL_FAILURE(FinishRun());
    const auto files = Segments();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(MatchesStampedName(files[0], "VN48(4x)_S48_T2_1ps_", "_s0.dat")) << files[0];
    EXPECT_TRUE(Concatenated(files) == ReadFileBytes(m_stream));
}

// Text files of every mode: the header, then the lines of exactly the bytes
// the emulator sent in that run (the runs follow each other in its stream,
// each closed by the end word).
TEST_F(RecordingE2E, TextFilesAreTheDecodedStreams) {
    struct Case {
        int type;
        const char* firstLine;
        const char* columns;
    };
    const Case cases[] = {
        {2, "Device Type: RQ5040\nFirmware Version:", "Flag\tChannel\tTime(ps)\n"},
        {3, "Device Type: RQ5040\nFirmware Version:", "Flag\tChannel\tTime(ps)\tSync\n"},
        {6, "Device Type: RQ5040\nFirmware Version: ", "inc-Serial, Serial,\t:Intensity\n"},
        {7, "Device Type: RQ5040\nFirmware Version: ", "inc-Serial, Serial,\t:Intensity\n"},
    };
    ASSERT_NO_FATAL_FAILURE(
        StartInstrument("RQ5040,serial=1a2b", true, {"--stream-rate", "1", "--marker", "1000"}));
    const std::int32_t k = CPlrnDeviceManager::GetInstance()->GetDevice(0)->GetTimeWindowRes(0);
    for (const Case& c : cases) {
        const std::string name = "txt" + std::to_string(c.type);
        ASSERT_NO_FATAL_FAILURE(Configure(c.type, 2, 0.3f, 1, name.c_str()));
        if (c.type < 6) {
            ASSERT_EQ(SetTTTREndMode(0, 0), 0);
        } else {
            ASSERT_EQ(SetITTREndMode(0, 0), 0);
        }
        ASSERT_EQ(StartTask(static_cast<unsigned>(c.type)), 0);
        ASSERT_TRUE(WaitIdle());
    }
    m_sim.Stop();
    // The emulator's stream, cut after each end word.
    const auto sent = ReadFileBytes(m_stream);
    std::vector<std::vector<std::uint8_t>> runs(1);
    for (std::size_t i = 0; i + 4 <= sent.size(); i += 4) {
        runs.back().insert(runs.back().end(), sent.begin() + static_cast<std::ptrdiff_t>(i),
                           sent.begin() + static_cast<std::ptrdiff_t>(i + 4));
        if (words::IsEndOfDataWord(sent.data() + i)) runs.emplace_back();
    }
    ASSERT_EQ(runs.size(), 5u);
    for (std::size_t r = 0; r < 4; ++r) {
        const Case& c = cases[r];
        const auto& received = runs[r];
        const std::string text = ReadFileText(m_data + "/txt" + std::to_string(c.type) + "_s0.txt");
        EXPECT_EQ(text.rfind(c.firstLine, 0), 0u) << c.type;
        const auto at = text.find(c.columns);
        ASSERT_NE(at, std::string::npos) << c.type;
        TextDecoder d;
        std::string expect(received.size() / 4 * kMaxTextPerWord, '\0');
        const auto n = static_cast<std::int64_t>(received.size());
        switch (c.type) {
            case 2:
                expect.resize(FormatT2(d, 16, received.data(), n, expect.data()));
                break;
            case 3:
                expect.resize(FormatT3(d, k, received.data(), n, expect.data()));
                break;
            default:
                expect.resize(FormatIttr(d, received.data(), n, expect.data()));
                break;
        }
        EXPECT_GT(expect.size(), 100u) << c.type;
        const std::string body = text.substr(at + std::strlen(c.columns));
        EXPECT_TRUE(body == expect) << c.type << ": text of " << body.size() << " bytes, expected "
                                    << expect.size();
    }
}

// A time-window code below the model's resolution list (RQ5040: from code
// 4, 16 ps) is taken as written: the T3 file is named for 4 ps bins, and
// every event's bin times 4 ps is the ground truth's time after its sync,
// to the bin below it.
TEST_F(RecordingE2E, T3CodeBelowTheListBinsAsTheFileNameSays) {
    ASSERT_NO_FATAL_FAILURE(
        StartInstrument("RQ5040,serial=1a2b", true, {"--stream-rate", "4", "--truth-out", m_truth}));
    ASSERT_EQ(SetTimeWindowRes(0, 2), 0);
    ASSERT_NO_FATAL_FAILURE(Configure(3, 1, 0.3f));
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    ASSERT_EQ(StartTask(3), 0);
    ASSERT_NO_FATAL_FAILURE(FinishRun());
    const auto files = Segments();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(MatchesStampedName(files[0], "RQ5040_S1a2b_T3_4ps_", "_s0.dat")) << files[0];
    constexpr std::uint64_t kBinPs = 4;
    constexpr std::uint64_t kSyncPs = 100000;  // the emulator's 10 MHz

    struct Event {
        int channel;
        std::uint64_t timePs, sync;
    };
    std::vector<Event> truth;
    for (const std::string& line : plrn::test::ReadLines(m_truth)) {
        std::istringstream in(line);
        std::string kind;
        Event e{};
        if (in >> kind >> e.channel >> e.timePs >> e.sync && kind == "E") truth.push_back(e);
    }
    const auto data = ReadFileBytes(m_data + "/" + files[0]);
    std::size_t k = 0;
    for (std::size_t i = 4; i + 4 <= data.size(); i += 4) {
        const std::uint32_t w = words::LoadBE32(data.data() + i);
        if ((w & 0x80000000u) != 0) continue;
        ASSERT_LT(k, truth.size());
        const Event& e = truth[k++];
        const std::string at = "event " + std::to_string(k);
        ASSERT_EQ(static_cast<int>(words::EventChannel(w)), e.channel) << at;
        ASSERT_EQ(words::T3EventSequence(w), e.sync & 0x3FF) << at;
        const std::uint64_t ps = kBinPs * words::T3EventBin(w);
        const std::uint64_t after = e.timePs - e.sync * kSyncPs;
        ASSERT_LE(ps, after) << at;
        ASSERT_LT(after - ps, kBinPs) << at;
    }
    EXPECT_EQ(k, truth.size()) << "every event of the ground truth is in the file";
    EXPECT_GT(k, 1000u);
}

TEST_F(RecordingE2E, EventLimitEndsTheRun) {
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", true, {"--stream-rate", "2"}));
    ASSERT_NO_FATAL_FAILURE(Configure(2, 1, 0.0f, 1, "ev"));
    ASSERT_EQ(SetTTTREndMode(1, 5000), 0);
    ASSERT_EQ(StartTask(2), 0);
    ASSERT_NO_FATAL_FAILURE(FinishRun());
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    const auto data = ReadFileBytes(m_data + "/ev_s0.dat");
    const auto sent = ReadFileBytes(m_stream);
    ASSERT_GE(data.size(), 8u);
    // The file is the stream up to its 5000th event, then the end word.
    std::size_t events = 0;
    for (std::size_t i = 4; i + 4 < data.size(); i += 4) events += (data[i] & 0x80) == 0 ? 1 : 0;
    EXPECT_EQ(events, 5000u);
    EXPECT_TRUE(words::BlockEndsWithEndWord(data.data(), static_cast<std::int64_t>(data.size())));
    ASSERT_LE(data.size() - 4, sent.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end() - 4, sent.begin()));
}

TEST_F(RecordingE2E, TimeSplitStartsNewFiles) {
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", true, {"--stream-rate", "2"}));
    ASSERT_NO_FATAL_FAILURE(Configure(2, 1, 1.0f, 1, "ts", 2, 512, 100));
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    ASSERT_EQ(StartTask(2), 0);
    ASSERT_NO_FATAL_FAILURE(FinishRun());
    const auto files = Segments();
    EXPECT_GE(files.size(), 3u);
    EXPECT_EQ(files[0], "ts_s0.dat");
    EXPECT_TRUE(Concatenated(files) == ReadFileBytes(m_stream));
}

TEST_F(RecordingE2E, RecordingWithoutFolderReturnsToIdle) {
    ASSERT_NO_FATAL_FAILURE(StartInstrument("RQ5040,serial=1a2b", true));
    ASSERT_EQ(SetStatisticsTime(2, 0.5f), 0);
    ASSERT_EQ(SetFileMode(2, 1, 0), 0);
    ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    ASSERT_EQ(StartTask(2), 0);
    EXPECT_TRUE(WaitIdle(std::chrono::seconds(60)));
    EXPECT_TRUE(ListFiles(m_data).empty());
}

TEST_F(RecordingE2E, FullDiskStopsTheRunAndKeepsTheData) {
    const std::string small = m_dir + "/small";
    std::filesystem::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=12m") != 0) {
        const int error = errno;
        // Only a process that may not mount (not root, or a container
        // without the right) skips; any other failure is one.
        if (error == EPERM || error == EACCES) {
            GTEST_SKIP() << "mounting a small tmpfs is not permitted here (" << std::strerror(error)
                         << "); the full-disk run needs root";
        }
        FAIL() << "mounting a small tmpfs on " << small << " failed: " << std::strerror(error);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};

    // The run stops once less than 10 MiB are free; what the instrument still
    // holds then follows before its end word, so its storage is kept below
    // that room (a backlog beyond it, on a busy machine, would fill the volume
    // before the end word).
    ASSERT_NO_FATAL_FAILURE(
        StartInstrument("RQ5040,serial=1a2b", true, {"--stream-rate", "8", "--storage-mb", "4"}));
    ASSERT_EQ(SetStatisticsTime(2, 60.0f), 0);
    ASSERT_EQ(SetFileMode(2, 1, 0), 0);
    ASSERT_EQ(SetFileName(0, 2, 1, "full"), 0);
    ASSERT_EQ(SetFilePath(0, 2, small.c_str()), 0);
    ASSERT_EQ(SetMaxFileSize(0, 0, 512, 100), 0);
    ASSERT_EQ(EnableTTTR(0, 0, 0xF), 0);
    ASSERT_EQ(SetTTTREndMode(0, 0), 0);
    ASSERT_EQ(StartTask(2), 0);
    ASSERT_TRUE(WaitIdle(std::chrono::seconds(60)));
    EXPECT_EQ(IsOutOfDiskSpace(), 1);
    const auto written = ReadFileBytes(small + "/full_s0.dat");
    const auto sent = ReadFileBytes(m_stream);  // not complete before the emulator ends
    EXPECT_GE(written.size(), 1u * kMiB);
    EXPECT_TRUE(words::BlockEndsWithEndWord(written.data(), static_cast<std::int64_t>(written.size())));

    // A later run on a roomy folder clears the flag.
    ASSERT_NO_FATAL_FAILURE(Configure(2, 1, 0.2f, 1, "roomy"));
    ASSERT_EQ(StartTask(2), 0);
    ASSERT_NO_FATAL_FAILURE(FinishRun());
    EXPECT_EQ(IsOutOfDiskSpace(), 0);
    const auto all = ReadFileBytes(m_stream);
    ASSERT_GE(all.size(), written.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), all.begin()));  // nothing of the first run lost
    (void)sent;
}

}  // namespace
