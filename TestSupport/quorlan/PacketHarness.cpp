/*
 * Test doubles for the packet layer. MakeStubPacket turns a plain CStubPacket into a CPacket, and
 * CFakeResolver records every time tag it is asked to resolve or sync. CControllerStub plays the
 * controller behind virtual devices on a thread of its own: it records each packet a device
 * transmits as a CSentPacket, puts the script's replies back on that device, and delivers packets
 * queued with Inject one per wake. Each of these steps sets the auto-reset progress event that
 * WaitForSent and WaitUntilDelivered wait on. CPacketPump routes packets from the router's client
 * ports back into the router.
 */
#include <TestSupport/PacketHarness.h>

#include <Quorlan/CPacket.h>
#include <Quorlan/CVirtualDev.h>
#include <Sorbane/CSorbane.h>
#include <Vantrel/CTelegram.h>

#include <chrono>

namespace TestSupport
{

std::unique_ptr<CPacket> MakeStubPacket(const CStubPacket& spec)
{
    auto packet = std::make_unique<CPacket>(spec.kind, spec.type, false);
    packet->GetHeader()->SetStatus(spec.status);
    packet->GetHeader()->SetTime(spec.tavroTime);
    packet->AppendData(spec.data.data(), static_cast<int>(spec.data.size()));
    packet->SetTime(spec.pcTime >= 0.0 ? spec.pcTime : CSorbane::GetPCMilliSecs());
    return packet;
}

int CFakeResolver::eResolve(CTimeTag& tag)
{
    std::lock_guard lock(m_lock);
    m_aResolved.push_back(tag);
    return m_nResult;
}

int CFakeResolver::UpdateSync(const CTimeTag& tag, int, int)
{
    std::lock_guard lock(m_lock);
    m_aSynced.push_back(tag);
    return 0;
}

void CFakeResolver::SetResolveResult(int result)
{
    std::lock_guard lock(m_lock);
    m_nResult = result;
}

std::vector<CTimeTag> CFakeResolver::Resolved() const
{
    std::lock_guard lock(m_lock);
    return m_aResolved;
}

std::vector<CTimeTag> CFakeResolver::Synced() const
{
    std::lock_guard lock(m_lock);
    return m_aSynced;
}

// Stop and injected are manual-reset events, so each stays set until reset; progress is
// auto-reset. The script starts as Acknowledge.
CControllerStub::CControllerStub(std::vector<CVirtualDev*> devices)
    : m_apDevices(std::move(devices)), m_fnScript(Acknowledge), m_hStop(Platform::CreateEvent(true, false)),
      m_hInjected(Platform::CreateEvent(true, false)), m_hProgress(Platform::CreateEvent(false, false))
{
}

CControllerStub::~CControllerStub()
{
    // Stop is set before the join so Body's wait returns at its index 0 while every member the
    // thread uses still exists.
    m_hStop->Set();
    m_oThread.Join();
}

void CControllerStub::SetScript(Script script)
{
    std::lock_guard lock(m_lock);
    m_fnScript = std::move(script);
}

void CControllerStub::Start()
{
    m_oThread.Start("ControllerStub", [this] { Body(); });
}

void CControllerStub::Inject(CVirtualDev* device, const CStubPacket& packet)
{
    std::lock_guard lock(m_lock);
    // Queued under the same lock Body takes to pop and to reset the event, so this Set can never
    // be undone by a Reset made for an empty queue.
    m_aInjected.emplace_back(device, packet);
    ++m_nInjected;
    m_hInjected->Set();
}

void CControllerStub::Body()
{
    // The order fixes the wait indexes: 0 is stop, 1 is injected, and 2 onwards is one per device
    // in m_apDevices order. Devices are read once, so the list is fixed when the thread starts.
    std::vector<Platform::HEvent> events{m_hStop, m_hInjected};
    for (CVirtualDev* device : m_apDevices)
        events.push_back(device->GetTxEvent());
    for (;;)
    {
        const uint32_t r = Platform::WaitForMultipleObjects(events, Platform::INFINITE_WAIT);
        if (r == Platform::WAIT_OBJECT_0 || r == Platform::WAIT_FAILED)
            return;
        if (r == Platform::WAIT_OBJECT_0 + 1)
        {
            std::pair<CVirtualDev*, CStubPacket> next;
            {
                std::lock_guard lock(m_lock);
                // The injected event stays set while packets wait, so each pass delivers one
                // packet and loops; only an empty queue resets it.
                if (m_aInjected.empty())
                {
                    m_hInjected->Reset();
                    continue;
                }
                next = std::move(m_aInjected.front());
                m_aInjected.pop_front();
            }
            next.first->PutPacket(MakeStubPacket(next.second));
            {
                std::lock_guard lock(m_lock);
                // Counted after PutPacket, so WaitUntilDelivered returns only once the device
                // holds the packet.
                ++m_nDelivered;
            }
            m_hProgress->Set();
            continue;
        }
        // Device i sits at wait index i + 2: r = WAIT_OBJECT_0 + 3 picks m_apDevices[1].
        CVirtualDev* device = m_apDevices[r - Platform::WAIT_OBJECT_0 - 2];
        auto packet = device->GetPacket();
        if (!packet)
            continue;
        const CPacketHeader& header = *packet->GetHeader();
        CSentPacket sent;
        sent.port = device->GetPortNumber();
        sent.kind = header.GetKind();
        sent.type = header.GetType();
        sent.status = header.GetStatus();
        sent.sequence = header.GetSequence();
        sent.high = header.GetHighFlag();
        sent.aux = header.GetAuxFlag();
        sent.data.assign(reinterpret_cast<const char*>(packet->GetData()),
                         static_cast<size_t>(packet->GetDataLength()));
        Script script;
        {
            std::lock_guard lock(m_lock);
            m_aSent.push_back(sent);
            // The script is copied under the lock and run without it, so the script may call back
            // into the stub, and SetScript may replace it meanwhile.
            script = m_fnScript;
        }
        if (script)
            for (const CStubPacket& reply : script(sent))
                device->PutPacket(MakeStubPacket(reply));
        m_hProgress->Set();
    }
}

namespace
{
// Rechecks the condition at least every 5 ms until the deadline and once more when it passes, so a
// condition that turns true just in time still counts.
template <typename Condition>
bool WaitFor(const Platform::HEvent& progress, uint32_t timeoutMs, Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return condition();
        // Woken by the stub's progress; the short cap covers a second waiter taking the signal.
        Platform::WaitForSingleObject(progress, static_cast<uint32_t>(std::min<int64_t>(left.count(), 5)));
    }
    return true;
}
} // namespace

