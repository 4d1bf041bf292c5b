// An in-process controller for device tests: no serial line, no link. The stub plays the
// client's pump for a set of virtual devices: it takes what they queue (GetPacket), records it,
// answers from a script through PutPacket, and delivers packets a test injects (data, pulses,
// late replies) on the same thread, as the pump would.
//
//   CFakeResolver resolver;
//   CServerVersionData version("V1.1.7.0,V1.02,V1.02,V1.02");
//   CVirtualSensor sensor("Serial 1", eSerialDevice, 1, eDataPortUse, 5, &resolver, &version);
//   CControllerStub stub({&sensor});
//   stub.SetScript(CControllerStub::Acknowledge);   // TxOk, ConfigOk, BreakOk ...
//   stub.Start();
//   sensor.SetDeviceConfiguration("Config(9600,8,N,1,0)");   // 0
//   stub.Sent().back().data                                  // the DevConfig text
#pragma once

#include <Quorlan/CRouter.h>
#include <Quorlan/CTavroTimeResolver.h>
#include <Quorlan/CVantrelTavro.h>

#include <Platform/Event.h>
#include <Platform/Thread.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CPacket;
class CVirtualDev;

namespace TestSupport
{

// What a device queued for the controller.
struct CSentPacket
{
    int port = 0; // the device's port number
    int kind = 0;
    int type = 0;
    int status = 0;
    int sequence = 0;
    bool high = false;
    bool aux = false;
    std::string data;
};

// A packet from the controller, as the router hands it to the device (controller header current,
// time in host order).
struct CStubPacket
{
    CStubPacket(int kind_ = 4, int type_ = 0, int status_ = 1, uint32_t tavroTime_ = 0,
                std::string data_ = {}, double pcTime_ = -1.0)
        : kind(kind_), type(type_), status(status_), tavroTime(tavroTime_), data(std::move(data_)),
          pcTime(pcTime_)
    {
    }
    int kind = 4;
    int type = 0;
    int status = 1;
    uint32_t tavroTime = 0;
    std::string data;
    // PC milliseconds of arrival; negative: now.
    double pcTime = -1.0;
};

std::unique_ptr<CPacket> MakeStubPacket(const CStubPacket& spec);

// A resolver that records what it is given; eResolve answers a set result and sets no stamp.
class CFakeResolver : public CTavroTimeResolver
{
public:
    int eResolve(CTimeTag& tag) override;
    int UpdateSync(const CTimeTag& tag, int reserved1 = 0, int reserved2 = 0) override;
    void SetResolveResult(int result);
    std::vector<CTimeTag> Resolved() const;
    std::vector<CTimeTag> Synced() const;

private:
    mutable std::mutex m_lock;
    int m_nResult = 0;
    std::vector<CTimeTag> m_aResolved;
    std::vector<CTimeTag> m_aSynced;
};

// A port broker that keeps a copy of every telegram its device delivers, as the device made it
// (before the broker's own handling), e.g. CRecordingBroker<CVantrelTavroSerial>. The link
// device's broker in tests is a CFakeBroker (FakeBroker.h).
template <class Base>
class CRecordingBroker : public Base
{
public:
    using Base::Base;
    void TelegramReceived(CTelegram& telegram) override
    {
        {
            std::lock_guard lock(m_lock);
            m_aReceived.push_back(telegram);
        }
        Base::TelegramReceived(telegram);
    }
    std::vector<CTelegram> Received() const
    {
        std::lock_guard lock(m_lock);
        return m_aReceived;
    }

private:
    mutable std::mutex m_lock;
    std::vector<CTelegram> m_aReceived;
};

class CControllerStub
{
public:
    // The replies to one sent packet, delivered at once to the device that sent it.
    using Script = std::function<std::vector<CStubPacket>(const CSentPacket& sent)>;

    explicit CControllerStub(std::vector<CVirtualDev*> devices);
    // Stops and joins the stub thread.
    ~CControllerStub();
    CControllerStub(const CControllerStub&) = delete;
    CControllerStub& operator=(const CControllerStub&) = delete;

    // Set before Start or between exchanges.
    void SetScript(Script script);
    void Start();
    // Hands the packet to the device on the stub thread, in order with the answers.
    void Inject(CVirtualDev* device, const CStubPacket& packet);
    // Bounded waits.
    bool WaitForSent(size_t count, uint32_t timeoutMs = 5000) const;
    bool WaitUntilDelivered(uint32_t timeoutMs = 5000) const;

    std::vector<CSentPacket> Sent() const;
    // The sent packets of one type, in order.
    std::vector<CSentPacket> SentOfType(int type) const;
    void ClearSent();

    // The answer a controller gives: TxOk to the last packet of a data transmit, BreakOk to a
    // break, ConfigOk to configuration texts, nothing to PcTime and ClrMetrics; DevConfig, TxConfig,
    // RxConfig and Metrics replies carry an empty text.
    static std::vector<CStubPacket> Acknowledge(const CSentPacket& sent);
    // No answer at all.
    static std::vector<CStubPacket> Silent(const CSentPacket& sent);

private:
    void Body();

    std::vector<CVirtualDev*> m_apDevices;
    mutable std::mutex m_lock;
    Script m_fnScript;
    std::vector<CSentPacket> m_aSent;
    std::deque<std::pair<CVirtualDev*, CStubPacket>> m_aInjected;
    size_t m_nInjected = 0;
    size_t m_nDelivered = 0;
    Platform::HEvent m_hStop;
    Platform::HEvent m_hInjected;
    Platform::HEvent m_hProgress;
    Platform::CThread m_oThread;
};

// A stand-in for the client's pump over a router's port table: waits on every port's wait handle
// and routes what the port gives. Start it after the table is filled; it is joined on destruction.
class CPacketPump
{
public:
    explicit CPacketPump(CRouter& router);
    ~CPacketPump();
    CPacketPump(const CPacketPump&) = delete;
    CPacketPump& operator=(const CPacketPump&) = delete;
    void Start();

private:
    void Body();
    CRouter& m_router;
    Platform::HEvent m_hStop;
    Platform::CThread m_oThread;
};

} // namespace TestSupport
