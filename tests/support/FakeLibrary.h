// The library of a test process on fake instruments, as a GoogleTest
// environment: loopback only (no fixed port), the given models connected at
// their device indexes, the given task makers registered, the library
// started. The devices are handed to the test through `devices`.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "RuntimeFakes.h"
#include "plrnkvtm.h"
#include "runtime/PlrnTaskManager.h"

namespace plrn::test {

class FakeLibrary : public ::testing::Environment {
public:
    // (device index, model type code) of each connected instrument.
    using Models = std::vector<std::pair<int, int>>;

    FakeLibrary(std::shared_ptr<FakeDevices>& devices, Models models, std::function<void()> registerMakers)
        : m_devices(devices), m_models(std::move(models)), m_registerMakers(std::move(registerMakers)) {}

    void SetUp() override {
        ::setenv("PLRN_ETH_BIND", "127.0.0.1:0", 1);
        ::setenv("PLRN_ETH_DEVICE", "127.0.0.1:9", 1);
        m_devices = std::make_shared<FakeDevices>();
        for (const auto& [index, type] : m_models) m_devices->Connect(index, type);
        plrn::CPlrnTaskManager::UseDeviceAccess(m_devices);
        if (m_registerMakers) m_registerMakers();
        ASSERT_EQ(InitDll(), 0);
    }

private:
    std::shared_ptr<FakeDevices>& m_devices;
    Models m_models;
    std::function<void()> m_registerMakers;
};

}  // namespace plrn::test
