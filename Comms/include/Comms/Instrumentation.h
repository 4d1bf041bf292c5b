// The serial devices of the process, indexed by port number (COM3 is 3), and the per-port
// operations that the serial brokers forward to them.
#pragma once

#include <Comms/CCommDev.h>

#include <cstdio>
#include <memory>
#include <string>

class Instrumentation
{
public:
    static constexpr int kPorts = 256;
    static constexpr size_t kMaxWord = 27;
    static constexpr size_t kMaxName = 19;

    explicit Instrumentation(SerialLineOpener opener = OpenComLine);
    virtual ~Instrumentation();
    Instrumentation(const Instrumentation&) = delete;
    Instrumentation& operator=(const Instrumentation&) = delete;

    // Makes the port's device when there is none and initialises it; the open status.
    int Initialise(CDCB* d);
    // Sets devices up from a set-up file; 1 in every case.
    int Initialise(QMgr* pool, const std::string* file);

    int SetComm(unsigned port, eCommProp property, unsigned value);
    int SetLineSettings(int port, const Platform::CSerialSettings& settings);
    void AdviseRead(unsigned port, ReplyMechanism* m);
    void AdviseWrite(unsigned port, ReplyMechanism* m);
    std::string WhoIsReader(unsigned port, ReplyMechanism* m);
    int WriteBusy(unsigned port);
    void CueWrite(unsigned port);
    int SetCTS(int port, const bool& on);
    int SetBaud(int port, const int& baud);
    double GetCTSTimeStamp(unsigned port);
    // The port's device, or null.
    CCommDev* Device(int port);

    // A device that a broker holds is never replaced by a set-up file.
    void SetHeld(int port, bool held);

    void Kill();
    virtual void FreeComm(unsigned port);
    int GetRebasedIndex(int i) { return i; }

    // Reads words (at most 27 characters) until one equals word: 1; end of file: 0.
    static int ReadUntil(FILE* file, const char* word);
    // The next word equals word: 1, else 0.
    static int ReadIf(FILE* file, const char* word);
    // Splits at the first '|': 1; without one left = text, right empty, 0.
    static int StringSplit(const std::string& text, std::string& left, std::string& right);

private:
    static bool Valid(long port) { return port >= 0 && port < kPorts; }
    // One blank-separated word; false at end of file or for a word over the limit.
    static bool ReadWord(FILE* file, std::string& word, bool& tooLong);

    SerialLineOpener m_opener;
    std::unique_ptr<CCommDev> m_aDevices[kPorts];
    bool m_aHeld[kPorts] = {};
};
