// A serial line: one opened tty in raw mode, exclusive, non-blocking.
//
// The serial device talks to its port only through ISerialLine, so that tests can put a fake
// line in its place (CTS edges, breaks, line errors and a vanished device cannot be produced on
// a pseudo-terminal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Platform
{

enum class EParity
{
    None,
    Odd,
    Even,
};

struct CSerialSettings
{
    int baud = 9600;
    int dataBits = 8;
    EParity parity = EParity::None;
    int stopBits = 1;

    bool operator==(const CSerialSettings&) const = default;
};

// True for settings a line can be asked for: baud above 0, 5 to 8 data bits, 1 or 2 stop bits.
bool IsValidSerialSettings(const CSerialSettings& settings);

// What happened on the line since the last look.
struct CLineEvents
{
    uint32_t ctsEdges = 0;   // changes of the CTS input
    uint32_t breaks = 0;     // received break conditions
    uint32_t lineErrors = 0; // bytes received with a parity or framing error (kept as received)
};

class ISerialLine
{
public:
    virtual ~ISerialLine() = default;

    // Applies the line settings. On refusal the line keeps its earlier settings, the result is
    // false and LastError() says why.
    virtual bool Configure(const CSerialSettings& settings) = 0;
    // The settings the line really has.
    virtual CSerialSettings Settings() const = 0;

    // Copies up to 'capacity' received data bytes (break and error marks taken out), never
    // blocking. Breaks and errors found in the stream are added to 'events'.
    // Returns the count of bytes (0 when nothing waits), or -1 when the line is gone (hang-up,
    // unplugged adapter, closed far end): the line stays gone.
    virtual long Read(uint8_t* data, size_t capacity, CLineEvents& events) = 0;
    // Writes what the driver takes now: the count written (possibly fewer than asked, or 0), or
    // -1 on an error.
    virtual long Write(const uint8_t* data, size_t length) = 0;
    // True when nothing waits in the driver's transmit queue.
    virtual bool OutputEmpty() = 0;

    // Looks at the modem lines: CTS changes since the last call are added to 'events'.
    virtual void PollModemLines(CLineEvents& events) = 0;
    // Starts waiting for modem-line changes on a thread of its own, calling 'changed' at each
    // one (and once more if the wait stops working); false when the driver cannot wait for them
    // (a pseudo-terminal), and the lines are then to be polled.
    virtual bool WatchModemLines(std::function<void()> /*changed*/) { return false; }
    // True while that thread waits for changes.
    virtual bool WatchingModemLines() const { return false; }
    // Stops and joins that thread (also done when the line goes).
    virtual void StopWatchingModemLines() {}

    // A descriptor that is readable while Read has something to give (bytes, a break, a line
    // error or a hang-up), so a reader can sleep until then; -1 when there is none.
    virtual int ReadyFd() const { return -1; }

    virtual bool SetBreak(bool on) = 0;
    virtual bool SetRts(bool on) = 0;

    virtual const std::string& LastError() const = 0;
};

// Opens a tty device exclusively (TIOCEXCL plus flock), raw, 8N1 at 9600 baud, DTR off.
// Null on failure, with the reason in *error.
std::unique_ptr<ISerialLine> OpenSerialLine(const std::string& devicePath, std::string* error = nullptr);

// Opens "COMn" through the COM map (see ComMap.h).
std::unique_ptr<ISerialLine> OpenComPort(int number, std::string* error = nullptr);

} // namespace Platform
