// A local pipe between two processes of one user: a Unix-domain stream socket named after the
// pipe in the user's socket folder. The first side to open a name becomes the server and waits
// for one client; the next side becomes its client. A server serves one client at a time and
// accepts the next when it leaves.
//
// Read runs on one thread (the broker's receive thread) and Write on any other: a small lock
// covers the connection, and nothing waits for data under it.
#pragma once

#include <Platform/Event.h>
#include <Platform/LocalSocket.h>

#include <cstdint>
#include <mutex>
#include <string>

class CPipe
{
public:
    // How long a write may wait for a reader that has fallen behind.
    static constexpr uint32_t kWriteTimeoutMs = 2000;

    // Connects to the pipe of this name, or creates it as its server. A name that is empty or
    // too long for a socket path, or a socket folder that cannot be had, leaves the pipe closed
    // (IsOpen false) with a message on standard output.
    explicit CPipe(const std::string& name);
    virtual ~CPipe();
    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    // The pipe name as a file name: letters, digits, '-', '_' and '.' (not leading) stay; every
    // other byte becomes %XX, so distinct names never share a file and none leaves the folder.
    static std::string CleanName(const std::string& name);

    bool IsOpen() const;
    bool IsServer() const { return m_bServer; }
    // Server: a client is connected. Client: the server has not gone.
    bool IsConnected() const;
    // The socket's path.
    const std::string& GetFullName() const { return m_sFullName; }

    // Writes every byte; the number written, 0 on failure (a server without a client fails at
    // once; a peer that has gone fails).
    int Write(const char* bytes, int n);
    // The bytes waiting, at most max; 0 when none or on failure. Never waits for data; a server
    // takes a waiting client first and, when its client has left, gets ready for the next. With
    // bytes read, *connection tells which connection they came from (it counts up from 1 with
    // each new one), so that a reader can start each client's stream afresh.
    int Read(char* buffer, int max, uint64_t* connection = nullptr);
    // Waits at most timeoutMs until Read may find something (data, a client, a peer gone) or the
    // stop event is set. False when stopped.
    bool WaitForInput(uint32_t timeoutMs, const Platform::HEvent& stop);

private:
    // Under m_oLock: takes a waiting client without waiting; true when one is connected.
    bool AcceptWaiting();
    // Under m_oLock: the connection ended (server: ready for the next client).
    void Disconnect();

    bool m_bServer = false;
    bool m_bConnected = false;
    // The listening socket (server) and the connection (server: the client's; client: ours).
    Platform::CLocalSocket m_oListener;
    Platform::CLocalSocket m_oConnection;
    std::string m_sFullName;
    mutable std::mutex m_oLock;
    // A client whose server has gone says so once, not on every pass.
    bool m_bBrokenReported = false;
    // Connections made so far; the current one's number.
    uint64_t m_nConnections = 0;
};
