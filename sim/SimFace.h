// A link through which the host reaches emulated instruments (UDP, USB).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimControl.h"
#include "SimInstrument.h"
#include "SimUsbReply.h"

namespace plrn::sim {

// What the program offers every face: the defaults for new instruments and
// the hook that wires an instrument to the request log and the recorders.
struct SimHost {
    InstrumentConfig defaults;
    std::function<void(SimInstrument&)> prepare;
    // Where every instrument made is listed (for the "rates" line); may be null.
    std::shared_ptr<InstrumentRegistry> registry;
    // Where the USB face puts a reply due while a stream runs.
    UsbReplyPlace usbReply = UsbReplyPlace::Own;
    // Makes an instrument from "<MODEL>[,key=value...]", prepares and lists it.
    std::shared_ptr<SimInstrument> MakeInstrument(const std::string& modelText, std::string* error) const;
};

class SimFace {
public:
    virtual ~SimFace() = default;
    // Opens the link; false with a reason in *error.
    virtual bool Start(std::string* error) = 0;
    // Lines to print on standard output before "ready" (e.g. "udp 127.0.0.1:5000").
    virtual std::vector<std::string> ReadyLines() const = 0;
    // A line from standard input ("attach ...", "detach ..."): true when the
    // face took it; *reply is printed when not empty.
    virtual bool HandleControlLine(const std::string& line, std::string* reply) {
        (void)line;
        (void)reply;
        return false;
    }
    // Ends every thread of the face; called once before destruction.
    virtual void Stop() = 0;
};

// The USB face (sim/usb/): instruments on a Unix SEQPACKET socket. Answers
// null with a reason in *error when this build has no USB face.
std::unique_ptr<SimFace> MakeUsbFace(const std::string& socketPath,
                                     std::vector<std::shared_ptr<SimInstrument>> instruments,
                                     const SimHost& host, std::string* error);

}  // namespace plrn::sim
