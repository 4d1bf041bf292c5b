// The TCP broker and its agent, on loopback with ephemeral ports only. The test plays the peer
// with the platform's sockets; every wait is bounded.
#include <Vantrel/CPortManager.h>
#include <Vantrel/CSocketBroker.h>

#include <TestSupport/FakePortDialogs.h>
#include <TestSupport/Wait.h>

#include <Platform/Clock.h>
#include <Platform/Socket.h>
#include <Sorbane/CSorbane.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

using Platform::CTcpSocket;
using Platform::kIPv4Loopback;
using TestSupport::WaitUntil;

namespace
{

constexpr uint32_t kWaitMs = 5000;

// A loopback listener of the test on an ephemeral port.
class CPeerListener
{
public:
    explicit CPeerListener(int backlog = 5)
    {
        EXPECT_TRUE(m_oSocket.Create());
        EXPECT_TRUE(m_oSocket.Bind(kIPv4Loopback, 0));
        EXPECT_TRUE(m_oSocket.Listen(backlog));
        uint32_t address = 0;
        EXPECT_TRUE(m_oSocket.LocalAddress(address, m_nPort));
    }
    int Port() const { return m_nPort; }
    // The next client, or a closed socket when none came in time.
    CTcpSocket Accept(uint32_t timeoutMs = kWaitMs)
    {
        CTcpSocket client;
        if (m_oSocket.Accept(client, timeoutMs, nullptr) != CTcpSocket::eDone)
            client.Close();
        return client;
    }
    void Close() { m_oSocket.Close(); }

private:
    CTcpSocket m_oSocket;
    uint16_t m_nPort = 0;
};

// A loopback port that nothing listens on: it is held bound (not listening) for the test's life,
// so connections to it are refused and no other program takes it meanwhile.
class CRefusingPort
{
public:
    CRefusingPort()
    {
        EXPECT_TRUE(m_oSocket.Create());
        EXPECT_TRUE(m_oSocket.Bind(kIPv4Loopback, 0));
        uint32_t address = 0;
        EXPECT_TRUE(m_oSocket.LocalAddress(address, m_nPort));
    }
    int Port() const { return m_nPort; }

private:
    CTcpSocket m_oSocket;
    uint16_t m_nPort = 0;
};

// A port that was free a moment ago, for a server broker to listen on.
int FreePort()
{
    CTcpSocket probe;
    probe.Create();
    probe.SetReuseAddress();
    probe.Bind(kIPv4Loopback, 0);
    uint32_t address = 0;
    uint16_t port = 0;
    probe.LocalAddress(address, port);
    return port;
}

CTcpSocket ConnectTo(int port, uint32_t timeoutMs = kWaitMs)
{
    CTcpSocket socket;
    if (!socket.Create() ||
        socket.Connect(kIPv4Loopback, static_cast<uint16_t>(port), timeoutMs, nullptr) != CTcpSocket::eDone)
        socket.Close();
    return socket;
}

// What the peer receives until `count` bytes have come (or the wait ends).
std::string ReadExactly(CTcpSocket& socket, size_t count, uint32_t timeoutMs = kWaitMs)
{
    std::string got;
    char buffer[65536];
    while (got.size() < count)
    {
        size_t n = 0;
        if (socket.Receive(buffer, std::min(sizeof buffer, count - got.size()), n, timeoutMs, nullptr) !=
            CTcpSocket::eDone)
            break;
        got.append(buffer, n);
    }
    return got;
}

bool Send(CTcpSocket& socket, const std::string& data)
{
    size_t sent = 0;
    return socket.SendAll(data, sent, kWaitMs, nullptr) == CTcpSocket::eDone;
}

// The next unsolicited telegram of the broker, waited for on its event.
bool NextTelegram(CVantrel& broker, CTelegram& out, uint32_t timeoutMs = kWaitMs)
{
    if (broker.bGetUnsolicitedTelegram(out, false))
        return true;
    const uint64_t deadline = Platform::GetTickCount64() + timeoutMs;
    while (Platform::GetTickCount64() < deadline)
    {
        Platform::WaitForSingleObject(broker.GetUnsolicitedEventHandle(),
                                      static_cast<uint32_t>(deadline - Platform::GetTickCount64()));
        if (broker.bGetUnsolicitedTelegram(out, false))
            return true;
    }
    return false;
}

CTelegram::EErrorCode Transmit(CVantrel& broker, ETelegramType type, const std::string& data,
                               uint32_t timeout = kWaitMs)
{
    CTelegram tx(type, data);
    const auto result = broker.eTelegramTransmit(tx, timeout);
    EXPECT_EQ(tx.m_eError, result);
    return result;
}

bool WaitConnected(const CSocketBroker& broker)
{
    return WaitUntil([&] { return broker.bIsConnected(); });
}

// Servers of the agent listen on loopback only in these tests.
class CLoopbackSocketManager : public CSocketManager
{
protected:
    std::unique_ptr<CSocketBroker> CreateBroker(const CRequest& request) override
    {
        return std::make_unique<CSocketBroker>(request.address, request.port, request.client, kIPv4Loopback);
    }
};

// A connected client broker and the test's end of its connection.
class ConnectedClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        broker = std::make_unique<CSocketBroker>("127.0.0.1", listener.Port(), true);
        broker->EnableUnsolicitedTelegrams();
        peer = listener.Accept();
        ASSERT_TRUE(peer.IsOpen());
        ASSERT_TRUE(WaitConnected(*broker));
    }

    CPeerListener listener;
    std::unique_ptr<CSocketBroker> broker;
    CTcpSocket peer;
};

} // namespace

