// The socket wrapper of the TCP broker: one socket, whose failures are thrown as the name of the
// operation that failed ("Connect", "Receive close?"). The broker's listener catches them all and
// sets the connection up again; they never leave the library.
#pragma once

#include <Platform/Event.h>
#include <Platform/Socket.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// A failed socket operation: what() is the operation's name, Error() the system's reason.
class CSocketFailure : public std::runtime_error
{
public:
    CSocketFailure(const char* operation, int error) : std::runtime_error(operation), m_nError(error) {}
    int Error() const { return m_nError; }

private:
    int m_nError;
};

class CTimedSocket
{
public:
    static constexpr int kBacklog = 5;

    // A stream socket ("Create").
    void Create();
    // Binds to an address and port, reusing an address whose last connection lingers ("Bind").
    void Bind(uint32_t address, int port);
    // Listens with a backlog of 5 ("Listen").
    void Listen();
    // Waits for one client, without time-out; false (no throw) when the stop event ends the wait
    // ("Accept").
    bool Accept(CTimedSocket& connection, const Platform::HEvent& stop);
    // Connects, waiting until the system gives up; false when the stop event ends the wait
    // ("Connect").
    bool Connect(uint32_t address, int port, const Platform::HEvent& stop);
    // Sends every byte; timeoutMs bounds the whole send and 0 sends only what the socket takes at
    // once ("Send", "Send timeout"). A peer that has gone gives "Send", never a signal.
    void SendAll(std::string_view data, uint32_t timeoutMs, const Platform::HEvent& stop);
    // Waits for data (timeoutMs 0: without time-out) and reads at most `size` bytes; 0 when the
    // stop event ended the wait ("Receive", "Receive timeout", "Receive close?" for a peer that
    // closed).
    size_t Receive(char* buffer, size_t size, uint32_t timeoutMs, const Platform::HEvent& stop);
    // The peer's and the socket's own address and port ("GetPeerName", "GetSockName").
    void GetPeerName(std::string& address, int& port) const;
    void GetSockName(std::string& address, int& port) const;
    // Both directions; a thread that waits on the socket wakes. Nothing when there is no socket.
    void Shutdown();
    // Shuts down and closes; nothing when there is no socket.
    void ShutdownAndClose();
    void Close();
    bool IsOpen() const { return m_oSocket.IsOpen(); }

private:
    Platform::CTcpSocket m_oSocket;
};
