// A pseudo-terminal pair in raw mode at both ends: the slave stands for a COM port (the device
// opens it through the COM map), the test plays the instrument on the master.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <termios.h>

namespace TestSupport
{

class CPtyPair
{
public:
    CPtyPair();
    ~CPtyPair();
    CPtyPair(const CPtyPair&) = delete;
    CPtyPair& operator=(const CPtyPair&) = delete;

    bool IsOpen() const { return m_master >= 0; }
    const std::string& SlavePath() const { return m_slavePath; }
    int MasterFd() const { return m_master; }

    // Writes everything at the master end (bounded: false when the slave side stops taking
    // bytes for timeoutMs).
    bool Write(std::string_view bytes, int timeoutMs = 5000);
    // Reads at the master end until 'count' bytes came or timeoutMs passed.
    std::string Read(size_t count, int timeoutMs = 5000);
    // Reads what arrives until the line has been quiet for quietMs.
    std::string ReadUntilQuiet(int quietMs = 50, int timeoutMs = 5000);

    // The slave's line settings as the driver holds them.
    std::optional<termios> SlaveSettings() const;

    // The PC's serial line opens the slave exclusively, and the flag outlives its close while
    // this pair holds the slave: clears it, so the slave can be opened again.
    void AllowReopen();

    // Closes the master: the slave side sees a hang-up.
    void CloseMaster();

private:
    int m_master = -1;
    int m_slaveHold = -1; // keeps the slave alive between opens by the device
    std::string m_slavePath;
};

// Sets BREVANTO_COM_PORTS for its scope (restoring the earlier value), so that "COMn" names
// the given pseudo-terminal slaves. Entries: "COM3=/dev/pts/4;COM4=...".
class CScopedComPorts
{
public:
    explicit CScopedComPorts(const std::string& entries);
    ~CScopedComPorts();
    CScopedComPorts(const CScopedComPorts&) = delete;
    CScopedComPorts& operator=(const CScopedComPorts&) = delete;

private:
    std::optional<std::string> m_previous;
};

} // namespace TestSupport
