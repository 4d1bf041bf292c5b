/*
 * Tests the serial line layer against a pseudo-terminal pair, and the COM-name mapping against
 * override text and temporary directories laid out like sysfs, /dev and by-id. Each serial test
 * builds a CPty, opens its slave path with OpenSerialLine, and then writes from the master end or
 * inspects the slave's termios through a second descriptor. ReadLine polls the line's nonblocking
 * Read until a five-second deadline, so a stalled line fails the comparison instead of hanging the
 * run. The ComMap tests hand ListComPorts and ComPortPath a CComMapSources that selects either the
 * override text or the directory tree and map file.
 */
#include <Platform/ComMap.h>
#include <Platform/SerialLine.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace Platform;
namespace fs = std::filesystem;

namespace
{

// A bare pseudo-terminal pair; the slave is opened by the line under test.
struct CPty
{
    // master stays -1 until posix_openpt succeeds and again after Close; slave stays empty if any
    // setup step fails, which the tests check before opening it.
    int master = -1;
    std::string slave;
    CPty()
    {
        // O_NOCTTY keeps the master from becoming the test process's controlling terminal, and
        // O_CLOEXEC keeps it out of any child process.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        // grantpt and unlockpt must both succeed before the slave can be opened, and ptsname_r
        // gives its path; on failure the constructor returns early, and the destructor still
        // closes a master that did open.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            ptsname_r(master, name, sizeof name) != 0)
            return;
        slave = name;
        termios t{};
        tcgetattr(master, &t);
        // Raw mode on the master side passes written bytes to the slave without translation such
        // as newline conversion.
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        // With O_NONBLOCK a full pty buffer makes write return short or fail instead of blocking,
        // and Write's assertion then reports it.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~CPty() { Close(); }
    // Closing the master hangs up the slave, which HangUpIsAnErrorThatStays relies on; resetting
    // to -1 makes the destructor's later Close do nothing.
    void Close()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
    void Write(const std::string& s)
    {
        // A fatal assertion inside this void helper returns only from Write, not from the calling
        // test.
        ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
};

// Reads from the line until 'count' bytes came or the line is gone; bounded.
std::string ReadLine(ISerialLine& line, size_t count, CLineEvents& events, size_t chunk = 64)
{
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Stops when count bytes arrived, when the deadline passed, or when Read reports the line
    // failed.
    while (out.size() < count && std::chrono::steady_clock::now() < deadline)
    {
        uint8_t buffer[512];
        // chunk caps each read below the 512-byte buffer; with chunk 1 every Read yields at most
        // one byte.
        const long n = line.Read(buffer, std::min(chunk, sizeof buffer), events);
        // A negative result means the line failed or hung up; the bytes gathered so far are still
        // returned.
        if (n < 0)
            break;
        out.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
        // Zero means no data yet, and the 1 ms sleep keeps the loop from spinning.
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
}

} // namespace

TEST(SerialLine, OpensRawAndExclusive)
{
    CPty pty;
    ASSERT_FALSE(pty.slave.empty());
    std::string error;
    auto line = OpenSerialLine(pty.slave, &error);
    ASSERT_TRUE(line) << error;
    // With no Configure call yet, the line reports 9600 baud, 8 data bits, no parity and 1 stop
    // bit.
    EXPECT_EQ(line->Settings(), (CSerialSettings{9600, 8, EParity::None, 1}));

    // The probe opens the slave directly, without OpenSerialLine, only to read the terminal
    // attributes the line set.
    const int probe = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0); // root passes TIOCEXCL; the lock below still keeps us out
    termios t{};
    ASSERT_EQ(tcgetattr(probe, &t), 0);
    // Canonical mode, echo, signal keys and extended processing all off means bytes are neither
    // held for whole lines nor altered.
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | BRKINT | IGNBRK | ISTRIP));
    // A pseudo-terminal carries no breaks or bad bytes, so nothing is marked there.
    EXPECT_FALSE(t.c_iflag & PARMRK);
    EXPECT_FALSE(t.c_oflag & OPOST);
    // CLOCAL set makes the terminal ignore modem status lines.
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    close(probe);

    // A second OpenSerialLine on the same path must fail and say the line is "in use".
    auto second = OpenSerialLine(pty.slave, &error);
    EXPECT_FALSE(second);
    EXPECT_NE(error.find("in use"), std::string::npos) << error;

    line.reset();
    // Once the first line object is destroyed, the same path opens again.
    EXPECT_TRUE(OpenSerialLine(pty.slave, &error)) << error;
}

TEST(SerialLine, OpenFailuresSayWhy)
{
    std::string error;
    EXPECT_FALSE(OpenSerialLine("/dev/does-not-exist-ttyUSB9", &error));
    EXPECT_NE(error.find("does-not-exist"), std::string::npos);
    // /dev/null opens but is not a terminal, so it is refused with a message different from the
    // missing-path case.
    EXPECT_FALSE(OpenSerialLine("/dev/null", &error));
    EXPECT_NE(error.find("not a serial line"), std::string::npos);
}

