// TCP stream sockets over IPv4 for the port brokers. Every descriptor is non-blocking and every
// wait is one poll() that also watches a stop event, so a thread that waits in connect, accept,
// receive or send is woken by the event (or by a shutdown of the socket), never by a close that
// could hand its descriptor number to another file under it. Sends never raise SIGPIPE.
#pragma once

#include <Platform/Event.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform
{

namespace Detail
{
enum class EFdWait;
}

// A dotted IPv4 address ("10.0.0.5"), read without the locale; the value is in host order.
// Exactly four decimal parts of 0 to 255; anything else (a host name, blanks) gives nothing.
std::optional<uint32_t> ParseIPv4(std::string_view text);
std::string FormatIPv4(uint32_t address);

inline constexpr uint32_t kIPv4Any = 0;               // every local address
inline constexpr uint32_t kIPv4Loopback = 0x7F000001; // 127.0.0.1

class CTcpSocket
{
public:
    // How a wait or an operation ended. eFailed leaves the reason in LastError() (an errno).
    enum EResult
    {
        eDone,
        eTimedOut,
        eStopped, // the stop event was set
        eClosed,  // the peer closed the connection (a receive of 0 bytes)
        eFailed,
    };

    CTcpSocket() = default;
    ~CTcpSocket();
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;
    CTcpSocket(CTcpSocket&& other) noexcept;
    CTcpSocket& operator=(CTcpSocket&& other) noexcept;

    // A new IPv4 stream socket (closing any held before).
    bool Create();
    bool IsOpen() const { return m_fd >= 0; }
    // SO_REUSEADDR before binding a listener, so that a port whose last connection lingers in
    // TIME_WAIT can be listened on again; a live listener on the port still refuses the bind.
    bool SetReuseAddress();
    bool Bind(uint32_t address, uint16_t port);
    bool Listen(int backlog);
    // Waits for a client at most timeoutMs (INFINITE_WAIT: no limit) and hands its connection
    // over in `connection`.
    EResult Accept(CTcpSocket& connection, uint32_t timeoutMs, const HEvent& stop);
    // Connects without blocking and waits at most timeoutMs for the outcome.
    EResult Connect(uint32_t address, uint16_t port, uint32_t timeoutMs, const HEvent& stop);
    // Sends every byte or reports why not. `sent` counts what went out (also on failure).
    // timeoutMs bounds the whole send; 0 sends what the socket takes without waiting.
    EResult SendAll(std::string_view data, size_t& sent, uint32_t timeoutMs, const HEvent& stop);
    // Waits until data can be read, then reads at most `size` bytes into `received`.
    EResult Receive(char* buffer, size_t size, size_t& received, uint32_t timeoutMs, const HEvent& stop);
    // Waits until the socket is readable (or writable); eDone when it is.
    EResult WaitReadable(uint32_t timeoutMs, const HEvent& stop);
    EResult WaitWritable(uint32_t timeoutMs, const HEvent& stop);

    // Both directions; a thread that waits on the socket wakes. The descriptor stays open.
    void Shutdown();
    void Close();
    // The socket's own and its peer's address and port; false when there is none.
    bool LocalAddress(uint32_t& address, uint16_t& port) const;
    bool PeerAddress(uint32_t& address, uint16_t& port) const;

    // The errno of the last failure. A sender and a receiver may use one socket at once.
    int LastError() const { return m_nLastError.load(); }
    int Fd() const { return m_fd; }

private:
    EResult Wait(short events, uint32_t timeoutMs, const HEvent& stop);
    EResult Result(Detail::EFdWait result);
    EResult Fail(int error);

    int m_fd = -1;
    std::atomic<int> m_nLastError{0};
};

} // namespace Platform
