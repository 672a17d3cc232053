// An Ethernet transport on 127.0.0.1 wired to a stand-in instrument.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "PlrnCommandTable.h"
#include "UdpTestPeer.h"
#include "eth/PlrnDeviceDriverEth.h"

namespace plrn::test {

struct EthLink {
    UdpTestPeer peer;
    std::shared_ptr<plrn::CPlrnHandlePacket> holder;
    std::unique_ptr<plrn::CPlrnDeviceDriverEth> eth;

    explicit EthLink(std::int32_t index = 0) {
        holder = std::make_shared<plrn::CPlrnHandlePacket>(LinkTo(peer));
        peer.SetTarget(holder->m_ptrSocket->LocalEndpoint().port());
        eth = std::make_unique<plrn::CPlrnDeviceDriverEth>(index, holder);
        // Generous waits: the machine may be loaded.
        eth->SetReplyTimeout(10000);
        eth->SetStartTimeout(20000);
        eth->SetT1Timeout(20000);
    }

    // Pops blocks until `bytes` bytes arrived or the wait ends.
    std::vector<KvtmDataPtr> TakeBlocks(std::size_t bytes, int timeoutMs = 20000) {
        std::vector<KvtmDataPtr> blocks;
        std::size_t got = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got < bytes && std::chrono::steady_clock::now() < end) {
            KvtmDataPtr b;
            if (eth->PopBlock(b)) {
                got += static_cast<std::size_t>(b->length);
                blocks.push_back(std::move(b));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return blocks;
    }

    // Every datagram sent so far has been handled once this returns.
    void Sync() {
        peer.SetRegister(0xEB90B0FF, 0x5EC5);
        std::uint32_t v = 0;
        ASSERT_TRUE(eth->GetReg(0xEB90B0FF, &v, 0, 0));
    }
};

inline ByteVec Join(const std::vector<KvtmDataPtr>& blocks) {
    ByteVec all;
    for (const auto& b : blocks) all.insert(all.end(), b->data.get(), b->data.get() + b->length);
    return all;
}

}  // namespace plrn::test