// ---- Names and sharing ----

TEST(SocketNames, ParsedAsTheAgentReadsThem)
{
    struct Case
    {
        const char* name;
        bool valid;
        const char* address;
        int port;
        bool client;
    };
    const Case cases[] = {
        {"\\\\10.0.0.5:4001", true, "10.0.0.5", 4001, true},
        {"\\\\10.0.0.5:4001,Server", true, "10.0.0.5", 4001, false},
        {"\\\\anything:23,Server", true, "anything", 23, false}, // a server ignores the address
        {"\\\\10.0.0.5:", true, "10.0.0.5", 0, true},            // no number: port 0
        {"\\\\10.0.0.5\\x:7", true, "10.0.0.5", 7, true},        // the host ends at a backslash
        {"\\\\10.0.0.5", false, "", 0, true},                    // no ':'
        {"\\\\MyServerBox:23", false, "", 0, true},              // "Server" inside the host: a client
        {"\\\\localhost:23", false, "", 0, true},                // no name look-up
        {"\\\\0.0.0.0x:23", false, "", 0, true},
        {"\\\\10.0.0.5:70000", false, "", 0, true},
        {"\\\\10.0.0.5:-1", false, "", 0, true},
        {"\\10.0.0.5:23", false, "", 0, true},
        {"COM1", false, "", 0, true},
        {"", false, "", 0, true},
    };
    for (const Case& c : cases)
    {
        const auto request = CSocketManager::ParseName(c.name);
        ASSERT_EQ(request.has_value(), c.valid) << c.name;
        if (!request)
            continue;
        EXPECT_EQ(request->address, c.address) << c.name;
        EXPECT_EQ(request->port, c.port) << c.name;
        EXPECT_EQ(request->client, c.client) << c.name;
    }
    EXPECT_EQ(CSocketManager::MakeName("10.0.0.5", 4001, true), "\\\\10.0.0.5:4001");
    EXPECT_EQ(CSocketManager::MakeName("10.0.0.5", 4001, false), "\\\\10.0.0.5:4001,Server");
}

