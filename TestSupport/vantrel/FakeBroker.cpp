/*
 * Stands in for a port broker in tests. It records every transmit and configuration call and
 * answers with results the test sets. Injected telegrams reach the broker base through
 * TelegramReceived on the broker's own reader thread. They wait in a list ordered by due tick,
 * then by injection order, and the reader takes them out one at a time. It wakes on the work event
 * or after at most one second. Recorded state sits under m_lock, and the unsolicited queue and
 * probe counts under the base's unsolicited mutex, so tests can poll from any thread.
 */
#include <TestSupport/FakeBroker.h>

#include <TestSupport/Wait.h>

#include <Platform/Clock.h>

#include <algorithm>
#include <array>

namespace TestSupport
{

CFakeBroker::CFakeBroker(const std::string& name)
    : m_hStop(Platform::CreateEvent(true, false)), m_hWork(Platform::CreateEvent(false, false))
{
    SetName(name);
    // The reader thread starts only after both events exist and the name is set; the destructor
    // must stop it before the members it reads are destroyed.
    m_oReader.Start("FakeBroker", [this] { ReaderBody(); });
}

CFakeBroker::~CFakeBroker()
{
    StopReader();
}

void CFakeBroker::StopReader()
{
    // Setting the stop event ends the loop at its top check and also wakes a reader blocked in its
    // wait, so Join returns within one round.
    m_hStop->Set();
    m_oReader.Join();
}

void CFakeBroker::SetTransmitResult(EErrorCode result)
{
    std::lock_guard lock(m_lock);
    m_eTransmitResult = result;
}

void CFakeBroker::SetTimeoutOverride(std::optional<uint32_t> timeoutMs)
{
    std::lock_guard lock(m_lock);
    m_oTimeoutOverride = timeoutMs;
}

void CFakeBroker::SetOnTransmit(TransmitHook hook)
{
    std::lock_guard lock(m_lock);
    m_fnOnTransmit = std::move(hook);
}

std::vector<CTelegram> CFakeBroker::Transmitted() const
{
    std::lock_guard lock(m_lock);
    return m_lstTransmitted;
}

size_t CFakeBroker::TransmitCount() const
{
    std::lock_guard lock(m_lock);
    return m_lstTransmitted.size();
}

bool CFakeBroker::WaitForTransmits(size_t count, uint32_t timeoutMs) const
{
    return WaitUntil([&] { return TransmitCount() >= count; }, static_cast<int>(timeoutMs));
}

void CFakeBroker::Inject(const CTelegram& telegram, uint32_t delayMs)
{
    {
        std::lock_guard lock(m_lock);
        // The key (due tick, sequence) orders the list by due time and keeps telegrams with the
        // same due tick in injection order. The sequence also counts every injection for
        // WaitUntilInjected. A delay of 0 makes the telegram due at once.
        m_lstPending.emplace(std::make_pair(Platform::GetTickCount64() + delayMs, m_nSequence++), telegram);
    }
    // Set after the lock is released; it wakes the reader so it re-reads the head of the list even
    // while it waits on a later telegram.
    m_hWork->Set();
}

size_t CFakeBroker::InjectedCount() const
{
    std::lock_guard lock(m_lock);
    return m_nInjected;
}

bool CFakeBroker::WaitUntilInjected(uint32_t timeoutMs) const
{
    return WaitUntil(
        [&]
        {
            std::lock_guard lock(m_lock);
            // An empty list alone is not enough: the reader erases a telegram before delivering it
            // and counts it only afterwards, so both checks are needed before every injected
            // telegram counts as delivered.
            return m_lstPending.empty() && m_nInjected == m_nSequence;
        },
        static_cast<int>(timeoutMs));
}

void CFakeBroker::ReaderBody()
{
    // The stop event comes first, so a WAIT_OBJECT_0 result below means stop.
    const std::array<Platform::HEvent, 2> events = {m_hStop, m_hWork};
    for (;;)
    {
        // Looked at every round: a producer that outruns the reader must not hold up the stop.
        if (m_hStop->IsSet())
            return;
        std::optional<CTelegram> due;
        // This default wait applies with nothing pending. With a telegram not yet due, the wait is
        // cut to the time left, capped at one second: due in 250 ms gives 250, due in 5000 ms
        // gives 1000.
        uint32_t waitMs = 1000;
        {
            std::lock_guard lock(m_lock);
            if (!m_lstPending.empty())
            {
                auto next = m_lstPending.begin();
                const uint64_t now = Platform::GetTickCount64();
                if (next->first.first <= now)
                {
                    due = std::move(next->second);
                    m_lstPending.erase(next);
                }
                else
                    waitMs = static_cast<uint32_t>(std::min<uint64_t>(next->first.first - now, 1000));
            }
        }
        if (due)
        {
            // Delivered outside m_lock so the base's receive handling may call back into locked
            // members; the loop then continues at once to take any further due telegram.
            TelegramReceived(*due);
            std::lock_guard lock(m_lock);
            ++m_nInjected;
            continue;
        }
        // A timeout or the work event both lead back to the top of the loop, where the list is
        // read again.
        if (Platform::WaitForMultipleObjects(events, waitMs) == Platform::WAIT_OBJECT_0)
            return;
    }
}

CFakeBroker::EErrorCode CFakeBroker::eReset(uint32_t)
{
    std::lock_guard lock(m_lock);
    ++m_nResets;
    return 0;
}

CFakeBroker::EErrorCode CFakeBroker::eSetDeviceConfiguration(const std::string& config)
{
    std::lock_guard lock(m_lock);
    m_sDeviceConfig = config;
    m_lstConfigurations.push_back("device:" + config);
    return 0;
}

CFakeBroker::EErrorCode CFakeBroker::eGetDeviceConfiguration(std::string& config)
{
    std::lock_guard lock(m_lock);
    config = m_sDeviceConfig;
    return 0;
}

CFakeBroker::EErrorCode CFakeBroker::eSetDataConfiguration(const std::string& config)
{
    {
        std::lock_guard lock(m_lock);
        m_sDataConfig = config;
        m_lstConfigurations.push_back("data:" + config);
    }
    // The call is recorded first and then passed to the base outside the lock, so the base's
    // result is returned and a failing call is still recorded.
    return CVantrel::eSetDataConfiguration(config);
}

CFakeBroker::EErrorCode CFakeBroker::eGetDataConfiguration(std::string& config)
{
    std::lock_guard lock(m_lock);
    config = m_sDataConfig;
    return 0;
}

std::vector<std::string> CFakeBroker::Configurations() const
{
    std::lock_guard lock(m_lock);
    return m_lstConfigurations;
}

CFakeBroker::EErrorCode CFakeBroker::eTelegramTransmit(CTelegram& tx, uint32_t& timeout)
{
    TransmitHook hook;
    EErrorCode result = 0;
    {
        std::lock_guard lock(m_lock);
        // Every transmit is recorded, whatever result the test has set.
        m_lstTransmitted.push_back(tx);
        // With an override set, the caller's timeout is replaced in place.
        if (m_oTimeoutOverride)
            timeout = *m_oTimeoutOverride;
        result = m_eTransmitResult;
        // The hook and the result are copied under the lock and the hook runs without it, so a
        // hook may call Inject or the setters without deadlock; a hook set during the call applies
        // from the next transmit.
        hook = m_fnOnTransmit;
    }
    if (hook)
        hook(*this, tx);
    return result;
}

int CFakeBroker::ResetCount() const
{
    std::lock_guard lock(m_lock);
    return m_nResets;
}

std::vector<ETelegramType> CFakeBroker::ReceiveTypes() const
{
    std::lock_guard lock(m_oExchangeLock);
    return m_aReceiveTypes;
}

size_t CFakeBroker::UnsolicitedCount()
{
    std::lock_guard lock(m_hUnsolicitedMutex);
    return m_lstUnsolicited.size();
}

namespace
{
const char kFlushProbe[] = "\x7f flush probe";
bool IsFlushProbe(const CTelegram& telegram)
{
    return telegram.m_eType == eNoType && telegram.m_sData == kFlushProbe;
}
} // namespace

void CFakeBroker::PlantFlushProbe()
{
    std::lock_guard lock(m_hUnsolicitedMutex);
    m_lstUnsolicited.push_back(CTelegram(eNoType, kFlushProbe));
    ++m_nProbesPlanted;
}

size_t CFakeBroker::FlushCount()
{
    size_t queued = 0;
    {
        std::lock_guard lock(m_hUnsolicitedMutex);
        queued = static_cast<size_t>(
            std::count_if(m_lstUnsolicited.begin(), m_lstUnsolicited.end(), IsFlushProbe));
    }
    // Planted probes, minus those taken through bGetUnsolicitedTelegram, minus those still queued,
    // leaves the probes removed from the queue by other means. For example, planted 3, taken 1 and
    // queued 1 gives 1 flushed.
    return m_nProbesPlanted.load() - m_nProbesTaken.load() - queued;
}

bool CFakeBroker::bGetUnsolicitedTelegram(CTelegram& out, bool latest)
{
    if (!CVantrel::bGetUnsolicitedTelegram(out, latest))
        return false;
    // Only probes taken through this method count as taken; the telegram is still handed back to
    // the caller.
    if (IsFlushProbe(out))
        ++m_nProbesTaken;
    return true;
}

size_t CFakeBroker::LogCount() const
{
    std::lock_guard lock(m_hLogMutex);
    return m_lstLog.size();
}

} // namespace TestSupport
