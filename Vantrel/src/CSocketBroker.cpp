/*
 * Carries telegrams over one TCP connection, either as a client dialling a dotted IPv4 address or
 * as a server waiting for one peer. Each broker owns one thread that loops SetUp then Serve until
 * Stop, and Serve turns received bytes into telegrams for TelegramReceived. Transmits run on
 * caller threads and reach the socket only through a shared pointer copied under m_oSocketLock, so
 * a teardown does not free a socket that a send still holds. Every blocking call watches m_hStop,
 * and Stop resets it so that Start may run again. CSocketManager builds brokers from
 * MakeName-style names and deletes each one on its last release.
 */
#include <Vantrel/CSocketBroker.h>

#include <Vantrel/PortDialogs.h>

#include <Platform/Text.h>
#include <Platform/Trace.h>
#include <Sorbane/CSorbane.h>

#include <algorithm>
#include <chrono>
#include <thread>

using Platform::StrFormat;

namespace
{

// Accuracy passed with every port and application stamp this broker sets.
constexpr double kStampAccuracy = 10.0;
// Name offered by GetAvailablePorts; asking GetPort for it opens the socket dialog instead of
// parsing a name.
constexpr const char* kPseudoPort = "Socket...";
constexpr const char* kDescription = "TCP/IP";
// Ending that MakeName adds for a server and ParseName looks for to tell a server from a client.
constexpr const char* kServerSuffix = ",Server";

} // namespace

// ---- CSocketBroker ----

CSocketBroker::CSocketBroker(const std::string& address, int port, bool client, uint32_t listenAddress)
    : m_sAddress(address), m_nPort(port), m_bClient(client), m_oAddress(Platform::ParseIPv4(address)),
      m_nListenAddress(listenAddress), m_hStop(Platform::CreateEvent(true, false))
{
    // The name comes from MakeName, the form FindOpenPort compares requested names with. The
    // thread starts at once: a client begins dialling and a server begins listening.
    SetName(CSocketManager::MakeName(address, port, client));
    Start();
}

CSocketBroker::~CSocketBroker()
{
    // Joins the thread before the members it uses are destroyed.
    Stop();
}

void CSocketBroker::Start()
{
    m_oListener.Start(m_bClient ? "SocketClient" : "SocketServer", [this] { ListenerBody(); });
}

void CSocketBroker::Stop()
{
    // Set before the shutdowns so that the thread, woken by either one, finds the stop event set
    // and leaves its loop instead of setting up again.
    m_hStop->Set();
    {
        // Every wait of the thread also watches the stop event; the shutdowns make sure that
        // the peer sees the end at once as well.
        std::lock_guard lock(m_oSocketLock);
        if (m_pConnection)
            m_pConnection->Shutdown();
        if (m_pAttempt)
            m_pAttempt->Shutdown();
    }
    m_oListener.Join();
    // Reset only after the join, so the old thread cannot miss it; a Start after this gets a
    // thread that runs normally.
    m_hStop->Reset();
}

bool CSocketBroker::bIsConnected() const
{
    std::lock_guard lock(m_oSocketLock);
    // True only while Serve has a socket published; during SetUp and between retries this is
    // false.
    return m_pConnection != nullptr;
}

CSocketBroker::EErrorCode CSocketBroker::eSetDeviceConfiguration(const std::string&)
{
    // The device text is ignored; only the connection state is reported.
    return bIsConnected() ? CTelegram::eNoError : CTelegram::eSysNotConnected;
}

CSocketBroker::EErrorCode CSocketBroker::eGetDeviceConfiguration(std::string& config)
{
    config = StrFormat("Socket(%s,%s:%d)", m_bClient ? "Client" : "Server", m_sAddress.c_str(), m_nPort);
    return bIsConnected() ? CTelegram::eNoError : CTelegram::eSysNotConnected;
}

CSocketBroker::EErrorCode CSocketBroker::eSetDataConfiguration(const std::string& config)
{
    // Only the base class's Transmit and Receive parsing applies.
    return CVantrel::eSetDataConfiguration(config);
}

