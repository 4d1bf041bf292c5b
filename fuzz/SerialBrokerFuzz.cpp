// The serial broker's readers of outside text and bytes, on one broker over a fake line: the device
// configuration, the data configuration (its Transmit/Receive reader), a transmit, and received
// bytes through the device's reader, the splitter and the broker's data thread.
//
// The first byte chooses what the rest is. One broker and one device serve the whole run: the
// broker stays on COM3 (device configurations that name a port are left out, so that the run does
// not open a device and its reader per port), the pause before each transmit is taken out, and an
// input's received bytes are waited for by the reader's rounds, not by the clock.
#include <Comms/ByteStuffing.h>
#include <Comms/CSerialBroker.h>
#include <Comms/Instrumentation.h>
#include <Comms/QMgr.h>
#include <Comms/ReceiveFormats.h>
#include <Platform/Clock.h>
#include <TestSupport/FakeSerialLine.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The broker without its 30 ms pause before each telegram, which would set the pace of the run.
class CFuzzBroker : public CSerialBroker
{
public:
    CFuzzBroker(QMgr* pool, Instrumentation* registry) : CSerialBroker(pool, registry)
    {
        SetTransmitPause(0);
    }
};

struct CRig
{
    std::shared_ptr<TestSupport::CFakeLine> line = std::make_shared<TestSupport::CFakeLine>();
    std::unique_ptr<QMgr> pool = std::make_unique<QMgr>();
    std::unique_ptr<Instrumentation> registry = std::make_unique<Instrumentation>(
        [this](const std::string&, std::string*) { return line->MakeLine(); });
    std::unique_ptr<CSerialBroker> broker = std::make_unique<CFuzzBroker>(pool.get(), registry.get());
    std::vector<std::string> receiveNames;
    // Every byte handed to the line so far: a byte-stuffed frame may gather bytes of many inputs.
    uint64_t received = 0;

    CRig()
    {
        if (broker->eSetDeviceConfiguration("NAME(COM3),TYPE(SERIAL,232),CONFIG(115200,8,N,1,0)") != 0)
            std::abort();
        broker->SetName("COM3");
        broker->EnableUnsolicitedTelegrams();
        for (const Comms::CReceiveFormat& format : Comms::ReceiveFormats())
            if (format.dialogName != nullptr)
                receiveNames.emplace_back(format.dialogName);
        receiveNames.emplace_back("Raw");
    }

    // A telegram holds only bytes that came in: one buffer's worth, or for a byte-stuffed frame
    // (or the unfinished one a new start cut short) no more than the line ever brought.
    void Drain()
    {
        CTelegram telegram;
        while (broker->bGetUnsolicitedTelegram(telegram, false))
        {
            const bool stuffed = ByteStuffStartCode(telegram.m_eType) >= 0 || telegram.m_eType == eNoType;
            if (telegram.m_sData.size() > (stuffed ? received : Buffer::kMaxPayload))
                std::abort();
        }
    }

    // Waits (bounded) until the reader has taken everything handed to the line: a round that
    // starts after the bytes came reads them all.
    static void AwaitReader(CCommDev& device)
    {
        const uint64_t started = device.GetRoundCount();
        device.WakeReader(); // the line's own wake may have gone to a round already under way
        const uint64_t until = Platform::GetTickCount64() + 1000;
        while (device.GetRoundsDone() <= started && Platform::GetTickCount64() < until)
            std::this_thread::yield();
    }
};

CRig& Rig()
{
    static CRig* rig = new CRig(); // lives for the whole run: its threads never race an exit
    return *rig;
}

} // namespace

// libFuzzer's check for a leak after each input is left out: the broker's threads finish an
// input's work (and free what it took) during the next one, so every input would look like a
// leak and be run again with a scan of the whole heap, which took two thirds of the run. Leaks
// of the broker are the unit tests' business, under the address sanitizer.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> args;
    static char noLeakCheck[] = "-detect_leaks=0";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + (*argc > 0 ? 1 : 0), noLeakCheck);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    CRig& rig = Rig();
    const uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (mode % 4)
    {
    case 0:
    {
        std::string back;
        rig.broker->eSetDataConfiguration(text);
        rig.broker->eGetDataConfiguration(back);
        break;
    }
    case 1:
    {
        std::string upper = text;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper.find("NAME") != std::string::npos)
            return 0;
        std::string back;
        rig.broker->eSetDeviceConfiguration(text);
        rig.broker->eGetDeviceConfiguration(back);
        // Back to a line the other modes can use.
        rig.broker->eSetDeviceConfiguration("CONFIG(115200,8,N,1,0)");
        break;
    }
    case 2:
    {
        // Received bytes in the framing of one receive format.
        const std::string& name = rig.receiveNames[data[1] % rig.receiveNames.size()];
        rig.broker->eSetDataConfiguration("Transmit(Ascii),Receive(" + name + ")");
        CCommDev* device = rig.registry->Device(3);
        if (device == nullptr)
            std::abort();
        rig.line->Receive(text.substr(1));
        rig.received += text.size() - 1;
        // The data thread hands on what the reader queued while this input's telegrams are
        // taken; what it has not yet handed on is taken with the next input's.
        rig.AwaitReader(*device);
        rig.Drain();
        break;
    }
    default:
    {
        // A transmit of any type the data configuration allows.
        static const char* const kTypes[] = {"Ascii", "Raw", "ByteStuffed", "Nmea", "Hex"};
        rig.broker->eSetDataConfiguration(std::string("Transmit(") + kTypes[data[1] % 5] + "),Receive(Raw)");
        CTelegram tx(eNoType, text.substr(1));
        uint32_t timeout = 0;
        rig.broker->eTelegramTransmit(tx, timeout);
        rig.line->TakeWritten(); // a run of many transmits would otherwise keep them all
        break;
    }
    }
    return 0;
}
