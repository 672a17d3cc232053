// plrnsim's USB face: the emulated instruments behind SimUsbServer, and the
// standard-input lines that plug them in and out and inject bus faults.
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "SimFace.h"
#include "SimUsbEndpoint.h"
#include "SimUsbServer.h"

namespace plrn::sim {

namespace {

// Takes "key=value" out of a model spec; empty when absent.
std::string TakeKey(std::string* spec, const std::string& key) {
    // The tag starts with a comma, so a key never matches the leading model name, and only its
    // first occurrence is taken. For "m,mps=512,x=1" and key "mps": pos=1 and end=9, so value is
    // substr(6, 3) = "512". erase(1, 8) then leaves "m,x=1".
    const std::string tag = "," + key + "=";
    const std::size_t pos = spec->find(tag);
    if (pos == std::string::npos) return {};
    const std::size_t end = spec->find(',', pos + 1);
    std::string value =
        spec->substr(pos + tag.size(), end == std::string::npos ? std::string::npos : end - pos - tag.size());
    spec->erase(pos, end == std::string::npos ? std::string::npos : end - pos);
    return value;
}

// At most 8 hex digits keeps the value within 32 bits. end must reach the terminator, so trailing
// characters refuse the text.
bool ParseSerial(const std::string& text, std::uint32_t* out) {
    if (text.empty() || text.size() > 8) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0') return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

// Eight zero-padded upper-case hex digits, e.g. 0x1A2B gives "00001A2B".
std::string SerialText(std::uint32_t serial) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", serial);
    return b;
}

class SimUsbFace final : public SimFace {
public:
    SimUsbFace(std::string path, std::vector<std::shared_ptr<SimInstrument>> instruments, const SimHost& host)
        : m_path(std::move(path)), m_initial(std::move(instruments)), m_host(host) {}

    // The hold notice and the reply place are set on the server before it starts. The initial
    // instruments are plugged only once it runs. Clearing m_initial leaves their endpoints as the
    // only holders.
    bool Start(std::string* error) override {
        // A hold (usb-fault in-hold, out-hold) says when it begins, on
        // standard error: a test can tell that it landed.
        m_server.SetHoldNotice(
            [](const std::string& line) { std::fprintf(stderr, "plrnsim: %s\n", line.c_str()); });
        // Where a reply due while a stream runs goes, each one said.
        if (m_host.usbReply != UsbReplyPlace::Own)
            m_server.SetReplyPlace(m_host.usbReply, [](const std::string& line) {
                std::fprintf(stderr, "plrnsim: %s\n", line.c_str());
            });
        // A failed start returns before any instrument is plugged, with m_initial kept.
        if (!m_server.Start(m_path, error)) return false;
        for (auto& inst : m_initial) {
            inst->SetFaceName("usb");
            // 1024 is the same maximum packet size that attach uses when no mps is given.
            Plug(inst, 1024);
        }
        m_initial.clear();
        return true;
    }

    std::vector<std::string> ReadyLines() const override { return {"usb " + m_path}; }

    // Returns false for a line this face does not take, an attach for another link included, so
    // the line stays unanswered here. Any line it takes returns true with reply set, errors
    // included. rest holds what follows the first two words.
    bool HandleControlLine(const std::string& line, std::string* reply) override {
        std::istringstream in(line);
        std::string word, arg, rest;
        in >> word >> arg;
        std::getline(in, rest);
        if (word == "attach") {
            std::string spec = arg;
            const std::string link = TakeKey(&spec, "link");
            if (!link.empty() && link != "usb") return false;  // another face's instrument
            const std::string mpsText = TakeKey(&spec, "mps");
            std::uint32_t mps = 1024;
            if (!mpsText.empty())
                mps = static_cast<std::uint32_t>(std::strtoul(mpsText.c_str(), nullptr, 10));
            if (mps != 512 && mps != 1024) {
                *reply = "error: mps must be 512 or 1024";
                return true;
            }
            std::string error;
            // spec reaches the host with its link and mps keys already removed.
            auto inst = m_host.MakeInstrument(spec, &error);
            if (!inst) {
                *reply = "error: " + error;
                return true;
            }
            inst->SetFaceName("usb");
            // The serial is read before the move leaves inst empty.
            const std::uint32_t serial = inst->Serial();
            Plug(std::move(inst), mps);
            *reply = "attached " + SerialText(serial);
            return true;
        }
        if (word == "detach") {
            std::uint32_t serial = 0;
            if (!ParseSerial(arg, &serial)) {
                *reply = "error: detach <serial hex>";
                return true;
            }
            *reply = m_server.Detach(serial) ? "detached " + SerialText(serial)
                                             : "error: no USB instrument " + SerialText(serial);
            // Runs whether or not the detach matched. It also ends endpoints that the server
            // dropped on its own, such as one unplugged by a fault.
            Unplugged();
            return true;
        }
        if (word == "usb-fault") {
            // usb-fault <serial hex | *> <kind>[,word=hex][,skip=n][,count=n][,after=n]
            std::istringstream r(rest);
            std::string ruleText;
            // Only the first word after the serial is read as the rule.
            r >> ruleText;
            UsbFaultRule rule;
            std::string error;
            std::uint32_t serial = 0;
            // With "*", rule.serial stays empty, so the rule names every instrument.
            if (arg != "*" && !ParseSerial(arg, &serial)) {
                *reply = "error: usb-fault <serial hex|*> <kind>[,word=hex][,skip=n][,count=n][,after=n]";
                return true;
            }
            if (!ParseUsbFaultRule(ruleText, &rule, &error)) {
                *reply = "error: " + error;
                return true;
            }
            if (arg != "*") rule.serial = serial;
            m_server.AddFault(rule);
            *reply = "usb-fault added";
            return true;
        }
        return false;
    }

    // The server is stopped first, then each endpoint's thread is ended and the list emptied.
    void Stop() override {
        m_server.Stop();
        for (auto& endpoint : m_endpoints) endpoint->Stop();
        m_endpoints.clear();
    }

private:
    // Endpoints already released are swept first. The list then keeps a second reference beside
    // the server's.
    void Plug(std::shared_ptr<SimInstrument> inst, std::uint32_t mps) {
        Unplugged();
        auto endpoint = std::make_shared<SimUsbEndpoint>(std::move(inst));
        m_endpoints.push_back(endpoint);
        m_server.Attach(std::move(endpoint), mps);
    }
    // Ends the threads of the instruments the server let go (detached, or
    // pulled by a fault): only this list still holds them.
    void Unplugged() {
        std::erase_if(m_endpoints, [](const std::shared_ptr<SimUsbEndpoint>& endpoint) {
            // A count of 1 means only this list still holds the endpoint; the server has let it
            // go.
            if (endpoint.use_count() > 1) return false;
            endpoint->Stop();
            return true;
        });
    }

    std::string m_path;
    std::vector<std::shared_ptr<SimInstrument>> m_initial;
    SimHost m_host;
    SimUsbServer m_server;
    std::vector<std::shared_ptr<SimUsbEndpoint>> m_endpoints;  // of the instruments plugged in
};

}  // namespace

// An empty socket path is refused with an error. Otherwise the face is only built: nothing runs
// until Start.
std::unique_ptr<SimFace> MakeUsbFace(const std::string& socketPath,
                                     std::vector<std::shared_ptr<SimInstrument>> instruments,
                                     const SimHost& host, std::string* error) {
    if (socketPath.empty()) {
        *error = "--usb needs a socket path";
        return nullptr;
    }
    return std::make_unique<SimUsbFace>(socketPath, std::move(instruments), host);
}

}  // namespace plrn::sim
