// The serial device registry's text set-up file ("INSTRUMENTATION", then "DEVICE <port> <name>
// <baud>" and "SETCOM <port> <keyword> <value>" entries): any bytes, on fake lines. Each input
// gets a registry of its own, so devices never pile up between inputs.
#include <Comms/Instrumentation.h>
#include <Comms/QMgr.h>
#include <TestSupport/FakeSerialLine.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QMgr* pool = new QMgr();
    static const std::string path = []
    {
        char name[] = "/tmp/brevanto-setup-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            std::abort();
        ::close(fd);
        return std::string(name);
    }();
    if (size == 0)
        return 0;
    // An odd first byte starts the file with its heading, so the fuzzer reaches the entries soon.
    std::string text = data[0] % 2 ? "INSTRUMENTATION\nDEVICE " : "";
    text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size())
        std::abort();
    std::fclose(file);

    auto line = std::make_shared<TestSupport::CFakeLine>();
    {
        Instrumentation registry([&line](const std::string&, std::string*) { return line->MakeLine(); });
        registry.Initialise(pool, &path);
        registry.Kill();
    }
    if (pool->Empties() != QMgr::kBuffers)
        std::abort(); // every buffer a device held is given back
    return 0;
}
