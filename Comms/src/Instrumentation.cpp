/*
 * Keeps one device object per port, made on first use and reused until freed, and forwards each
 * per-port call to it, answering 0, empty or nothing when the port has no device. A text
 * configuration file can also set ports up: after the word INSTRUMENTATION come DEVICE entries
 * (port, name, baud) and then SETCOM entries, each of which hands the file to that port's device
 * to read its own settings. Ports marked held are left alone by the file. Kill, which the
 * destructor also runs, frees every port.
 */
#include <Comms/Instrumentation.h>

#include <Platform/Text.h>

#include <cctype>
#include <cstring>

Instrumentation::Instrumentation(SerialLineOpener opener) : m_opener(std::move(opener)) {}

Instrumentation::~Instrumentation()
{
    Kill();
}

int Instrumentation::Initialise(CDCB* d)
{
    // An existing device is kept and initialised again, so its status reflects the new settings
    // rather than a new object.
    if (d == nullptr || !Valid(d->port))
        return 0;
    auto& device = m_aDevices[d->port];
    if (!device)
        device = std::make_unique<CCommDev>(m_opener);
    device->Initialise(d);
    return device->GetStatus();
}

CCommDev* Instrumentation::Device(int port)
{
    return Valid(port) ? m_aDevices[port].get() : nullptr;
}

void Instrumentation::SetHeld(int port, bool held)
{
    if (Valid(port))
        m_aHeld[port] = held;
}

int Instrumentation::SetComm(unsigned port, eCommProp property, unsigned value)
{
    // Clamping first keeps the cast to int from turning a large unsigned port negative; Device
    // still rejects the clamped value unless Valid accepts it.
    CCommDev* d = Device(static_cast<int>(std::min(port, 256u)));
    return d ? d->SetComm(property, value) : 0;
}

int Instrumentation::SetLineSettings(int port, const Platform::CSerialSettings& settings)
{
    CCommDev* d = Device(port);
    return d ? d->SetLineSettings(settings) : 0;
}

void Instrumentation::AdviseRead(unsigned port, ReplyMechanism* m)
{
    if (CCommDev* d = Device(static_cast<int>(std::min(port, 256u))))
        d->AdviseRead(m);
}

void Instrumentation::AdviseWrite(unsigned port, ReplyMechanism* m)
{
    if (CCommDev* d = Device(static_cast<int>(std::min(port, 256u))))
        d->AdviseWrite(m);
}

std::string Instrumentation::WhoIsReader(unsigned port, ReplyMechanism* m)
{
    CCommDev* d = Device(static_cast<int>(std::min(port, 256u)));
    return d ? d->WhoIsReader(m) : std::string();
}

int Instrumentation::WriteBusy(unsigned port)
{
    CCommDev* d = Device(static_cast<int>(std::min(port, 256u)));
    return d ? d->WriteBusy() : 0;
}

void Instrumentation::CueWrite(unsigned port)
{
    if (CCommDev* d = Device(static_cast<int>(std::min(port, 256u))))
        d->CueWrite();
}

int Instrumentation::SetCTS(int port, const bool& on)
{
    CCommDev* d = Device(port);
    return d ? d->SetCTS(on) : 0;
}

int Instrumentation::SetBaud(int port, const int& baud)
{
    CCommDev* d = Device(port);
    return d ? d->SetBaud(baud) : 0;
}

double Instrumentation::GetCTSTimeStamp(unsigned port)
{
    CCommDev* d = Device(static_cast<int>(std::min(port, 256u)));
    return d ? d->GetCTSTimeStamp() : 0.0;
}

void Instrumentation::Kill()
{
    for (int port = 0; port < kPorts; ++port)
        FreeComm(static_cast<unsigned>(port));
}

void Instrumentation::FreeComm(unsigned port)
{
    if (port >= static_cast<unsigned>(kPorts) || !m_aDevices[port])
        return;
    // The device is told to stop before its object is destroyed, and the held mark goes with it.
    m_aDevices[port]->Kill();
    m_aDevices[port].reset();
    m_aHeld[port] = false;
}

