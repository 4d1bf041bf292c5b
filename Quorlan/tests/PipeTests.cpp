// The pipe and its broker: two brokers of one name in one process talk to each other.
#include "CVantrelPipe.h"

#include <TestSupport/Wait.h>

#include <Platform/LocalSocket.h>
#include <Sorbane/CSorbane.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using TestSupport::WaitUntil;

namespace
{

std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

std::string UniqueName(const std::string& stem)
{
    return stem + "-" + std::to_string(::getpid());
}

CTelegram::EErrorCode Transmit(CVantrel& broker, const std::string& data)
{
    CTelegram telegram(eNoType, data);
    uint32_t timeout = 0;
    return broker.eTelegramTransmit(telegram, timeout);
}

// The next telegram the broker received, within a bounded wait.
std::optional<CTelegram> Next(CVantrel& broker)
{
    CTelegram telegram;
    if (!WaitUntil([&] { return broker.bGetUnsolicitedTelegram(telegram, false); }))
        return std::nullopt;
    return telegram;
}

std::vector<std::string> Unframe(const std::vector<std::string>& pieces)
{
    CPipeUnframer unframer;
    std::vector<std::string> out;
    for (const std::string& piece : pieces)
        unframer.Feed(piece, "P", [&](CTelegram& t) { out.push_back(t.m_sData); });
    return out;
}

} // namespace

TEST(PipeFraming, FrameAndUnframeTable)
{
    EXPECT_EQ(FramePipeTelegram(Bytes({0x41, 0x10, 0x42})),
              Bytes({0x10, 0x02, 0x41, 0x10, 0x10, 0x42, 0x10, 0x03}));

    struct Row
    {
        const char* what;
        std::string received;
        std::vector<std::string> delivered;
    } const table[] = {
        {"DLE doubled in the data",
         Bytes({0x10, 0x02, 0x41, 0x10, 0x10, 0x42, 0x10, 0x03}),
         {Bytes({0x41, 0x10, 0x42})}},
        {"DLE and another byte drop the frame",
         Bytes({0x10, 0x02, 0x41, 0x10, 0x45, 0x10, 0x02, 0x42, 0x10, 0x03}),
         {"B"}},
        {"bytes before the first DLE STX ignored",
         Bytes({'x', 0x02, 0x03, 0x10, 0x02, 'A', 0x10, 0x03}),
         {"A"}},
        {"two DLEs outside a frame cancel", Bytes({0x10, 0x10, 0x02, 'A', 0x10, 0x03}), {}},
        {"an empty frame", Bytes({0x10, 0x02, 0x10, 0x03}), {""}},
        {"two frames in one read",
         Bytes({0x10, 0x02, 'A', 0x10, 0x03, 0x10, 0x02, 'B', 0x10, 0x03}),
         {"A", "B"}},
        {"an unended frame delivers nothing", Bytes({0x10, 0x02, 'A', 'B'}), {}},
    };
    for (const Row& row : table)
    {
        EXPECT_EQ(Unframe({row.received}), row.delivered) << row.what;
        // Cut into single bytes, as reads may cut it: the same telegrams.
        std::vector<std::string> single;
        for (char c : row.received)
            single.emplace_back(1, c);
        EXPECT_EQ(Unframe(single), row.delivered) << row.what << " (byte by byte)";
    }

    std::string every;
    for (int c = 0; c < 256; ++c)
        every += static_cast<char>(c);
    EXPECT_EQ(Unframe({FramePipeTelegram(every)}), std::vector<std::string>{every});
}

// Two unframers keep their own state: a frame half-read on one stream is not finished by the other.
TEST(PipeFraming, EachStreamHasItsOwnState)
{
    CPipeUnframer first, second;
    std::vector<std::string> out;
    const auto collect = [&](CTelegram& t) { out.push_back(t.m_sData); };
    first.Feed(Bytes({0x10, 0x02, 'A'}), "1", collect);
    second.Feed(Bytes({'B', 0x10, 0x03}), "2", collect);
    EXPECT_TRUE(out.empty());
    first.Feed(Bytes({0x10, 0x03}), "1", collect);
    EXPECT_EQ(out, std::vector<std::string>{"A"});
}