TEST(SocketAgent, SharesBrokersByNameAndListsThemNewestFirst)
{
    CRefusingPort nowhere;
    CLoopbackSocketManager agent;
    EXPECT_EQ(agent.m_nAgentKind, 8);
    const std::string client = CSocketManager::MakeName("127.0.0.1", nowhere.Port(), true);
    const std::string server = CSocketManager::MakeName("127.0.0.1", FreePort(), false);

    CVantrel* a = agent.GetPort(client);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sGetName(), client);
    EXPECT_EQ(agent.GetPort(client), a);
    EXPECT_EQ(agent.FindOpenPort(client), a);
    CVantrel* s = agent.GetPort(server);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s, a);
    EXPECT_EQ(agent.GetPort("\\\\127.0.0.1"), nullptr);
    EXPECT_EQ(agent.GetPort("COM1"), nullptr);

    std::vector<std::string> names, descriptions;
    agent.GetAvailablePorts(names, descriptions);
    EXPECT_EQ(names, std::vector<std::string>{"Socket..."});
    EXPECT_EQ(descriptions, std::vector<std::string>{"TCP/IP"});
    names.clear();
    descriptions.clear();
    agent.GetActualPorts(names, descriptions);
    EXPECT_EQ(names, (std::vector<std::string>{server, client}));
    EXPECT_EQ(descriptions, (std::vector<std::string>{"TCP/IP", "TCP/IP"}));
    std::vector<tag_EPortType> types;
    names.clear();
    agent.GetActualPorts(names, types);
    EXPECT_TRUE(names.empty());

    // Not connected: the device configuration says so, and what it is.
    std::string config;
    EXPECT_EQ(a->eGetDeviceConfiguration(config), CTelegram::eSysNotConnected);
    EXPECT_EQ(config, "Socket(Client,127.0.0.1:" + std::to_string(nowhere.Port()) + ")");
    EXPECT_EQ(a->eSetDeviceConfiguration("anything"), CTelegram::eSysNotConnected);
    EXPECT_EQ(a->eGetDataConfiguration(config), 0u);
    EXPECT_EQ(config, "");
    EXPECT_EQ(Transmit(*a, eNoType, "x"), CTelegram::eDevNoConnection);

    // The client has two holders: the first release leaves it whole to the other, the last
    // deletes it, and a release beyond that is not the agent's.
    EXPECT_EQ(agent.ReleasePort(a), 1);
    EXPECT_EQ(agent.FindOpenPort(client), a);
    EXPECT_EQ(a->sGetName(), client);
    EXPECT_EQ(Transmit(*a, eNoType, "x"), CTelegram::eDevNoConnection);
    EXPECT_EQ(agent.ReleasePort(a), 1);
    EXPECT_EQ(agent.FindOpenPort(client), nullptr);
    EXPECT_EQ(agent.ReleasePort(a), 0);
    // The agent goes with the server still open: it is stopped and joined.
}

TEST(SocketAgent, TheDialogMakesANewBrokerEachTimeAndTheNewestWinsByName)
{
    CRefusingPort nowhere;
    CLoopbackSocketManager agent;
    EXPECT_EQ(agent.GetPort("Socket..."), nullptr); // no dialogs: cancelled

    TestSupport::CScriptedPortDialogs dialogs;
    SetPortDialogs(&dialogs);
    EXPECT_EQ(agent.GetPort("Socket..."), nullptr); // Cancel
    dialogs.m_bAnswer = true;
    dialogs.m_nPort = nowhere.Port();
    CVantrel* first = agent.GetPort("Socket...");
    CVantrel* second = agent.GetPort("Socket...");
    dialogs.m_nPort = 70000;
    EXPECT_EQ(agent.GetPort("Socket..."), nullptr);
    dialogs.m_nPort = nowhere.Port();
    dialogs.m_sAddress = "not an address";
    EXPECT_EQ(agent.GetPort("Socket..."), nullptr);
    SetPortDialogs(nullptr);

    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->sGetName(), second->sGetName());
    EXPECT_EQ(agent.GetPort(first->sGetName()), second);
    EXPECT_EQ(dialogs.m_lstCalls.size(), 5u);
}

TEST(SocketAgent, WorksThroughThePortManager)
{
    CPeerListener listener;
    CPortManager manager;
    manager.AddPortAgent(std::unique_ptr<CPortAgent>(new CLoopbackSocketManager()));
    const std::string name = CSocketManager::MakeName("127.0.0.1", listener.Port(), true);
    CVantrel* broker = manager.GetPort(name);
    ASSERT_NE(broker, nullptr);
    CTcpSocket peer = listener.Accept();
    ASSERT_TRUE(peer.IsOpen());
    EXPECT_EQ(manager.GetPort(name), broker);
    broker->EnableUnsolicitedTelegrams();
    ASSERT_TRUE(WaitConnected(*dynamic_cast<CSocketBroker*>(broker)));

    // The first of two holders lets go: the other still has a live, unsilenced connection.
    EXPECT_EQ(manager.ReleasePort(broker), 1);
    EXPECT_EQ(Transmit(*broker, eNoType, "still here", kWaitMs), 0u);
    EXPECT_EQ(ReadExactly(peer, 10), "still here");
    ASSERT_TRUE(Send(peer, "back"));
    CTelegram got;
    ASSERT_TRUE(NextTelegram(*broker, got));
    EXPECT_EQ(got.m_sData, "back");

    // The last holder lets go: the broker is gone and the peer sees the connection end.
    EXPECT_EQ(manager.ReleasePort(broker), 1);
    char byte = 0;
    size_t n = 0;
    EXPECT_EQ(peer.Receive(&byte, 1, n, kWaitMs, nullptr), CTcpSocket::eClosed);
}

