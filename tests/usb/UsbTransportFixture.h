// The fixture of the USB transport's tests: one transport (device 3) of a
// scripted instrument (serial A1, 512-byte packets) behind the in-process
// USB emulator, over each backend, with the emulator's message log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PlrnDeviceDriverUSB.h"
#include "UsbPath.h"
#include "UsbTestSupport.h"
#include "usb/PlrnUsb.h"

namespace plrn::test {

using Bytes = std::vector<std::uint8_t>;

// This is the end word the instrument sends after a stop; ReceiveUntilEnd looks for it at the tail
// of what was received.
inline constexpr std::uint8_t kEnd[4] = {0xEE, 0xEE, 0xDD, 0xDD};

class UsbTransportFixture : public UsbTestDir, public ::testing::WithParamInterface<test::UsbPath> {
protected:
    // The emulator server listens on m_socket before the rig is started with that same path. The
    // log hook is set before the first attach, so the plug's messages are recorded too.
    void SetUp() override {
        UsbTestDir::SetUp();
        std::string error;
        ASSERT_TRUE(m_server.Start(m_socket, &error)) << error;
        m_server.SetMessageLog([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_messages.push_back(line);
        });
        PLRN_START_USB_PATH(m_rig, GetParam(), m_socket);
        m_backend = m_rig.NewBackend();
        ASSERT_NE(m_backend, nullptr);
        std::shared_ptr<usb::Device> dev;
        m_inst = Plug(0xA1, 512, &dev);
        ASSERT_NE(dev, nullptr);
        m_dev = dev;
        m_t = std::make_unique<CPlrnDeviceDriverUSB>(3, m_dev, true);
    }
    // Teardown runs in reverse of setup: transport, device and backend are released before the
    // server and rig stop.
    void TearDown() override {
        m_t.reset();
        m_dev.reset();
        m_backend.reset();
        m_server.Stop();
        m_rig.Stop();
        UsbTestDir::TearDown();
    }
    // Attaches an instrument, waits until the backend lists it and opens it.
    std::shared_ptr<FakeInstrument> Plug(std::uint32_t serial, std::uint32_t mps,
                                         std::shared_ptr<usb::Device>* dev) {
        // The new instrument is the first listed key absent from this snapshot. If none appears
        // within WaitFor's 60 seconds, found.key stays empty, dev becomes null and the failure is
        // only recorded.
        std::set<std::string> before;
        for (const auto& info : m_backend->ListInstruments()) before.insert(info.key);
        auto inst = std::make_shared<FakeInstrument>(serial);
        EXPECT_NE(m_server.Attach(inst, mps), 0u);
        usb::DeviceInfo found;
        EXPECT_TRUE(WaitFor([&] {
            for (const auto& info : m_backend->ListInstruments())
                if (!before.count(info.key)) return found = info, true;
            return false;
        }));
        *dev = found.key.empty() ? nullptr : m_backend->Open(found);
        return inst;
    }
    void Fault(const char* text, std::optional<std::uint32_t> serial = std::nullopt) {
        sim::UsbFaultRule rule;
        std::string error;
        ASSERT_TRUE(sim::ParseUsbFaultRule(text, &rule, &error)) << error;
        // The rule's serial field is set from the argument and stays unset when none is given.
        rule.serial = serial;
        m_server.AddFault(rule);
    }
    std::vector<std::string> Messages(const std::string& containing) {
        // m_logMutex is also taken by the server's log callback, which appends to m_messages.
        std::lock_guard<std::mutex> lock(m_logMutex);
        std::vector<std::string> out;
        for (const auto& m : m_messages)
            if (m.find(containing) != std::string::npos) out.push_back(m);
        return out;
    }
    void ClearMessages() {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_messages.clear();
    }
    // Removing log.txt makes LogLines and FailureLines count only later lines.
    void ClearLog() { std::filesystem::remove(m_dir / "log.txt"); }
    static void Drain(CPlrnDeviceDriver& t, Bytes* all, std::vector<KvtmDataPtr>* blocks = nullptr) {
        KvtmDataPtr b;
        // A bounded bite: the producer may be faster than this loop.
        for (int i = 0; i < 256 && t.PopBlock(b); ++i) {
            all->insert(all->end(), b->data.get(), b->data.get() + b->length);
            if (blocks) blocks->push_back(b);
        }
    }
    // Everything left once the producer has stopped.
    static void DrainAll(CPlrnDeviceDriver& t, Bytes* all, std::vector<KvtmDataPtr>* blocks = nullptr) {
        while (!t.QueuedBlocks() == 0) Drain(t, all, blocks);
    }
    // Receives until a block ends with the end word (or the time runs out).
    static bool ReceiveUntilEnd(CPlrnDeviceDriver& t, Bytes* all,
                                std::vector<KvtmDataPtr>* blocks = nullptr) {
        return WaitFor([&] {
            Drain(t, all, blocks);
            // This needs at least 4 bytes; it matches when the last four equal kEnd.
            return all->size() >= 4 && std::equal(all->end() - 4, all->end(), kEnd);
        });
    }

    sim::SimUsbServer m_server;
    test::UsbPathRig m_rig;
    std::mutex m_logMutex;
    std::vector<std::string> m_messages;
    std::shared_ptr<usb::Backend> m_backend;
    std::shared_ptr<FakeInstrument> m_inst;
    std::shared_ptr<usb::Device> m_dev;
    std::unique_ptr<CPlrnDeviceDriverUSB> m_t;
};

}  // namespace plrn::test