// A frame start followed by far more than a telegram holds: the frame keeps its first
// kMaxFrameBytes (a doubled DLE counts once), the rest is dropped and counted, and the next frame
// is whole again. Resetting drops a frame left unfinished.
TEST(PipeFraming, AFrameIsCappedAndWhatIsOverCounted)
{
    constexpr size_t kCap = CPipeUnframer::kMaxFrameBytes;
    CPipeUnframer unframer;
    std::vector<std::string> out;
    const auto collect = [&](CTelegram& t) { out.push_back(t.m_sData); };
    testing::internal::CaptureStdout();
    unframer.Feed(Bytes({0x10, 0x02}), "P", collect);
    const std::string piece(kCap / 2 - 1, 'x');
    const size_t pieces = 32; // two megabytes, with no end
    for (size_t i = 0; i < pieces; ++i)
    {
        unframer.Feed(piece, "P", collect);
        unframer.Feed(Bytes({0x10, 0x10}), "P", collect);
    }
    EXPECT_TRUE(out.empty());
    unframer.Feed(Bytes({0x10, 0x03, 0x10, 0x02, 'A', 0x10, 0x03}), "P", collect);
    const std::string told = testing::internal::GetCapturedStdout();

    const uint64_t sent = pieces * (piece.size() + 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), kCap);
    EXPECT_EQ(out[0].substr(0, piece.size() + 1), piece + '\x10');
    EXPECT_EQ(out[1], "A");
    EXPECT_EQ(unframer.GetDroppedBytes(), sent - kCap);
    EXPECT_NE(
        told.find("Pipe P: a telegram over 65536 bytes, " + std::to_string(sent - kCap) + " bytes dropped"),
        std::string::npos)
        << told;

    out.clear();
    unframer.Feed(Bytes({0x10, 0x02, 'h', 'a', 'l', 'f'}), "P", collect);
    unframer.Reset("P");
    unframer.Feed(Bytes({'B', 0x10, 0x03, 0x10, 0x02, 'C', 0x10, 0x03}), "P", collect);
    EXPECT_EQ(out, std::vector<std::string>{"C"});
}

TEST(PipeNames, CleanedIntoOneFileName)
{
    struct Row
    {
        const char* name;
        const char* file;
    } const table[] = {
        {"Pipe_1-a.b", "Pipe_1-a.b"},
        {"../etc/x", "%2E.%2Fetc%2Fx"},
        {"..", "%2E."},
        {"a b\\c%", "a%20b%5Cc%25"},
    };
    for (const Row& row : table)
        EXPECT_EQ(CPipe::CleanName(row.name), row.file) << row.name;
    EXPECT_EQ(CPipe::CleanName(std::string("a\0b", 3)), "a%00b");
}

// The first side becomes the server, the second its client; telegrams go both ways with their
// data, type 0 and the receiving broker's name and time on them.
TEST(Pipe, TwoEndsExchangeTelegrams)
{
    const std::string name = UniqueName("exchange");
    CVantrelPipe server(name);
    CVantrelPipe client(name);
    server.SetName("S");
    client.SetName("C");
    EXPECT_TRUE(server.IsServer());
    EXPECT_FALSE(client.IsServer());

    const double before = CSorbane::GetPCMilliSecs();
    const std::string withDle = Bytes({'A', 0x10, 0x02, 'B'});
    ASSERT_EQ(Transmit(client, withDle), 0u);
    auto got = Next(server);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->m_sData, withDle);
    EXPECT_EQ(got->m_eType, eNoType);
    EXPECT_EQ(got->m_oTimeTag.oGetPortTimeStamp().m_sSource, "S");
    EXPECT_GE(got->m_oTimeTag.oGetApplicationTimeStamp().m_dTime, before - 20.0);
    EXPECT_EQ(got->m_oTimeTag.oGetApplicationTimeStamp().m_dAccuracy, 10.0);

    ASSERT_EQ(Transmit(server, "reply"), 0u);
    got = Next(client);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->m_sData, "reply");
    EXPECT_EQ(got->m_oTimeTag.oGetPortTimeStamp().m_sSource, "C");
}

// An empty telegram gives 0x4 and writes nothing: the next telegram is the first to arrive. A
// server with no client fails a transmit at once.
TEST(Pipe, EmptyTelegramAndServerWithoutClient)
{
    const std::string name = UniqueName("empty");
    CVantrelPipe server(name);
    EXPECT_EQ(Transmit(server, "x"), CTelegram::eDevNoConnection);

    CVantrelPipe client(name);
    EXPECT_EQ(Transmit(client, ""), CVantrelPipe::eTxNoData);
    EXPECT_EQ(Transmit(server, ""), CVantrelPipe::eTxNoData);
    ASSERT_EQ(Transmit(client, "first"), 0u);
    const auto got = Next(server);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->m_sData, "first");
    CTelegram more;
    EXPECT_FALSE(server.bGetUnsolicitedTelegram(more, false));
}

