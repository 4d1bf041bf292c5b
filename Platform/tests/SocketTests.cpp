// The platform's TCP sockets, on loopback with ephemeral ports only.
#include <Platform/Socket.h>

#include <Platform/Event.h>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

using Platform::CTcpSocket;
using Platform::kIPv4Loopback;

namespace
{

// Bounds each connect, accept, send and receive that should finish promptly on loopback.
constexpr uint32_t kWaitMs = 5000;

// Binding to port 0 lets the system pick a free port, which LocalAddress reads back for the
// client's Connect; the constructor uses EXPECT because fatal assertions cannot be used in
// constructors.
struct CLoopbackPair
{
    CTcpSocket listener, client, server;
    uint16_t port = 0;

    CLoopbackPair()
    {
        EXPECT_TRUE(listener.Create());
        EXPECT_TRUE(listener.Bind(kIPv4Loopback, 0));
        EXPECT_TRUE(listener.Listen(1));
        uint32_t address = 0;
        EXPECT_TRUE(listener.LocalAddress(address, port));
        EXPECT_TRUE(client.Create());
        // Connect can finish before Accept runs because the connection waits in the listen
        // backlog.
        EXPECT_EQ(client.Connect(kIPv4Loopback, port, kWaitMs, nullptr), CTcpSocket::eDone);
        EXPECT_EQ(listener.Accept(server, kWaitMs, nullptr), CTcpSocket::eDone);
    }
};

} // namespace

TEST(IPv4Text, ReadAndWrittenWithoutTheLocale)
{
    const std::pair<const char*, std::optional<uint32_t>> cases[] = {
        {"127.0.0.1", 0x7F000001u},
        {"10.0.0.5", 0x0A000005u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"0.0.0.0", 0u},
        {"256.0.0.1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"localhost", std::nullopt},
        {"", std::nullopt},
        {"1,2,3,4", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Platform::ParseIPv4(text), expected) << text;
    // The eight-character string ends in a NUL, which must be rejected rather than treated as the
    // end of the text.
    EXPECT_EQ(Platform::ParseIPv4(std::string("1.2.3.4\0", 8)), std::nullopt);
    EXPECT_EQ(Platform::FormatIPv4(0x0A000005u), "10.0.0.5");
}

TEST(TcpSocket, MovesBytesBothWaysAndSeesThePeerClose)
{
    CLoopbackPair pair;
    size_t sent = 0;
    ASSERT_EQ(pair.client.SendAll("ping", sent, kWaitMs, nullptr), CTcpSocket::eDone);
    EXPECT_EQ(sent, 4u);
    char buffer[16];
    size_t got = 0;
    ASSERT_EQ(pair.server.Receive(buffer, sizeof buffer, got, kWaitMs, nullptr), CTcpSocket::eDone);
    EXPECT_EQ(std::string(buffer, got), "ping");
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_TRUE(pair.server.PeerAddress(address, port));
    EXPECT_EQ(address, kIPv4Loopback);

    // A timeout of 0 with no data waiting returns eTimedOut at once.
    EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer, got, 0, nullptr), CTcpSocket::eTimedOut);
    pair.client.Close();
    // Once the peer closes, Receive reports eClosed instead of data.
    EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer, got, kWaitMs, nullptr), CTcpSocket::eClosed);
}

TEST(TcpSocket, SendingToAPeerThatWentFailsWithoutASignal)
{
    CLoopbackPair pair;
    pair.server.Close();
    // Sends of 64 KiB, up to 100 of them, until one stops returning eDone.
    const std::string data(64 * 1024, 'x');
    CTcpSocket::EResult result = CTcpSocket::eDone;
    // The first sends may still be taken by the system; a later one meets the reset.
    for (int i = 0; i < 100 && result == CTcpSocket::eDone; ++i)
    {
        size_t sent = 0;
        result = pair.client.SendAll(data, sent, kWaitMs, nullptr);
    }
    // The failure must come back as eFailed with EPIPE or ECONNRESET, not as a signal that ends
    // the process.
    EXPECT_EQ(result, CTcpSocket::eFailed);
    EXPECT_TRUE(pair.client.LastError() == EPIPE || pair.client.LastError() == ECONNRESET)
        << pair.client.LastError();
}

TEST(TcpSocket, TheStopEventWakesEveryWait)
{
    CLoopbackPair pair;
    // The event stays set after waking the waiters until Reset is called below.
    const Platform::HEvent stop = Platform::CreateEvent(true, false);
    char buffer[4];
    size_t got = 0;
    auto receiving = std::async(
        std::launch::async,
        [&] { return pair.server.Receive(buffer, sizeof buffer, got, Platform::INFINITE_WAIT, stop); });
    auto accepting = std::async(std::launch::async,
                                [&]
                                {
                                    CTcpSocket next;
                                    return pair.listener.Accept(next, Platform::INFINITE_WAIT, stop);
                                });
    // Whether the two waits have begun or not, both must end with eStopped.
    stop->Set();
    EXPECT_EQ(receiving.get(), CTcpSocket::eStopped);
    EXPECT_EQ(accepting.get(), CTcpSocket::eStopped);

    // A stop that is already set wins over data that is there.
    size_t sent = 0;
    ASSERT_EQ(pair.client.SendAll("x", sent, kWaitMs, nullptr), CTcpSocket::eDone);
    // The stop event is still set, so the byte already waiting is not delivered.
    EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer, got, kWaitMs, stop), CTcpSocket::eStopped);
    stop->Reset();
    // After Reset the same byte is received normally.
    EXPECT_EQ(pair.server.Receive(buffer, sizeof buffer, got, kWaitMs, stop), CTcpSocket::eDone);

    // A shutdown wakes a receive that waits without a stop event.
    auto waiting = std::async(
        std::launch::async,
        [&] { return pair.client.Receive(buffer, sizeof buffer, got, Platform::INFINITE_WAIT, nullptr); });
    // Shutdown from this thread wakes the client's own blocked Receive, which then reports
    // eClosed.
    pair.client.Shutdown();
    EXPECT_EQ(waiting.get(), CTcpSocket::eClosed);
}
