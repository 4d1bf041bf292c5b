// Local (Unix-domain) sockets and the folder that holds them. Every test process has a home and
// runtime folder of its own.
#include <Platform/LocalSocket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using Platform::CLocalSocket;

namespace
{

constexpr uint32_t kWaitMs = 5000;

// Sets an environment variable for the life of the object.
class CScopedEnv
{
public:
    CScopedEnv(const char* variable, const char* value) : m_variable(variable)
    {
        if (const char* old = std::getenv(variable))
            m_old = old;
        Put(value);
    }
    ~CScopedEnv() { Put(m_old ? m_old->c_str() : nullptr); }

private:
    void Put(const char* value)
    {
        if (value)
            setenv(m_variable, value, 1);
        else
            unsetenv(m_variable);
    }
    const char* m_variable;
    std::optional<std::string> m_old;
};

std::string Env(const char* variable)
{
    const char* value = std::getenv(variable);
    return value ? value : "";
}

mode_t ModeOf(const std::string& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

std::string Folder()
{
    int error = -1;
    std::string folder = Platform::GetLocalSocketFolder(error);
    EXPECT_FALSE(folder.empty()) << "errno " << error;
    return folder;
}

} // namespace

// The folder is the user's alone wherever it is made: below the runtime folder, else below the
// home; a relative runtime folder counts as none.
TEST(LocalSocketFolder, MadeForTheUserAlone)
{
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    const std::string home = Env("HOME");
    ASSERT_FALSE(runtime.empty());
    ASSERT_FALSE(home.empty());
    struct Row
    {
        const char* runtime;
        std::string expected;
    } const table[] = {
        {runtime.c_str(), runtime + "/brevanto-pipes"},
        {nullptr, home + "/.brevanto-pipes"},
        {"relative/run", home + "/.brevanto-pipes"},
    };
    for (const Row& row : table)
    {
        CScopedEnv env("XDG_RUNTIME_DIR", row.runtime);
        EXPECT_EQ(Folder(), row.expected);
        const mode_t mode = ModeOf(row.expected);
        EXPECT_TRUE(S_ISDIR(mode)) << row.expected;
        EXPECT_EQ(mode & 0777, 0700u) << row.expected;
    }
}

// A folder of the user's own that others could enter is closed to them; a link in the folder's
// place is refused, even to a folder of the user's own.
TEST(LocalSocketFolder, OpenFolderClosedAndLinkRefused)
{
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    const std::string folder = runtime + "/brevanto-pipes";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(Folder(), folder);
    EXPECT_EQ(ModeOf(folder) & 0777, 0700u);

    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    const std::string elsewhere = runtime + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
    int error = 0;
    EXPECT_EQ(Platform::GetLocalSocketFolder(error), "");
    EXPECT_EQ(error, EACCES);
}

TEST(LocalSocket, ConnectsListensAndCarriesBytesBothWays)
{
    const std::string path = Folder() + "/pair";
    CLocalSocket client;
    EXPECT_FALSE(client.Connect(path));
    EXPECT_EQ(client.LastError(), ENOENT);

    CLocalSocket listener, server;
    ASSERT_TRUE(listener.Listen(path, 1));
    EXPECT_EQ(listener.Accept(server, 0, nullptr), CLocalSocket::eTimedOut);
    ASSERT_TRUE(client.Connect(path));
    ASSERT_EQ(listener.Accept(server, kWaitMs, nullptr), CLocalSocket::eDone);

    ASSERT_EQ(client.SendAll("ping", kWaitMs, nullptr), CLocalSocket::eDone);
    ASSERT_EQ(server.WaitReadable(kWaitMs, nullptr), CLocalSocket::eDone);
    char buffer[16];
    size_t received = 0;
    ASSERT_EQ(server.Receive(buffer, sizeof buffer, received), CLocalSocket::eDone);
    EXPECT_EQ(std::string(buffer, received), "ping");
    EXPECT_EQ(server.Receive(buffer, sizeof buffer, received), CLocalSocket::eTimedOut);

    // A peer that has gone: the reader sees the end, the writer an error and no signal.
    client.Close();
    ASSERT_EQ(server.WaitReadable(kWaitMs, nullptr), CLocalSocket::eDone);
    EXPECT_EQ(server.Receive(buffer, sizeof buffer, received), CLocalSocket::eClosed);
    EXPECT_EQ(server.SendAll("pong", kWaitMs, nullptr), CLocalSocket::eFailed);
    EXPECT_EQ(server.LastError(), EPIPE);
}

// A socket file that a dead listener left is replaced; any other file is left alone. A listener
// removes its socket file when it closes, but not one a later listener put there.
TEST(LocalSocket, StaleFilesAndOwnership)
{
    const std::string folder = Folder();
    const std::string path = folder + "/stale";
    {
        // A listener that died without removing its file.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        path.copy(sa.sun_path, path.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ::close(fd);
    }
    CLocalSocket client;
    EXPECT_FALSE(client.Connect(path));
    EXPECT_EQ(client.LastError(), ECONNREFUSED);
    {
        CLocalSocket listener;
        ASSERT_TRUE(listener.Listen(path, 1));
        EXPECT_TRUE(client.Connect(path));
    }
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "removed by its listener";

    auto first = std::make_unique<CLocalSocket>();
    ASSERT_TRUE(first->Listen(path, 1));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    CLocalSocket second;
    ASSERT_TRUE(second.Listen(path, 1));
    first.reset();
    EXPECT_TRUE(client.Connect(path)) << "the later listener's file stays";

    const std::string plain = folder + "/plain";
    std::ofstream(plain) << "keep";
    CLocalSocket refused;
    EXPECT_FALSE(refused.Listen(plain, 1));
    EXPECT_EQ(refused.LastError(), EEXIST);
    EXPECT_EQ(::access(plain.c_str(), F_OK), 0);
}

TEST(LocalSocket, PathTooLongAndStopEvent)
{
    const std::string path = Folder() + "/" + std::string(Platform::MaxLocalSocketPath(), 'x');
    CLocalSocket socket;
    EXPECT_FALSE(socket.Listen(path, 1));
    EXPECT_EQ(socket.LastError(), ENAMETOOLONG);
    EXPECT_FALSE(socket.Connect(path));
    EXPECT_EQ(socket.LastError(), ENAMETOOLONG);

    CLocalSocket listener, connection;
    ASSERT_TRUE(listener.Listen(Folder() + "/stop", 1));
    const Platform::HEvent stop = Platform::CreateEvent(true, true);
    EXPECT_EQ(listener.Accept(connection, Platform::INFINITE_WAIT, stop), CLocalSocket::eStopped);
}