bool CControllerStub::WaitForSent(size_t count, uint32_t timeoutMs) const
{
    return WaitFor(m_hProgress, timeoutMs,
                   [&]
                   {
                       std::lock_guard lock(m_lock);
                       return m_aSent.size() >= count;
                   });
}

bool CControllerStub::WaitUntilDelivered(uint32_t timeoutMs) const
{
    return WaitFor(m_hProgress, timeoutMs,
                   [&]
                   {
                       std::lock_guard lock(m_lock);
                       // True once every packet injected so far is delivered, and at once when
                       // none was injected.
                       return m_nDelivered >= m_nInjected;
                   });
}

std::vector<CSentPacket> CControllerStub::Sent() const
{
    std::lock_guard lock(m_lock);
    return m_aSent;
}

std::vector<CSentPacket> CControllerStub::SentOfType(int type) const
{
    std::lock_guard lock(m_lock);
    std::vector<CSentPacket> out;
    for (const auto& sent : m_aSent)
        if (sent.type == type)
            out.push_back(sent);
    return out;
}

void CControllerStub::ClearSent()
{
    std::lock_guard lock(m_lock);
    m_aSent.clear();
}

// The default script: an OK packet gets one reply of the same kind, chosen by kind and type. Any
// other status, or an unknown kind or type, gets no reply.
std::vector<CStubPacket> CControllerStub::Acknowledge(const CSentPacket& sent)
{
    if (sent.status != CPacketHeader::kStatusOk)
        return {};
    auto reply = [&](int type) { return std::vector<CStubPacket>{CStubPacket(sent.kind, type)}; };
    switch (sent.kind)
    {
    case CPacketHeader::kTxData:
        return reply(sent.type == eTxBreak ? eBreakOk : eTxOk);
    case CPacketHeader::kConfigData:
        switch (sent.type)
        {
        case eDevConfig:
        case eTxConfig:
        case eRxConfig:
            return reply(eConfigOk);
        case eGetDevConfig:
            return reply(eDevConfig);
        case eGetTxConfig:
            return reply(eTxConfig);
        case eGetRxConfig:
            return reply(eRxConfig);
        default:
            return {};
        }
    case CPacketHeader::kMetrics:
        return sent.type == eGetMetrics ? reply(eMetrics) : std::vector<CStubPacket>{};
    default:
        return {};
    }
}

std::vector<CStubPacket> CControllerStub::Silent(const CSentPacket&)
{
    return {};
}

CPacketPump::CPacketPump(CRouter& router) : m_router(router), m_hStop(Platform::CreateEvent(true, false)) {}

CPacketPump::~CPacketPump()
{
    m_hStop->Set();
    m_oThread.Join();
}

void CPacketPump::Start()
{
    m_oThread.Start("PacketPump", [this] { Body(); });
}

void CPacketPump::Body()
{
    std::vector<Platform::HEvent> events{m_hStop};
    std::vector<int> ports;
    // Only CClientPort entries with a wait handle are watched. ports maps wait index k (from 1) to
    // router port ports[k - 1], and the packet is routed back with that port number.
    for (int port = 0; port < m_router.GetPortCount(); ++port)
    {
        auto* entry = dynamic_cast<CClientPort*>(m_router.GetPort(port));
        if (entry != nullptr && entry->GetWaitHandle())
        {
            events.push_back(entry->GetWaitHandle());
            ports.push_back(port);
        }
    }
    for (;;)
    {
        const uint32_t r = Platform::WaitForMultipleObjects(events, Platform::INFINITE_WAIT);
        if (r == Platform::WAIT_OBJECT_0 || r == Platform::WAIT_FAILED)
            return;
        if (r == Platform::WAIT_TIMEOUT)
            continue;
        const int port = ports[r - Platform::WAIT_OBJECT_0 - 1];
        m_router.RoutePacket(m_router.GetPort(port)->GetPacket(), port);
    }
}

} // namespace TestSupport
