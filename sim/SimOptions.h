// The command line of plrnsim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SimInstrument.h"
#include "SimUsbReply.h"

namespace plrn::sim {

struct SimOptions {
    bool help = false;
    bool haveUdp = false;
    std::string udpAddress = "127.0.0.1";
    std::uint16_t udpPort = 0;
    std::string usbPath;
    std::vector<std::string> models;  // "<MODEL>[,key=value...]" as given
    std::string logPath;
    std::string streamOutPath;
    std::string streamHashPath;
    std::string truthOutPath;
    std::string t1TruthOutPath;
    std::size_t datagramBytes = 4088;
    UsbReplyPlace usbReply = UsbReplyPlace::Own;
    InstrumentConfig defaults;  // seed, physics, stream shape, faults
};

// Parses argv[1..]; false with a reason in *error.
bool ParseSimArgs(const std::vector<std::string>& args, SimOptions* out, std::string* error);
std::string SimHelpText();

}  // namespace plrn::sim