// A client that leaves and comes back (a new client of the same name) is served again.
TEST(Pipe, ClientReconnectsAndIsServed)
{
    const std::string name = UniqueName("reconnect");
    CVantrelPipe server(name);
    for (int round = 0; round < 2; ++round)
    {
        CVantrelPipe client(name);
        ASSERT_FALSE(client.IsServer()) << round;
        const std::string text = "round " + std::to_string(round);
        ASSERT_EQ(Transmit(client, text), 0u) << round;
        auto got = Next(server);
        ASSERT_TRUE(got) << round;
        EXPECT_EQ(got->m_sData, text);
        ASSERT_EQ(Transmit(server, "back " + text), 0u) << round;
        got = Next(client);
        ASSERT_TRUE(got) << round;
        EXPECT_EQ(got->m_sData, "back " + text);
    }
}

// A client that leaves in the middle of a frame: the next client's first telegram arrives whole.
TEST(Pipe, ANewClientStartsWithACleanReader)
{
    const std::string name = UniqueName("midframe");
    CVantrelPipe server(name);
    ASSERT_TRUE(server.IsServer());
    int error = 0;
    const std::string path = Platform::GetLocalSocketFolder(error) + "/" + CPipe::CleanName(name);
    {
        Platform::CLocalSocket leaver;
        ASSERT_TRUE(leaver.Connect(path)) << leaver.LastError();
        ASSERT_EQ(leaver.SendAll(Bytes({0x10, 0x02, 'h', 'a', 'l', 'f'}), 5000, nullptr),
                  Platform::CLocalSocket::eDone);
        ASSERT_TRUE(WaitUntil([&] { return server.IsConnected(); }));
    }
    // The server has read the half frame and seen the client go.
    ASSERT_TRUE(WaitUntil([&] { return !server.IsConnected(); }));

    CVantrelPipe client(name);
    ASSERT_EQ(Transmit(client, "first"), 0u);
    const auto got = Next(server);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->m_sData, "first");
}

// A write that times out on a reader that never reads is an error, and its message gives the
// time-out as the reason, not an older error of the socket.
TEST(Pipe, AWriteTimeOutSaysSo)
{
    const std::string name = UniqueName("stalled");
    CVantrelPipe server(name);
    ASSERT_TRUE(server.IsServer());
    int error = 0;
    Platform::CLocalSocket reader; // never reads
    ASSERT_TRUE(reader.Connect(Platform::GetLocalSocketFolder(error) + "/" + CPipe::CleanName(name)));
    testing::internal::CaptureStdout();
    const auto result = Transmit(server, std::string(16 << 20, 'x'));
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, CTelegram::eDevNoConnection);
    EXPECT_NE(told.find("WriteFile return error " + std::to_string(ETIMEDOUT) + "\n"), std::string::npos)
        << told;
}

// Whichever side goes, the other's transmit is an error, never success.
TEST(Pipe, VanishedPeerGivesAnError)
{
    for (const bool serverGoes : {true, false})
    {
        const std::string name = UniqueName(serverGoes ? "server-goes" : "client-goes");
        auto server = std::make_unique<CVantrelPipe>(name);
        auto client = std::make_unique<CVantrelPipe>(name);
        ASSERT_EQ(Transmit(*client, "hello"), 0u);
        ASSERT_TRUE(Next(*server));
        CVantrelPipe& stays = serverGoes ? *client : *server;
        (serverGoes ? server : client).reset();
        EXPECT_EQ(Transmit(stays, "anyone?"), CTelegram::eDevNoConnection) << serverGoes;
        EXPECT_TRUE(WaitUntil([&] { return !stays.IsConnected(); })) << serverGoes;
    }
}

// A name too long for a socket path opens nothing, and its broker says so on every transmit.
TEST(Pipe, NameTooLongIsRefused)
{
    CVantrelPipe broker(std::string(Platform::MaxLocalSocketPath(), 'n'));
    EXPECT_FALSE(broker.IsServer());
    EXPECT_FALSE(broker.IsConnected());
    EXPECT_EQ(Transmit(broker, "x"), CTelegram::eDevNoConnection);
}

// The receive thread waits for a client that never comes; the destructor still ends at once, and
// the pipe's name is free again afterwards.
TEST(Pipe, DestructorPromptWithNoClient)
{
    const std::string name = UniqueName("alone");
    auto server = std::make_unique<CVantrelPipe>(name);
    ASSERT_TRUE(server->IsServer());
    auto done = std::async(std::launch::async, [&] { server.reset(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    CVantrelPipe next(name);
    EXPECT_TRUE(next.IsServer());
}