// Skips leading whitespace, then keeps at most kMaxWord characters of the next word and reads and
// drops the rest, setting tooLong. The whitespace after the word is consumed too. Returns false
// only when end of file comes before any word.
bool Instrumentation::ReadWord(FILE* file, std::string& word, bool& tooLong)
{
    word.clear();
    tooLong = false;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF && std::isspace(c))
    {
    }
    while (c != EOF && !std::isspace(c))
    {
        if (word.size() < kMaxWord)
            word += static_cast<char>(c);
        else
            tooLong = true;
        c = std::fgetc(file);
    }
    return !word.empty();
}

int Instrumentation::ReadUntil(FILE* file, const char* word)
{
    std::string w;
    bool tooLong = false;
    // An overlong word never matches, even when its kept prefix equals the word. Reaching end of
    // file gives 0.
    while (ReadWord(file, w, tooLong))
        if (!tooLong && w == word)
            return 1;
    return 0;
}

int Instrumentation::ReadIf(FILE* file, const char* word)
{
    std::string w;
    bool tooLong = false;
    return ReadWord(file, w, tooLong) && !tooLong && w == word ? 1 : 0;
}

// Splits at the first bar only, so "a|b|c" gives "a" and "b|c"; without a bar, left takes the
// whole text and 0 is returned.
int Instrumentation::StringSplit(const std::string& text, std::string& left, std::string& right)
{
    const size_t bar = text.find('|');
    if (bar == std::string::npos)
    {
        left = text;
        right.clear();
        return 0;
    }
    left = text.substr(0, bar);
    right = text.substr(bar + 1);
    return 1;
}

// Every path returns 1, including a missing file or a missing INSTRUMENTATION word.
int Instrumentation::Initialise(QMgr* pool, const std::string* file)
{
    if (file == nullptr)
        return 1;
    FILE* f = std::fopen(file->c_str(), "r");
    if (f == nullptr)
        return 1;
    if (ReadUntil(f, "INSTRUMENTATION") == 0)
    {
        std::fclose(f);
        return 1;
    }
    // Gives -1 for text that does not parse or lies outside low to high, so one sign test covers
    // both.
    auto number = [](const std::string& w, int64_t low, int64_t high) -> int64_t
    {
        const auto n = Platform::ParseInt(w);
        return n && *n >= low && *n <= high ? *n : -1;
    };
    std::string word;
    bool tooLong = false;
    bool more = ReadWord(f, word, tooLong);
    while (more && !tooLong && word == "DEVICE")
    {
        std::string portText, name, baudText;
        bool l1 = false, l2 = false, l3 = false;
        // A missing or overlong field ends the DEVICE list; a bad value in well-formed fields only
        // skips that entry.
        if (!ReadWord(f, portText, l1) || !ReadWord(f, name, l2) || !ReadWord(f, baudText, l3) || l1 || l2 ||
            l3)
            break;
        const int64_t port = number(portText, 0, kPorts - 1);
        const int64_t baud = number(baudText, 1, 100000000);
        if (port >= 0 && baud > 0 && name.size() <= kMaxName && !m_aHeld[port])
        {
            CDCB d;
            std::strncpy(d.name, name.c_str(), sizeof d.name - 1);
            d.port = static_cast<int>(port);
            d.baud = static_cast<unsigned>(baud);
            d.pool = pool;
            // The old device is freed first, so the entry builds a fresh one instead of
            // reinitialising the existing one.
            FreeComm(static_cast<unsigned>(port));
            Initialise(&d);
        }
        more = ReadWord(f, word, tooLong);
    }
    // SETCOM entries are read only after the DEVICE list, and one naming a port without a device
    // ends the parsing.
    while (more && !tooLong && word == "SETCOM")
    {
        std::string portText;
        bool l = false;
        if (!ReadWord(f, portText, l) || l)
            break;
        const int64_t port = number(portText, 0, kPorts - 1);
        if (port < 0 || !m_aDevices[port])
            break;
        // Preset reads its own words from the same file position, and the next entry starts where
        // it stopped.
        m_aDevices[port]->Preset(f);
        more = ReadWord(f, word, tooLong);
    }
    std::fclose(f);
    return 1;
}
