// A serial broker on COM3, which is the slave end of a fresh pseudo-terminal; the benchmark is
// the far end.
#pragma once

#include <Comms/CSerialBroker.h>

#include <TestSupport/PtyPair.h>

#include <memory>
#include <string>

struct CPtyPortRig
{
    TestSupport::CPtyPair pty;
    TestSupport::CScopedComPorts ports{"COM3=" + pty.SlavePath()};
    std::unique_ptr<QMgr> pool = std::make_unique<QMgr>();
    std::unique_ptr<Instrumentation> registry = std::make_unique<Instrumentation>();
    std::unique_ptr<CSerialBroker> broker = std::make_unique<CSerialBroker>(pool.get(), registry.get());
    bool ok = false;

    explicit CPtyPortRig(int baud = 115200)
    {
        const std::string config = "NAME(COM3),TYPE(SERIAL,232),CONFIG(" + std::to_string(baud) + ",8,N,1,0)";
        ok = broker->eSetDeviceConfiguration(config) == 0;
    }
};