TEST(SerialLine, SettingsAreAppliedOrRefusedWhole)
{
    CPty pty;
    auto line = OpenSerialLine(pty.slave);
    ASSERT_TRUE(line);
    // Covers data bits 5 through 8, all three parities, and one or two stop bits; each must read
    // back exactly from Settings.
    const CSerialSettings accepted[] = {
        {19200, 7, EParity::Even, 2}, {115200, 8, EParity::Odd, 1}, {250000, 8, EParity::None, 1},
        {31250, 5, EParity::None, 2}, {1200, 6, EParity::Even, 1},
    };
    for (const auto& s : accepted)
    {
        EXPECT_TRUE(line->Configure(s)) << s.baud << " " << line->LastError();
        EXPECT_EQ(line->Settings(), s) << s.baud;
    }
    // Every refused setting below must leave this last accepted one in place.
    const CSerialSettings last = accepted[std::size(accepted) - 1];
    // Zero and negative baud, data bits 4 and 9, and stop bits 3 and 0 lie just outside the
    // accepted ranges.
    const CSerialSettings refused[] = {
        {0, 8, EParity::None, 1},    {-9600, 8, EParity::None, 1}, {9600, 4, EParity::None, 1},
        {9600, 9, EParity::None, 1}, {9600, 8, EParity::None, 3},  {9600, 8, EParity::None, 0},
    };
    for (const auto& s : refused)
    {
        EXPECT_FALSE(line->Configure(s)) << s.baud << "," << s.dataBits << "," << s.stopBits;
        EXPECT_FALSE(line->LastError().empty());
        EXPECT_EQ(line->Settings(), last);
    }
}

TEST(SerialLine, DataComesThroughTheBreakMarksUnchanged)
{
    CPty pty;
    auto line = OpenSerialLine(pty.slave);
    ASSERT_TRUE(line);
    // What a marked line would read as a doubled 0xFF, a break and a bad byte is plain data here.
    const std::string data("A\xff"
                           "B\x00"
                           "C\xff\xff\x00\xff"
                           "D\xff\x00\x00"
                           "E\xff\x00Z",
                           17);
    // Small chunks split the sequences between reads.
    for (size_t chunk : {1u, 2u, 3u, 64u})
    {
        // Each round writes the same 17 bytes and reads all of them back before the next round
        // starts.
        pty.Write(data);
        CLineEvents events;
        EXPECT_EQ(ReadLine(*line, data.size(), events, chunk), data) << chunk;
        // The event counters must stay at zero because none of these bytes were marks.
        EXPECT_EQ(events.breaks, 0u);
        EXPECT_EQ(events.lineErrors, 0u);
    }
}

TEST(SerialLine, PartialWritesAndOutputQueue)
{
    CPty pty;
    auto line = OpenSerialLine(pty.slave);
    ASSERT_TRUE(line);
    std::string big(200000, 'x');
    size_t written = 0;
    // Up to 100 Write calls, each offering what is still unsent of the 200000 bytes.
    for (int i = 0; i < 100 && written < big.size(); ++i)
    {
        const long n =
            line->Write(reinterpret_cast<const uint8_t*>(big.data()) + written, big.size() - written);
        // A negative result is an error; zero is allowed and just adds nothing while the queue is
        // full.
        ASSERT_GE(n, 0) << line->LastError();
        written += static_cast<size_t>(n);
    }
    // The far end reads nothing, so the driver cannot take it all at once.
    EXPECT_LT(written, big.size());
    // The test accepts either a successful break or a failure that sets LastError.
    EXPECT_TRUE(line->SetBreak(true) || !line->LastError().empty());
    line->SetBreak(false);
}

