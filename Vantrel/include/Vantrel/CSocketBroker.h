// TCP connections as ports. The socket agent (kind 8) opens one broker per connection: a client
// that connects to an address and port, or a server that listens on a port and takes the first
// client that connects. The broker moves raw bytes: Ascii telegrams go out with "\r\n" appended,
// and what arrives is delivered untyped, at once or, for an Ascii receive list, by whole lines.
//
// Names: "\\<address>:<port>" for a client, "\\<address>:<port>,Server" for a server (which
// ignores the address). The agent lists the pseudo-port "Socket..." ("TCP/IP"), which asks the
// "Create Socket" dialog for the connection.
#pragma once

#include <Vantrel/CPortAgent.h>
#include <Vantrel/CTimedSocket.h>
#include <Vantrel/CVantrel.h>

#include <Platform/Event.h>
#include <Platform/Socket.h>
#include <Platform/Thread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CSocketBroker : public CVantrel
{
public:
    // One receive takes at most this many bytes.
    static constexpr size_t kReceiveBufferSize = 8096;
    // A line that never ends is delivered in parts of this size, so a peer cannot grow it without
    // bound.
    static constexpr size_t kCollectCap = 64 * 1024;
    // A failed connect, bind, listen or accept is tried again after this wait.
    static constexpr uint32_t kRetryWaitMs = 1000;
    // eReset waits this long after restarting the listener.
    static constexpr uint32_t kResetPauseMs = 300;

    // A client connects to the dotted IPv4 address and port; a server listens on the port on
    // listenAddress (every local address unless told otherwise) and ignores `address` except in
    // its name. The listener thread starts at once.
    CSocketBroker(const std::string& address, int port, bool client,
                  uint32_t listenAddress = Platform::kIPv4Any);
    // Wakes and joins the listener thread before anything of the broker goes.
    ~CSocketBroker() override;

    // Ignores the text: 0 while connected, else 0x2000000.
    EErrorCode eSetDeviceConfiguration(const std::string& config) override;
    // "Socket(Client|Server,<address>:<port>)"; 0 while connected, else 0x2000000.
    EErrorCode eGetDeviceConfiguration(std::string& config) override;
    // The base's "Transmit" and "Receive" reader.
    EErrorCode eSetDataConfiguration(const std::string& config) override;
    // An empty text.
    EErrorCode eGetDataConfiguration(std::string& config) override;
    // Drops the connection and sets it up again (then pauses 300 ms); 0.
    EErrorCode eReset(uint32_t flags) override;
    // Stamps the telegram and sends every byte of it (Ascii with "\r\n") within the time-out
    // (0: what the socket takes at once); 0x10000 when not connected or the send failed. The
    // telegram's error set becomes the result.
    EErrorCode eTelegramTransmit(CTelegram& tx, uint32_t& timeout) override;

    bool bIsConnected() const;
    const std::string& sGetAddress() const { return m_sAddress; }
    int nGetPort() const { return m_nPort; }
    bool bIsClient() const { return m_bClient; }
    // How many connection set-ups have failed (a connect refused, a port taken) and are to be
    // tried again.
    uint64_t nGetFailedSetUps() const { return m_nFailedSetUps.load(); }

private:
    void Start();
    // Sets the stop event, shuts the sockets down so that no wait outlasts it, joins the thread.
    void Stop();
    void ListenerBody();
    // A connected socket, or null when the attempt failed or was stopped.
    std::shared_ptr<CTimedSocket> SetUp();
    // Receives until the connection ends or the broker stops.
    void Serve(const std::shared_ptr<CTimedSocket>& connection);
    // True when the first type of the receive list is Ascii: deliver whole lines.
    bool bCollectLines() const;

    const std::string m_sAddress;
    const int m_nPort;
    const bool m_bClient;
    const std::optional<uint32_t> m_oAddress;
    const uint32_t m_nListenAddress;

    // Guards the two socket pointers. A transmit takes its own reference to the connection, so
    // the descriptor is closed only when neither the listener nor a transmit uses it any more.
    mutable std::mutex m_oSocketLock;
    std::shared_ptr<CTimedSocket> m_pConnection; // null while not connected
    std::shared_ptr<CTimedSocket> m_pAttempt;    // the socket being connected or listening
    // One telegram's bytes go out whole even when several threads transmit.
    std::mutex m_oSendLock;

    Platform::HEvent m_hStop; // set while stopping; reset once the thread has been joined
    Platform::CThread m_oListener;
    CTelegram m_oCollecting; // the listener thread's alone
    std::atomic<uint64_t> m_nFailedSetUps{0};
};

class CSocketManager : public CPortAgent
{
public:
    CSocketManager();
    // Deletes every broker (each joins its thread).
    ~CSocketManager() override;

    // Nothing: socket ports have no type.
    void GetActualPorts(std::vector<std::string>& names, std::vector<tag_EPortType>& types) override;
    // Each broker, newest first, with "TCP/IP".
    void GetActualPorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override;
    // "Socket..." with "TCP/IP".
    void GetAvailablePorts(std::vector<std::string>& names, std::vector<std::string>& descriptions) override;
    // "Socket..." asks the "Create Socket" dialog; "\\<host>:<port>[,Server]" names one. A broker of
    // exactly that name is shared (one more holder counted); otherwise a new one goes to the head of
    // the list. Null for any other name, a client host that is not a dotted IPv4 address, or a port
    // outside 0 to 65535.
    CVantrel* GetPort(const std::string& name) override;
    // One holder less of one of this agent's brokers: 1, and the last holder's release deletes
    // it; 0 for any other broker.
    int ReleasePort(CVantrel* broker) override;
    CVantrel* FindOpenPort(const std::string& name) override;

    // What a name asks for; nothing for a name that gives no broker. Exposed for the dialog's
    // callers and tests.
    struct CRequest
    {
        std::string address;
        int port = 0;
        bool client = true;
    };
    static std::optional<CRequest> ParseName(const std::string& name);
    static std::string MakeName(const std::string& address, int port, bool client);

protected:
    // Makes the broker of a request; tests make listeners that bind loopback only.
    virtual std::unique_ptr<CSocketBroker> CreateBroker(const CRequest& request);

private:
    std::vector<std::unique_ptr<CSocketBroker>> m_lstBrokers; // newest first
};