CSocketBroker::EErrorCode CSocketBroker::eGetDataConfiguration(std::string& config)
{
    config.clear();
    return CTelegram::eNoError;
}

CSocketBroker::EErrorCode CSocketBroker::eReset(uint32_t)
{
    // Drops any connection and restarts the thread, then pauses kResetPauseMs and reports success
    // whether or not a new connection exists yet.
    Stop();
    Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(kResetPauseMs));
    return CTelegram::eNoError;
}

CSocketBroker::EErrorCode CSocketBroker::eTelegramTransmit(CTelegram& tx, uint32_t& timeout)
{
    // Stamped before the connection check, so a failed send still carries its time.
    const double now = CSorbane::GetPCMilliSecs();
    tx.m_oTimeTag.SetPortTimeStamp(sGetName(), now, kStampAccuracy);
    tx.m_oTimeTag.SetApplicationTimeStamp(now, kStampAccuracy);

    std::shared_ptr<CTimedSocket> connection;
    {
        std::lock_guard lock(m_oSocketLock);
        // The copy keeps the socket alive for the send even if Serve drops m_pConnection
        // meanwhile; the lock is not held during the send itself.
        connection = m_pConnection;
    }
    EErrorCode result = CTelegram::eNoError;
    if (!connection)
        result = CTelegram::eDevNoConnection;
    else
    {
        std::string data = tx.m_sData;
        // Ascii telegrams are sent with a CR LF line end appended; other types are sent as they
        // are.
        if (tx.m_eType == eAscii)
            data += "\r\n";
        try
        {
            // Serialises senders so two telegrams never interleave on the stream; the stop event
            // aborts a send that is blocked.
            std::lock_guard sending(m_oSendLock);
            connection->SendAll(data, timeout, m_hStop);
        }
        catch (const CSocketFailure&)
        {
            // A timeout, a stop or a socket error all report no connection; tearing the connection
            // down is left to Serve.
            result = CTelegram::eDevNoConnection;
        }
    }
    tx.m_eError = result;
    return result;
}

bool CSocketBroker::bCollectLines() const
{
    std::lock_guard lock(m_oExchangeLock);
    // Line collection follows the first configured receive type only; with no receive type
    // configured, every chunk becomes a telegram at once.
    return !m_aReceiveTypes.empty() && m_aReceiveTypes.front() == eAscii;
}

void CSocketBroker::ListenerBody()
{
    while (!m_hStop->IsSet())
    {
        // Blocks until connected, stopped or failed.
        std::shared_ptr<CTimedSocket> connection = SetUp();
        // A connection made just as Stop ran is dropped without being served.
        if (m_hStop->IsSet())
            break;
        if (!connection)
        {
            ++m_nFailedSetUps;
            // Waits kRetryWaitMs before trying again, but returns at once on stop.
            Platform::WaitForSingleObject(m_hStop, kRetryWaitMs);
            continue;
        }
        Serve(connection);
    }
}

std::shared_ptr<CTimedSocket> CSocketBroker::SetUp()
{
    auto attempt = std::make_shared<CTimedSocket>();
    std::shared_ptr<CTimedSocket> connection;
    try
    {
        // If Create throws, m_pAttempt is never set and the catch below leaves connection empty.
        attempt->Create();
        {
            std::lock_guard lock(m_oSocketLock);
            // Published so that Stop can shut it down and break a blocking Connect or Accept.
            m_pAttempt = attempt;
        }
        if (m_bClient)
        {
            // A host that is not a dotted IPv4 address is never taken for 0.0.0.0.
            if (!m_oAddress)
                throw CSocketFailure("Connect", 0);
            // False means the stop event ended the dial; a refused dial throws and is retried
            // after the wait.
            if (attempt->Connect(*m_oAddress, m_nPort, m_hStop))
                connection = attempt;
        }
        else
        {
            // A server binds and listens afresh on every setup and closes the listener once a
            // client is accepted, so it serves one client at a time.
            attempt->Bind(m_nListenAddress, m_nPort);
            attempt->Listen();
            auto accepted = std::make_shared<CTimedSocket>();
            if (attempt->Accept(*accepted, m_hStop))
            {
                connection = accepted;
                // Anyone who can reach the port may be this client: say who it is.
                std::string peer;
                int peerPort = 0;
                try
                {
                    connection->GetPeerName(peer, peerPort);
                }
                catch (const CSocketFailure&)
                {
                }
                // When the peer name cannot be read, the trace shows an empty address and port 0.
                Platform::OutputDebugString(StrFormat("Socket %s: accepted a client from %s:%d\n",
                                                      sGetName().c_str(), peer.c_str(), peerPort));
            }
        }
    }
    catch (const CSocketFailure&)
    {
        // Any failure returns no connection; ListenerBody counts it and retries.
        connection.reset();
    }
    {
        std::lock_guard lock(m_oSocketLock);
        // Cleared under the lock before the socket is closed below, so Stop does not shut down a
        // socket that is being closed here.
        m_pAttempt.reset();
    }
    // A server's listener goes once its client is there; a client's attempt is the connection.
    if (attempt != connection)
        attempt->ShutdownAndClose();
    return connection;
}

