// Link telegrams as the controller sends them: a packet is read only from a complete header
// that fits, holds the bytes given (unwrapping clears only the header's more-headers flag), and
// unwraps through the router to the port its header names with the payload untouched; nothing
// else is ever delivered.
#include <Quorlan/CPacket.h>
#include <Quorlan/CRouter.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace
{

class CSink : public CDeviceDriver
{
public:
    CSink(int use, int port) : CDeviceDriver("Sink", 15, 1, use, port) {}
    void PutPacket(std::unique_ptr<CPacket> packet) override { m_pLast = std::move(packet); }
    std::unique_ptr<CPacket> GetPacket() override { return nullptr; }
    std::unique_ptr<CPacket> m_pLast;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<CPacket> packet = CPacket::FromLinkBytes(bytes);
    if (size < 8 || size > static_cast<size_t>(CPacket::kReceiveCapacity))
    {
        if (packet)
            std::abort();
        return 0;
    }
    // Unwrapping clears the more-headers flag of the controller's header; every other byte stays.
    if (!packet || packet->GetDataLength() != static_cast<int>(size) ||
        packet->GetData()[2] != (data[2] & 0xBF) || std::memcmp(packet->GetData(), data, 2) != 0 ||
        std::memcmp(packet->GetData() + 3, data + 3, size - 3) != 0 || packet->GetHeader()->GetKind() != 3 ||
        packet->GetHeader()->GetType() != data[1])
        std::abort();
    if (packet->GetInnerPort() != (data[2] & 0x1F) || packet->GetInnerKind() != data[0] >> 5)
        std::abort();
    // The text form always ends inside the buffer.
    if (std::strlen(packet->GetDataString()) > size)
        std::abort();

    // A table with the link at 0 and a device at every other port, built once.
    static CRouter router;
    static CSink* sinks[32] = {};
    if (router.GetPortCount() == 0)
    {
        router.CreatePortTable(32);
        for (int port = 0; port < 32; ++port)
        {
            auto sink = std::make_unique<CSink>(port == 0 ? 1 : 2, port);
            sinks[port] = sink.get();
            router.AddPort(std::move(sink), port, 32);
        }
    }
    for (CSink* sink : sinks)
        sink->m_pLast.reset();
    router.RoutePacket(std::move(packet), 0);
    const int named = data[2] & 0x1F;
    for (int port = 0; port < 32; ++port)
    {
        if (port != named && sinks[port]->m_pLast)
            std::abort();
    }
    CPacket* delivered = sinks[named]->m_pLast.get();
    if (delivered == nullptr || delivered->GetDataLength() != static_cast<int>(size) - 8 ||
        std::memcmp(delivered->GetData(), data + 8, size - 8) != 0)
        std::abort();
    // Host order: the time reads as the big-endian bytes of the wire.
    const uint32_t time =
        (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) | (uint32_t{data[6]} << 8) | data[7];
    if (delivered->GetHeader()->GetTime() != time)
        std::abort();
    return 0;
}
