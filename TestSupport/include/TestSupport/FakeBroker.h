// A broker for tests: records what is transmitted and plays a device that answers.
//
//   CFakeBroker broker("COM9");
//   broker.eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)");
//   broker.SetOnTransmit([](CFakeBroker& b, const CTelegram&) { b.Inject(CTelegram(eAscii, "OK"), 20); });
//   CTelegram tx(eAscii, "PING"), rx(eAscii);
//   broker.eTelegramSend(tx, 500, rx, 1, false);   // rx is "OK"
//
// Inject() hands a telegram to TelegramReceived from the broker's own reader thread after a
// delay, as a real device's reader would. SetOnTransmit() runs on the sender's thread inside
// eTelegramTransmit, so it can answer synchronously (a reply that comes before the wait starts)
// by calling TelegramReceived directly.
#pragma once

#include <Vantrel/CVantrel.h>

#include <Platform/Event.h>
#include <Platform/Thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport
{

class CFakeBroker : public CVantrel
{
public:
    using TransmitHook = std::function<void(CFakeBroker& broker, const CTelegram& tx)>;

    explicit CFakeBroker(const std::string& name = "FAKE");
    // Stops and joins the reader thread; telegrams not yet injected are dropped.
    ~CFakeBroker() override;
    // The same, for a derived fake whose destructor must end the reader before its own members
    // (and its part of the object) go. Nothing is injected afterwards.
    void StopReader();

    // ---- Transmit side ----
    // The result eTelegramTransmit returns (0 by default).
    void SetTransmitResult(EErrorCode result);
    // When set, eTelegramTransmit replaces the sender's time-out with this value.
    void SetTimeoutOverride(std::optional<uint32_t> timeoutMs);
    // Runs inside eTelegramTransmit on the sender's thread, after the telegram was recorded.
    void SetOnTransmit(TransmitHook hook);
    // Copies of the transmitted telegrams, in order.
    std::vector<CTelegram> Transmitted() const;
    size_t TransmitCount() const;
    // Bounded wait until at least `count` telegrams were transmitted.
    bool WaitForTransmits(size_t count, uint32_t timeoutMs = 5000) const;

    // ---- Device side ----
    // The reader thread calls TelegramReceived with a copy after delayMs (from now). Telegrams
    // that fall due together keep the order they were injected in.
    void Inject(const CTelegram& telegram, uint32_t delayMs = 0);
    // Telegrams handed to TelegramReceived by the reader thread so far.
    size_t InjectedCount() const;
    // Bounded wait until every injected telegram has been handed over.
    bool WaitUntilInjected(uint32_t timeoutMs = 5000) const;

    // ---- Configuration (recorded; the data configuration also goes through the base reader) ----
    EErrorCode eReset(uint32_t flags) override;
    EErrorCode eSetDeviceConfiguration(const std::string& config) override;
    EErrorCode eGetDeviceConfiguration(std::string& config) override;
    EErrorCode eSetDataConfiguration(const std::string& config) override;
    EErrorCode eGetDataConfiguration(std::string& config) override;
    EErrorCode eTelegramTransmit(CTelegram& tx, uint32_t& timeout) override;
    using CVantrel::eTelegramSend;

    int ResetCount() const;
    // Every configuration text set, in order, as "device:<text>" or "data:<text>".
    std::vector<std::string> Configurations() const;

    // ---- Views of the base state, for assertions ----
    ETelegramType TransmitType() const { return m_eTransmitType.load(); }
    std::vector<ETelegramType> ReceiveTypes() const;
    bool UnsolicitedEnabled() const { return m_bUnsolicitedEnabled.load(); }
    size_t UnsolicitedCount();
    // Flush is the base's own and cannot be watched directly. A flush probe is a telegram put in
    // the unsolicited queue without an announcement, so no reader wakes for it; FlushCount counts
    // the probes that left the queue without being taken (a reader that asks for the latest
    // telegram passes the older ones over, which counts the same).
    void PlantFlushProbe();
    size_t FlushCount();
    bool bGetUnsolicitedTelegram(CTelegram& out, bool latest) override;
    size_t LogCount() const;
    // The protected log entry point, for tests of a derived broker's raw logging.
    void Log(const CTelegram& telegram) { LogTelegram(telegram); }

private:
    void ReaderBody();

    mutable std::mutex m_lock;
    std::vector<CTelegram> m_lstTransmitted;
    EErrorCode m_eTransmitResult = 0;
    std::optional<uint32_t> m_oTimeoutOverride;
    TransmitHook m_fnOnTransmit;
    std::string m_sDeviceConfig;
    std::string m_sDataConfig;
    std::vector<std::string> m_lstConfigurations;
    int m_nResets = 0;
    std::atomic<size_t> m_nProbesPlanted{0};
    std::atomic<size_t> m_nProbesTaken{0};

    // By due time, then by order of injection: the first is the next due.
    std::map<std::pair<uint64_t, uint64_t>, CTelegram> m_lstPending;
    uint64_t m_nSequence = 0;
    size_t m_nInjected = 0;
    Platform::HEvent m_hStop;
    Platform::HEvent m_hWork;
    Platform::CThread m_oReader;
};

} // namespace TestSupport