void CSocketBroker::Serve(const std::shared_ptr<CTimedSocket>& connection)
{
    // Nothing of an earlier connection is put in front of this one's data.
    m_oCollecting = CTelegram();
    {
        std::lock_guard lock(m_oSocketLock);
        // From here on, transmits use this socket.
        m_pConnection = connection;
    }
    std::vector<char> buffer(kReceiveBufferSize);
    try
    {
        for (;;)
        {
            // A telegram never grows past kCollectCap: reads are cut to the room left, and data
            // that reaches the cap is delivered at once.
            const size_t room = kCollectCap - m_oCollecting.m_sData.size();
            const size_t received =
                connection->Receive(buffer.data(), std::min(buffer.size(), room), 0, m_hStop);
            if (received == 0)
                break; // stopped
            m_oCollecting.m_sData.append(buffer.data(), received);
            const double now = CSorbane::GetPCMilliSecs();
            // Stamps are refreshed on each chunk, so a telegram built from several chunks carries
            // the time its last chunk arrived.
            m_oCollecting.m_oTimeTag.SetPortTimeStamp(sGetName(), now, kStampAccuracy);
            m_oCollecting.m_oTimeTag.SetApplicationTimeStamp(now, kStampAccuracy);

            const std::string& data = m_oCollecting.m_sData;
            // In line mode, a chunk that does not end in a newline waits for more unless the cap
            // is reached. Example: chunks AB and CD\n arrive; the first is kept and the second
            // completes one telegram ABCD\n.
            if (bCollectLines() && data.back() != '\n' && data.size() < kCollectCap)
                continue;
            // Moved out and replaced before delivery, so TelegramReceived may keep the telegram
            // while collection starts afresh.
            CTelegram telegram = std::move(m_oCollecting);
            m_oCollecting = CTelegram();
            TelegramReceived(telegram);
        }
    }
    catch (const CSocketFailure&)
    {
        // The connection has ended; it is set up again.
    }
    {
        std::lock_guard lock(m_oSocketLock);
        // From now on, transmits fail at once with no connection.
        m_pConnection.reset();
    }
    // The peer sees the end now; the descriptor closes when a transmit still under way lets go.
    connection->Shutdown();
}

// ---- CSocketManager ----

CSocketManager::CSocketManager() : CPortAgent(ePortAgentTcp) {}

CSocketManager::~CSocketManager() = default;

void CSocketManager::GetActualPorts(std::vector<std::string>&, std::vector<tag_EPortType>&) {}

void CSocketManager::GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions)
{
    // Lists open brokers newest first, because GetPort inserts at the front; every one is
    // described as TCP/IP.
    for (const auto& broker : m_lstBrokers)
    {
        names.push_back(broker->sGetName());
        descriptions.push_back(kDescription);
    }
}

void CSocketManager::GetAvailablePorts(std::vector<std::string>& names,
                                       std::vector<std::string>& descriptions)
{
    // Only the pseudo port is offered; concrete names are parsed by ParseName when asked for.
    names.push_back(kPseudoPort);
    descriptions.push_back(kDescription);
}