// ---- Client ----

TEST_F(ConnectedClient, SendsRawBytesAndAsciiLines)
{
    std::string config;
    EXPECT_EQ(broker->eGetDeviceConfiguration(config), 0u);
    EXPECT_EQ(broker->eSetDeviceConfiguration(""), 0u);
    struct Case
    {
        ETelegramType type;
        std::string data;
        std::string wire;
    };
    const Case cases[] = {
        {eAscii, "X", "X\r\n"},
        {eNoType, "X", "X"},
        {eRaw, std::string("a\0b\r", 4), std::string("a\0b\r", 4)},
        {eAscii, "", "\r\n"},
        {eNmea, "$GPGGA", "$GPGGA"},
    };
    for (const Case& c : cases)
    {
        CTelegram tx(c.type, c.data);
        uint32_t timeout = kWaitMs;
        const double before = CSorbane::GetPCMilliSecs();
        EXPECT_EQ(broker->eTelegramTransmit(tx, timeout), 0u);
        EXPECT_EQ(tx.m_eError, 0u);
        EXPECT_EQ(tx.m_oTimeTag.oGetPortTimeStamp().m_sSource, broker->sGetName());
        EXPECT_EQ(tx.m_oTimeTag.oGetPortTimeStamp().m_dAccuracy, 10.0);
        EXPECT_GE(tx.m_oTimeTag.oGetApplicationTimeStamp().m_dTime, before);
        EXPECT_EQ(ReadExactly(peer, c.wire.size()), c.wire);
    }
}

TEST_F(ConnectedClient, DeliversUntypedTelegramsAndReconnectsWhenThePeerCloses)
{
    ASSERT_TRUE(Send(peer, "hello"));
    CTelegram got;
    ASSERT_TRUE(NextTelegram(*broker, got));
    EXPECT_EQ(got.m_sData, "hello");
    EXPECT_EQ(got.m_eType, eNoType);
    EXPECT_EQ(got.m_eMode, eModeInbound);
    EXPECT_EQ(got.m_oTimeTag.oGetPortTimeStamp().m_sSource, broker->sGetName());

    // A peer that closes mid-stream: the broker sets the connection up again.
    peer.Close();
    CTcpSocket second = listener.Accept();
    ASSERT_TRUE(second.IsOpen());
    ASSERT_TRUE(WaitConnected(*broker));
    ASSERT_TRUE(Send(second, "again"));
    ASSERT_TRUE(NextTelegram(*broker, got));
    EXPECT_EQ(got.m_sData, "again");
    EXPECT_EQ(Transmit(*broker, eNoType, "back"), 0u);
    EXPECT_EQ(ReadExactly(second, 4), "back");
}

TEST_F(ConnectedClient, ResetDropsTheConnectionAndConnectsAgain)
{
    EXPECT_EQ(broker->eReset(0), 0u);
    char byte = 0;
    size_t n = 0;
    EXPECT_EQ(peer.Receive(&byte, 1, n, kWaitMs, nullptr), CTcpSocket::eClosed);
    CTcpSocket second = listener.Accept();
    ASSERT_TRUE(second.IsOpen());
    ASSERT_TRUE(WaitConnected(*broker));
    ASSERT_TRUE(Send(second, "fresh"));
    CTelegram got;
    ASSERT_TRUE(NextTelegram(*broker, got));
    EXPECT_EQ(got.m_sData, "fresh");
}

TEST_F(ConnectedClient, ATransmitAfterThePeerWentFailsWithoutASignal)
{
    // Nothing to connect to again either.
    listener.Close();
    peer.Close();
    // Either the send meets the closed connection, or the broker has already noticed it: both
    // are reported as no connection, and the process is not killed by a signal.
    EXPECT_TRUE(WaitUntil(
        [&] { return Transmit(*broker, eNoType, "into the void") == CTelegram::eDevNoConnection; }));
}

// ---- Receive delivery ----

