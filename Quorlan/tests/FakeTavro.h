// An in-process controller at the far end of a fake link broker, for the client's and the
// manager's tests. It is a CFakeBroker whose transmit hook plays the controller: it answers the
// break with a prompt, the version request with a version line, the configuration request with a
// port list and one description per port, and each packet request with its reply; it records
// every packet the PC sent, and can stream timer ticks and data, answer late, or not at all.
//
// Packets travel as the link broker's telegrams (type 2, the header in wire order, no DLE
// framing: the broker would remove it).
#pragma once

#include <Quorlan/CPacket.h>
#include <TestSupport/FakeBroker.h>

#include <Platform/Event.h>
#include <Platform/Thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace QuorlanTest
{

// A packet the PC sent, header in host order.
struct CSent
{
    int kind = 0;
    int status = 0;
    int type = 0;
    int port = 0;
    int sequence = 0;
    bool high = false;
    std::string header; // the 8 header bytes as sent
    std::string data;
    double pcTime = 0.0;
};

// A packet the controller sends.
struct CReply
{
    int kind = 4;
    int type = 0;
    int port = 0;
    int status = 1;
    std::string data;
    uint32_t delayMs = 0;
    uint32_t time = 0;
};

// One link telegram carrying a controller packet.
CTelegram LinkPacket(int kind, int type, int port, int status, const std::string& data, uint32_t time = 0);

// A controller with every kind of port: 14 ports, the map at 0, the link at 2, the timer at 13.
struct CControllerShape
{
    std::string portList;
    std::vector<std::string> descriptions;
    int linkPort = 2;
    int timerPort = 13;
};
CControllerShape EveryKindOfPort();
// Map at 0, link at 1, Serial 1 at 2, timer at 3.
CControllerShape SmallController();

class CFakeTavro : public TestSupport::CFakeBroker
{
public:
    // Replies to a sent packet; the default answers as a well-behaved controller does.
    using Script = std::function<std::vector<CReply>(const CSent& sent)>;

    explicit CFakeTavro(CControllerShape shape = SmallController(), const std::string& name = "COM7");
    ~CFakeTavro() override;

    // ---- The text dialogue ----
    void SetPrompt(bool prompt) { m_bPrompt = prompt; }
    // Lines sent right after the break, before the prompt (a chattering controller).
    void SetLinesBeforePrompt(std::vector<std::string> lines);
    // The version line (without CR LF); the first `wrong` answers begin with another letter.
    void SetVersion(const std::string& version, int wrong = 0);
    void SetAnswerVersion(bool answer) { m_bAnswerVersion = answer; }
    // What answers the configuration request: the port list's status (2, or 1 to end at once),
    // extra packets before the port list, and whether the last description carries status 1.
    void SetPortListStatus(int status) { m_nPortListStatus = status; }
    void SetBeforePortList(std::vector<CReply> replies);
    void SetSendPortList(bool send) { m_bSendPortList = send; }
    void SetEndDescriptions(bool end) { m_bEndDescriptions = end; }

    // ---- Packets ----
    // Replaces the default answers for one request type (by the request's type).
    void SetScript(int requestType, Script script);
    // The default answer of a well-behaved controller.
    std::vector<CReply> DefaultReply(const CSent& sent) const;
    // A request type answered with ConfigErr instead of its usual reply.
    void SetConfigError(int port, bool error);
    // Ping, status and metrics answer after this long.
    void SetRequestDelay(uint32_t ms) { m_nRequestDelayMs = ms; }

    // Timer ticks on the timer port with their CTS edges, every intervalMs until stopped.
    void StartTicks(uint32_t intervalMs);
    void StopTicks();
    // Data from a port (kind 3).
    void SendData(int port, const std::string& data, int type = eAscii, uint32_t delayMs = 0);
    void Send(const CReply& reply);

    std::vector<CSent> Sent() const;
    std::vector<CSent> SentOfType(int type) const;
    // Bounded wait for a sent packet that satisfies the test.
    bool WaitForSent(const std::function<bool(const CSent&)>& test, uint32_t timeoutMs = 5000) const;
    std::vector<std::string> AsciiSent() const;
    // Breaks (eReset) and the PC time of each.
    int Breaks() const { return ResetCount(); }
    std::vector<double> BreakTimes() const;
    std::vector<double> VersionRequestTimes() const;

    EErrorCode eReset(uint32_t flags) override;

    const CControllerShape& Shape() const { return m_oShape; }

private:
    void OnTransmit(const CTelegram& tx);
    void TickBody(uint32_t intervalMs);

    CControllerShape m_oShape;
    std::atomic<bool> m_bPrompt{true};
    std::atomic<bool> m_bAnswerVersion{true};
    std::atomic<int> m_nPortListStatus{2};
    std::atomic<bool> m_bSendPortList{true};
    std::atomic<bool> m_bEndDescriptions{true};
    std::atomic<uint32_t> m_nRequestDelayMs{0};

    mutable std::mutex m_oLock;
    std::string m_sVersion = "V1.01.07.00,V1.00,V1.02,V1.02";
    int m_nWrongVersions = 0;
    std::vector<std::string> m_aLinesBeforePrompt;
    std::vector<CReply> m_aBeforePortList;
    std::map<int, Script> m_oScripts;
    std::map<int, bool> m_oConfigErrors;
    std::vector<CSent> m_aSent;
    std::vector<double> m_aBreakTimes;
    std::vector<double> m_aVersionTimes;

    Platform::HEvent m_hTickStop = Platform::CreateEvent(true, false);
    Platform::CThread m_oTicker;
    uint32_t m_nTickTime = 0;
};

} // namespace QuorlanTest