std::string CSocketManager::MakeName(const std::string& address, int port, bool client)
{
    return StrFormat("\\\\%s:%d%s", address.c_str(), port, client ? "" : kServerSuffix);
}

std::optional<CSocketManager::CRequest> CSocketManager::ParseName(const std::string& name)
{
    // The name must begin with two backslashes and contain a colon.
    if (name.rfind("\\\\", 0) != 0)
        return std::nullopt;
    const size_t colon = name.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    CRequest request;
    // The host runs from after the backslashes to the first colon or backslash.
    const size_t hostEnd = name.find_first_of(":\\", 2);
    request.address = name.substr(2, hostEnd - 2);
    // The number after the first ':' as far as it goes; 0 when there is none.
    const int64_t port = Platform::AtoI(std::string_view(name).substr(colon + 1));
    // Ports out of range reject the name instead of being wrapped to 16 bits.
    if (port < 0 || port > 65535)
        return std::nullopt;
    request.port = static_cast<int>(port);
    // Only the ending makes a server: a host text that merely contains the word does not.
    request.client = !(name.size() >= std::char_traits<char>::length(kServerSuffix) &&
                       name.compare(name.size() - std::char_traits<char>::length(kServerSuffix),
                                    std::string::npos, kServerSuffix) == 0);
    // A client needs a dotted IPv4 address; a server ignores it.
    if (request.client && !Platform::ParseIPv4(request.address))
        return std::nullopt;
    return request;
}

std::unique_ptr<CSocketBroker> CSocketManager::CreateBroker(const CRequest& request)
{
    // The listen address takes the constructor's default argument.
    return std::make_unique<CSocketBroker>(request.address, request.port, request.client);
}

CVantrel* CSocketManager::GetPort(const std::string& name)
{
    std::optional<CRequest> request;
    // The pseudo port always makes a new broker from the dialog's answers; no dialogs, a cancelled
    // dialog or an invalid answer gives nullptr.
    if (name == kPseudoPort)
    {
        CRequest asked;
        bool server = false;
        IPortDialogs* dialogs = GetPortDialogs();
        if (dialogs && dialogs->bCreateSocket(asked.address, asked.port, server))
        {
            asked.client = !server;
            // The same port range and client address rules as ParseName.
            const bool valid = asked.port >= 0 && asked.port <= 65535 &&
                               (!asked.client || Platform::ParseIPv4(asked.address).has_value());
            if (valid)
                request = asked;
        }
    }
    else
    {
        // Every caller of a name shares its broker and counts as one more holder of it.
        if (CVantrel* open = FindOpenPort(name))
        {
            ++open->m_nReferences;
            return open;
        }
        request = ParseName(name);
    }
    if (!request)
        return nullptr;
    // New brokers go to the front, so FindOpenPort finds the newest of equal names first.
    m_lstBrokers.insert(m_lstBrokers.begin(), CreateBroker(*request));
    m_lstBrokers.front()->m_nReferences = 1;
    return m_lstBrokers.front().get();
}

int CSocketManager::ReleasePort(CVantrel* broker)
{
    // Only pointers that this manager owns are released; any other pointer gives 0.
    auto it = std::find_if(m_lstBrokers.begin(), m_lstBrokers.end(),
                           [broker](const auto& owned) { return owned.get() == broker; });
    if (it == m_lstBrokers.end())
        return 0;
    // Other holders still use it: only the last release deletes it.
    if (broker->m_nReferences > 1)
    {
        --broker->m_nReferences;
        return 1;
    }
    // Taken out first, then deleted (which joins its thread).
    std::unique_ptr<CSocketBroker> gone = std::move(*it);
    m_lstBrokers.erase(it);
    gone.reset();
    return 1;
}

CVantrel* CSocketManager::FindOpenPort(const std::string& name)
{
    // Exact, case-sensitive match on the name the broker was given.
    for (const auto& broker : m_lstBrokers)
        if (broker->sGetName() == name)
            return broker.get();
    return nullptr;
}