TEST_F(ConnectedClient, AsciiCollectsWholeLines)
{
    ASSERT_EQ(broker->eSetDataConfiguration("Receive(Ascii)"), 0u);
    ASSERT_TRUE(Send(peer, "ab"));
    CTelegram got;
    // Nothing is delivered without a line end (this also lets "ab" arrive on its own).
    EXPECT_FALSE(NextTelegram(*broker, got, 200));
    ASSERT_TRUE(Send(peer, "c\r\n"));
    ASSERT_TRUE(NextTelegram(*broker, got));
    EXPECT_EQ(got.m_sData, "abc\r\n");

    // Several lines, and a line cut after its end, as they come.
    ASSERT_TRUE(Send(peer, "one\ntwo\n"));
    ASSERT_TRUE(NextTelegram(*broker, got));
    EXPECT_EQ(got.m_sData, "one\ntwo\n");

    // A line that never ends is delivered at the cap, then collection starts again.
    const std::string endless(CSocketBroker::kCollectCap + 10, 'z');
    ASSERT_TRUE(Send(peer, endless));
    ASSERT_TRUE(NextTelegram(*broker, got));
    EXPECT_EQ(got.m_sData.size(), CSocketBroker::kCollectCap);
    ASSERT_TRUE(Send(peer, "\n"));
    ASSERT_TRUE(NextTelegram(*broker, got));
    EXPECT_EQ(got.m_sData, std::string(10, 'z') + "\n");
}

TEST_F(ConnectedClient, OtherReceiveTypesDeliverEachReceive)
{
    ASSERT_EQ(broker->eSetDataConfiguration("Receive(Nmea,Ascii)"), 0u);
    CTelegram got;
    for (const char* part : {"ab", "c\r\n", "no end"})
    {
        ASSERT_TRUE(Send(peer, part));
        ASSERT_TRUE(NextTelegram(*broker, got)) << part;
        EXPECT_EQ(got.m_sData, part);
    }
}

TEST_F(ConnectedClient, APartialLineOfALostConnectionIsNotCarriedOver)
{
    ASSERT_EQ(broker->eSetDataConfiguration("Receive(Ascii)"), 0u);
    ASSERT_TRUE(Send(peer, "half a li"));
    CTelegram got;
    EXPECT_FALSE(NextTelegram(*broker, got, 200));
    peer.Close();
    CTcpSocket second = listener.Accept();
    ASSERT_TRUE(second.IsOpen());
    ASSERT_TRUE(Send(second, "new\n"));
    ASSERT_TRUE(NextTelegram(*broker, got));
    EXPECT_EQ(got.m_sData, "new\n");
}

TEST_F(ConnectedClient, ASendAndWaitTakesTheReply)
{
    ASSERT_EQ(broker->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
    auto answer = std::async(std::launch::async,
                             [&]
                             {
                                 const std::string asked = ReadExactly(peer, 6);
                                 Send(peer, "pong\r\n");
                                 return asked;
                             });
    CTelegram tx(eAscii, "ping"), rx(eAscii);
    EXPECT_EQ(broker->eTelegramSend(tx, kWaitMs, rx, 1), 0u);
    EXPECT_EQ(answer.get(), "ping\r\n");
    EXPECT_EQ(rx.m_sData, "pong\r\n");
}

// ---- Large transmits ----

TEST_F(ConnectedClient, ALargeTransmitArrivesWhole)
{
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 4096);
    auto sending = std::async(std::launch::async, [&] { return Transmit(*broker, eNoType, big, 30000); });
    // The reader takes it in small parts, slower than the sender could write.
    std::string got;
    char buffer[1000];
    while (got.size() < big.size())
    {
        size_t n = 0;
        if (peer.Receive(buffer, sizeof buffer, n, kWaitMs, nullptr) != CTcpSocket::eDone)
            break;
        got.append(buffer, n);
    }
    EXPECT_EQ(sending.get(), 0u);
    EXPECT_TRUE(got == big);
}

TEST_F(ConnectedClient, ATransmitThatCannotGoOutInTimeIsReported)
{
    // Nobody reads: the socket's buffers fill and the rest cannot go out within the time-out.
    const std::string big(32 << 20, 'x');
    EXPECT_EQ(Transmit(*broker, eNoType, big, 0), CTelegram::eDevNoConnection);
    EXPECT_EQ(Transmit(*broker, eNoType, big, 50), CTelegram::eDevNoConnection);
}

// ---- Server ----

