// The README's example client: compiled here with the C compiler and the
// documented link line, then run against an emulated instrument on the UDP
// face, so that the example and its instructions keep working; and run with
// no instrument to find, where it says where it searches and gives up.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "SimProcess.h"

namespace plrn::test {
namespace {

int Shell(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Text(const std::string& path) {
    std::string all;
    for (const std::string& line : ReadLines(path)) all += line + "\n";
    return all;
}

// Compiles the example into <dir>/t2_recording with the link line of the
// README, with absolute folders (and the build's sanitizer, whose run-time
// the library needs).
std::string CompileExample(const TempDir& dir) {
    const std::string program = dir / "t2_recording";
    const std::string compile =
        std::string("'" PLRN_C_COMPILER "' " PLRN_EXAMPLE_CFLAGS
                    " -std=c99 -Wall -Wextra -Werror -I '" PLRN_SOURCE_DIR
                    "/engine/include' '" PLRN_SOURCE_DIR "/examples/t2_recording.c' -L '" PLRN_LIBRARY_DIR
                    "' -lplrnkvtm -Wl,-rpath,'" PLRN_LIBRARY_DIR "' -o '") +
        program + "' > '" + (dir / "cc.out") + "' 2>&1";
    EXPECT_EQ(Shell(compile), 0) << compile << "\n" << Text(dir / "cc.out");
    return program;
}

TEST(Example, T2RecordingBuildsAndRecordsFromTheEmulator) {
    const TempDir dir("plrn-example");
    const std::string program = CompileExample(dir);
    ASSERT_FALSE(HasFailure());

    const std::string stream = dir / "stream.bin";
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(
        {"--udp", "127.0.0.1:0", "--model", "VN48-4,serial=E1", "--stream-out", stream, "--seed", "5"},
        &error))
        << error;
    const std::string data = dir / "data";
    const std::string run = "cd '" + dir.path() +
                            "' && env PLRN_ETH_DEVICE=127.0.0.1:" + std::to_string(sim.UdpPort()) +
                            " PLRN_ETH_BIND=127.0.0.1:0 PLRN_USB_EMULATOR='" + (dir / "no-usb.sock") + "' '" +
                            program + "' '" + data + "' > run.out 2>&1";
    EXPECT_EQ(Shell(run), 0) << Text(dir / "run.out") << Text(dir / "log.txt");
    sim.Stop();  // its stream file is complete once it has ended

    const std::string out = Text(dir / "run.out");
    EXPECT_NE(out.find("searching for an instrument for up to 60 s: on USB (the emulator at "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("instrument 0: type 0x4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("recording into \""), std::string::npos) << out;
    EXPECT_NE(out.find("done\n"), std::string::npos) << out;
    // The data file holds the instrument's stream byte for byte.
    const auto recorded = ReadFileBytes(data + "/example_s0.dat");
    EXPECT_FALSE(recorded.empty());
    EXPECT_TRUE(recorded == ReadFileBytes(stream)) << recorded.size() << " bytes recorded";
}

// Nothing to find (no emulator on the USB socket, Ethernet off): the example
// says where it searches, gives up once its time is spent, and says what to
// check.
TEST(Example, WithNoInstrumentSaysWhereItSearchesAndWhatToCheck) {
    const TempDir dir("plrn-example");
    const std::string program = CompileExample(dir);
    ASSERT_FALSE(HasFailure());

    const std::string socket = dir / "no-usb.sock";
    const std::string run = "cd '" + dir.path() + "' && env PLRN_ETH_DEVICE=off PLRN_ETH_BIND=127.0.0.1:0 " +
                            "PLRN_USB_EMULATOR='" + socket + "' '" + program + "' '" + (dir / "data") +
                            "' 1 > run.out 2> run.err";
    EXPECT_EQ(Shell(run), 1) << Text(dir / "run.out") << Text(dir / "run.err");

    const std::string out = Text(dir / "run.out");
    EXPECT_EQ(out.rfind("searching for an instrument for up to 1 s: on USB (the emulator at " + socket +
                            ") and on Ethernet at off (PLRN_ETH_DEVICE)\n",
                        0),
              0u)
        << out;
    const std::string err = Text(dir / "run.err");
    EXPECT_EQ(err.rfind("no instrument found in ", 0), 0u) << err;
    EXPECT_NE(err.find("(InitDev: 4115). Check:\n"), std::string::npos) << err;
    for (const char* check : {"  - USB: ", "udev rule", "  - Ethernet: PLRN_ETH_DEVICE", "  - log.txt"})
        EXPECT_NE(err.find(check), std::string::npos) << check << "\n" << err;
    EXPECT_EQ(out.find("instrument 0:"), std::string::npos) << out;
}

}  // namespace
}  // namespace plrn::test