// After the master closes, reads drain what is buffered and then return -1, and the error stays.
TEST(SerialLine, HangUpIsAnErrorThatStays)
{
    CPty pty;
    auto line = OpenSerialLine(pty.slave);
    ASSERT_TRUE(line);
    pty.Write("last");
    pty.Close();
    CLineEvents events;
    std::string got;
    long n = 0;
    // Calls Read up to 5000 times, 1 ms apart, while it returns zero or more; n ends holding the
    // last result.
    for (int i = 0; i < 5000 && (n =
                                     [&]
                                 {
                                     uint8_t b[64];
                                     const long r = line->Read(b, sizeof b, events);
                                     if (r > 0)
                                         got.append(reinterpret_cast<char*>(b), static_cast<size_t>(r));
                                     return r;
                                 }()) >= 0;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(n, -1);
    EXPECT_FALSE(line->LastError().empty());
    uint8_t b[4];
    // Later Read and Write calls keep returning -1 on the hung-up line.
    EXPECT_EQ(line->Read(b, sizeof b, events), -1);
    EXPECT_EQ(line->Write(b, 1), -1);
}

TEST(ComMap, ComNames)
{
    // Valid names are COM, in any case, then digits only for 1 to 255; zero, 256, signs, trailing
    // characters, other prefixes, an empty string and a path-style prefix all give -1.
    const std::pair<const char*, int> cases[] = {
        {"COM1", 1},   {"com12", 12}, {"COM255", 255}, {"COM0", -1}, {"COM256", -1}, {"COM", -1},
        {"COM3x", -1}, {"COM-1", -1}, {"COM+3", -1},   {"LPT1", -1}, {"", -1},       {"\\\\TAV\\COM1", -1},
    };
    for (const auto& [name, number] : cases)
        EXPECT_EQ(ParseComName(name), number) << name;
}

TEST(ComMap, OverrideListsExactlyItsEntries)
{
    CComMapSources s;
    s.useOverride = true;
    // Entries split on ';', ',' or newline with spaces trimmed: COM9 is refused for its relative
    // path, COMX is not a COM name, the second COM3 loses to the first, and the '#' line is
    // skipped.
    s.overrideText = "COM4=/dev/pts/7; com3=/dev/pts/6,COM9=relative,COMX=/dev/x,COM3=/dev/dup\n#COM5=/dev/c";
    const auto ports = ListComPorts(s);
    // The two surviving entries come back sorted by number, COM3 before COM4.
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].number, 3);
    EXPECT_EQ(ports[0].path, "/dev/pts/6");
    EXPECT_EQ(ports[1].number, 4);
    EXPECT_EQ(ComPortPath(4, s), "/dev/pts/7");
    // COM9 was refused, so it has no path.
    EXPECT_FALSE(ComPortPath(9, s));
}

TEST(ComMap, SysfsDevicesAreNumberedAndRemembered)
{
    // The process id in the name keeps concurrent runs apart; remove_all clears anything left from
    // an earlier run.
    const fs::path root = fs::temp_directory_path() / ("commap-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path sys = root / "sys";
    const fs::path dev = root / "dev";
    const fs::path byId = root / "by-id";
    fs::create_directories(dev);
    fs::create_directories(byId);
    // Makes sys/<name>/device, an optional type file, and an empty node file in dev for one tty.
    auto tty = [&](const std::string& name, const char* type)
    {
        fs::create_directories(sys / name / "device");
        if (type)
            std::ofstream(sys / name / "type") << type << "\n";
        std::ofstream(dev / name) << "";
    };
    // Under these checks ttyS0 with type 0 and tty7 without a device link are left out, so three
    // ports remain.
    tty("ttyS0", "0"); // phantom UART
    tty("ttyS1", "4");
    tty("ttyUSB0", nullptr);
    tty("ttyACM0", nullptr);
    fs::create_directories(sys / "tty7"); // a console, no device link
    std::ofstream(dev / "tty7") << "";
    // The listed path for ttyUSB0 is this by-id link, not the node in dev.
    fs::create_symlink(dev / "ttyUSB0", byId / "usb-Maker_Adapter_A1-if00-port0");

    CComMapSources s;
    s.sysfsTtyDir = sys.string();
    s.devDir = dev.string();
    s.byIdDir = byId.string();
    // The config folder does not exist yet; the later rewrite of this file succeeds only because
    // ListComPorts created it when recording numbers.
    s.mapFile = (root / "config" / "comports").string();

    auto ports = ListComPorts(s);
    ASSERT_EQ(ports.size(), 3u);
    // ttyS1 keeps COM2; the others take the lowest free numbers in name order.
    EXPECT_EQ(ports[0].number, 1);
    EXPECT_EQ(ports[0].device, "ttyACM0");
    EXPECT_EQ(ports[1].number, 2);
    EXPECT_EQ(ports[1].device, "ttyS1");
    EXPECT_EQ(ports[2].number, 3);
    EXPECT_EQ(ports[2].path, (byId / "usb-Maker_Adapter_A1-if00-port0").string());

    // The numbers stick: the ACM device goes away and a new one comes; the USB adapter keeps 3.
    fs::remove_all(sys / "ttyACM0");
    tty("ttyUSB1", nullptr);
    // COM1 stays reserved for the departed ttyACM0, COM2 and COM3 are taken, so the new ttyUSB1
    // gets COM4.
    ports = ListComPorts(s);
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].number, 2);
    EXPECT_EQ(ports[1].number, 3);
    EXPECT_EQ(ports[1].device, "ttyUSB0");
    EXPECT_EQ(ports[2].number, 4);
    EXPECT_EQ(ports[2].device, "ttyUSB1");

    // A hand-edited number is kept.
    std::ofstream(s.mapFile, std::ios::trunc) << "COM7=" << (dev / "ttyUSB1").string() << "\n";
    // After the rewrite, COM7 resolves to the path given in the file.
    EXPECT_EQ(ComPortPath(7, s), (dev / "ttyUSB1").string());
    // A failed ASSERT above returns before this, leaving the folder behind.
    fs::remove_all(root);
}
