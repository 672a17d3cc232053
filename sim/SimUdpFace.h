// The Ethernet face: one emulated instrument on a UDP socket of 127.0.0.x.
//
// Host to instrument: 42-byte command datagrams with the request at byte 34
// (4 bytes, or 8 when byte 36 is 0xA0). Instrument to host, always to the
// sender of the most recent command datagram:
//   reply          AA AA BB BB, 8 reply bytes, AA AA BB BB (16 bytes)
//   stream head    AA AA BB BB, then the head word (and the ITTR header words)
//   stream data    one data unit per datagram (multiples of 4 bytes, at most
//                  the datagram size); VN48 package streams carry the 10-bit
//                  package serial in bytes 2..3 of the datagram (bytes 10..11
//                  for datagrams above 4,088 bytes)
//   stream end     EE EE DD DD followed by five AA AA BB BB (24 bytes)
//   T1 frame       cut into pieces of 0x20000 bytes (the last piece shorter),
//                  each piece sent as datagrams of at most the datagram size
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SimFace.h"

namespace plrn::sim {

struct UdpFaceOptions {
    std::string address = "127.0.0.1";  // must be 127.x.x.x
    std::uint16_t port = 0;             // 0: the system picks
    std::size_t datagramBytes = 4088;
};

// Splits "a.b.c.d:port"; refuses anything but a 127.x.x.x address.
bool ParseLoopbackEndpoint(const std::string& text, std::string* address, std::uint16_t* port,
                           std::string* error);

class SimUdpFace : public SimFace {
public:
    SimUdpFace(std::shared_ptr<SimInstrument> instrument, UdpFaceOptions options);
    ~SimUdpFace() override;

    bool Start(std::string* error) override;
    std::vector<std::string> ReadyLines() const override;
    void Stop() override;

    std::uint16_t Port() const { return m_Port; }

private:
    void ReceiveLoop();
    void StreamLoop();
    void SendReplies();
    bool SendTo(const std::uint8_t* data, std::size_t length);
    void SendT1Frame(const std::vector<std::uint8_t>& frame, bool dropHead);
    void Wake();
    void QueueData(const std::uint8_t* data, std::size_t length);
    void FlushBatch();

    std::shared_ptr<SimInstrument> m_Instrument;
    UdpFaceOptions m_Options;
    int m_Socket = -1;
    std::uint16_t m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::thread m_RxThread;
    std::thread m_TxThread;
    std::mutex m_PeerMutex;
    sockaddr_in m_Peer{};
    bool m_HavePeer = false;
    std::mutex m_WakeMutex;
    std::condition_variable m_WakeCv;
    bool m_Woken = false;
    std::mutex m_SendMutex;  // replies and stream datagrams leave one at a time
    // Data datagrams waiting to leave in one sendmmsg call (stream thread only).
    static constexpr std::size_t kBatch = 32;
    std::vector<std::uint8_t> m_Batch;
    std::size_t m_BatchLen[kBatch] = {};
    std::size_t m_BatchCount = 0;
};

}  // namespace plrn::sim
