// What every CErrorLog of the process shares: the computer and application names, the
// destination and the one sender. Built when the library is loaded; the sender is stopped and
// joined when it is unloaded.
#pragma once

#include "CBroadcaster.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Brimlow
{

class CProcessState
{
public:
    CProcessState();

    std::string GetComputerName() const;
    std::string GetApplicationName() const;
    void SetComputerName(const char* name);
    void SetApplicationName(const char* name);

    uint32_t GetAddress() const;
    uint16_t GetPort() const;
    // Stores the given parts of the destination and restarts the sender towards it.
    void SetDestination(std::optional<uint32_t> address, std::optional<uint16_t> port);

    CBroadcaster& Sender() { return m_sender; }

    // At unload: stops the sender for good.
    void Unload();

private:
    mutable std::mutex m_lock;
    std::string m_sComputerName;
    std::string m_sApplicationName = "AppName???";
    uint32_t m_nAddress = CBroadcaster::DEFAULT_ADDRESS;
    uint16_t m_nPort = CBroadcaster::DEFAULT_PORT;
    // Destination changes one at a time, and none after unload.
    std::mutex m_restartLock;
    bool m_bUnloaded = false;
    CBroadcaster m_sender;
};

CProcessState& ProcessState();

} // namespace Brimlow