TEST(SocketServer, AcceptsOneClientAtATimeAndListensAgain)
{
    const int port = FreePort();
    CSocketBroker server("ignored", port, false, kIPv4Loopback);
    EXPECT_EQ(server.sGetName(), "\\\\ignored:" + std::to_string(port) + ",Server");
    server.EnableUnsolicitedTelegrams();
    CTcpSocket first;
    ASSERT_TRUE(WaitUntil([&] { return (first = ConnectTo(port)).IsOpen(); }));
    ASSERT_TRUE(WaitConnected(server));
    std::string config;
    EXPECT_EQ(server.eGetDeviceConfiguration(config), 0u);
    EXPECT_EQ(config, "Socket(Server,ignored:" + std::to_string(port) + ")");

    ASSERT_TRUE(Send(first, "from the first"));
    CTelegram got;
    ASSERT_TRUE(NextTelegram(server, got));
    EXPECT_EQ(got.m_sData, "from the first");
    EXPECT_EQ(Transmit(server, eAscii, "hi"), 0u);
    EXPECT_EQ(ReadExactly(first, 4), "hi\r\n");

    first.Close();
    CTcpSocket second;
    ASSERT_TRUE(WaitUntil([&] { return (second = ConnectTo(port)).IsOpen(); }));
    ASSERT_TRUE(Send(second, "from the second"));
    ASSERT_TRUE(NextTelegram(server, got));
    EXPECT_EQ(got.m_sData, "from the second");
}

TEST(SocketServer, RetriesWhileThePortIsHeldUntilItIsFree)
{
    auto holder = std::make_unique<CPeerListener>();
    const int port = holder->Port();
    CSocketBroker server("", port, false, kIPv4Loopback);
    server.EnableUnsolicitedTelegrams();
    // The holder takes the connection, not the broker.
    CTcpSocket client = ConnectTo(port);
    ASSERT_TRUE(client.IsOpen());
    CTcpSocket taken = holder->Accept();
    ASSERT_TRUE(taken.IsOpen());
    EXPECT_FALSE(server.bIsConnected());
    // The broker has found the port taken before it is freed, so what follows is its retry.
    ASSERT_TRUE(WaitUntil([&] { return server.nGetFailedSetUps() >= 1; }));
    EXPECT_FALSE(server.bIsConnected());
    client.Close();
    taken.Close();
    holder.reset();

    CTcpSocket mine;
    ASSERT_TRUE(WaitUntil([&] { return (mine = ConnectTo(port)).IsOpen() && Send(mine, "mine"); }));
    CTelegram got;
    ASSERT_TRUE(NextTelegram(server, got));
    EXPECT_EQ(got.m_sData, "mine");
}

// ---- Stopping ----

TEST(SocketStop, ABrokerGoesWhileBlockedInAcceptConnectOrReceive)
{
    // Blocked in accept: a server with no client.
    {
        CSocketBroker server("", FreePort(), false, kIPv4Loopback);
        EXPECT_FALSE(server.bIsConnected());
    }
    // Blocked in connect: a listener whose backlog is full leaves the connect pending.
    {
        CPeerListener full(0);
        std::vector<CTcpSocket> fillers;
        bool pending = false;
        for (int i = 0; i < 64 && !pending; ++i)
        {
            CTcpSocket filler;
            ASSERT_TRUE(filler.Create());
            const auto result =
                filler.Connect(kIPv4Loopback, static_cast<uint16_t>(full.Port()), 500, nullptr);
            pending = result == CTcpSocket::eTimedOut;
            fillers.push_back(std::move(filler));
        }
        ASSERT_TRUE(pending) << "the backlog never filled";
        CSocketBroker client("127.0.0.1", full.Port(), true);
        CTelegram none;
        EXPECT_FALSE(NextTelegram(client, none, 100));
        EXPECT_FALSE(client.bIsConnected());
    }
    // Blocked in receive: connected and idle; stopped twice (reset, then destruction).
    {
        CPeerListener listener;
        CSocketBroker client("127.0.0.1", listener.Port(), true);
        CTcpSocket peer = listener.Accept();
        ASSERT_TRUE(peer.IsOpen());
        ASSERT_TRUE(WaitConnected(client));
    }
}

TEST(SocketStop, TransmitsRaceTheListenerWithoutHarm)
{
    // Transmits on one thread while the connection comes and goes on the other.
    CPeerListener listener;
    CSocketBroker client("127.0.0.1", listener.Port(), true);
    std::atomic<bool> done{false};
    auto sender = std::async(std::launch::async,
                             [&]
                             {
                                 int sent = 0;
                                 while (!done.load())
                                     sent += Transmit(client, eNoType, "tick", 10) == 0 ? 1 : 0;
                                 return sent;
                             });
    for (int round = 0; round < 5; ++round)
    {
        CTcpSocket peer = listener.Accept();
        ASSERT_TRUE(peer.IsOpen());
        ASSERT_FALSE(ReadExactly(peer, 4).empty());
    }
    done = true;
    EXPECT_GE(sender.get(), 5);
}
