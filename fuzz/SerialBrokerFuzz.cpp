// The serial broker's readers of outside text and bytes, on one broker over a fake line: the device
// configuration, the data configuration (its Transmit/Receive reader), a transmit, and received
// bytes through the device's reader, the splitter and the broker's data thread.
//
// The first byte chooses what the rest is. The broker stays on COM3: device configurations that
// name a port are left out, so that the run does not open a device (and its reader) per port.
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
#include <vector>

namespace
{

struct CRig
{
    std::shared_ptr<TestSupport::CFakeLine> line = std::make_shared<TestSupport::CFakeLine>();
    std::unique_ptr<QMgr> pool = std::make_unique<QMgr>();
    std::unique_ptr<Instrumentation> registry = std::make_unique<Instrumentation>(
        [this](const std::string&, std::string*) { return line->MakeLine(); });
    std::unique_ptr<CSerialBroker> broker = std::make_unique<CSerialBroker>(pool.get(), registry.get());
    std::vector<std::string> receiveNames;

    CRig()
    {
        if (broker->eSetDeviceConfiguration("NAME(COM3),TYPE(SERIAL,232),CONFIG(115200,8,N,1,1)") != 0)
            std::abort();
        broker->SetName("COM3");
        broker->EnableUnsolicitedTelegrams();
        for (const Comms::CReceiveFormat& format : Comms::ReceiveFormats())
            if (format.dialogName != nullptr)
                receiveNames.emplace_back(format.dialogName);
        receiveNames.emplace_back("Raw");
    }

    void Drain(size_t limit)
    {
        CTelegram telegram;
        while (broker->bGetUnsolicitedTelegram(telegram, false))
            if (telegram.m_sData.size() > limit)
                std::abort(); // a telegram holds only bytes that came in
    }
};

CRig& Rig()
{
    static CRig* rig = new CRig(); // lives for the whole run: its threads never race an exit
    return *rig;
}

} // namespace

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
        rig.broker->eSetDeviceConfiguration("CONFIG(115200,8,N,1,1)");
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
        // Bounded: a few reader rounds take the bytes; the data thread hands them on.
        const uint64_t rounds = device->GetRoundCount();
        const uint64_t until = Platform::GetTickCount64() + 200;
        while (device->GetRoundCount() < rounds + 3 && Platform::GetTickCount64() < until)
            rig.Drain(size + 64);
        rig.Drain(size + 64);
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
        break;
    }
    }
    return 0;
}
