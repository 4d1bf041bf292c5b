// A stand-in for the link device and the virtual devices in router and record tests: it keeps
// every packet the router hands it and gives out packets queued by the test.
#pragma once

#include <Quorlan/CPacket.h>
#include <Quorlan/CTavroConfig.h>

#include <Platform/Event.h>

#include <deque>
#include <memory>
#include <vector>

namespace QuorlanTest
{

class CFakeDevice : public CDeviceDriver
{
public:
    CFakeDevice(int kind, int use, int portNumber, int* destroyed = nullptr)
        : CDeviceDriver("Fake", kind, 1, use, portNumber), m_pDestroyed(destroyed),
          m_event(Platform::CreateEvent(true, false))
    {
    }
    ~CFakeDevice() override
    {
        if (m_pDestroyed != nullptr)
            ++*m_pDestroyed;
    }

    void PutPacket(std::unique_ptr<CPacket> packet) override { m_received.push_back(std::move(packet)); }
    std::unique_ptr<CPacket> GetPacket() override
    {
        if (m_outgoing.empty())
            return nullptr;
        auto packet = std::move(m_outgoing.front());
        m_outgoing.pop_front();
        return packet;
    }
    Platform::HEvent GetWaitHandle() override { return m_event; }

    void Queue(std::unique_ptr<CPacket> packet) { m_outgoing.push_back(std::move(packet)); }
    const std::vector<std::unique_ptr<CPacket>>& Received() const { return m_received; }
    const Platform::HEvent& Event() const { return m_event; }

private:
    int* m_pDestroyed;
    Platform::HEvent m_event;
    std::deque<std::unique_ptr<CPacket>> m_outgoing;
    std::vector<std::unique_ptr<CPacket>> m_received;
};

} // namespace QuorlanTest
