// Firmware upload and flash reset against a scripted boot loader on a fake serial line under a
// real serial broker: the loader sees the breaks and the bytes the broker writes, and answers
// with the lines a controller's boot loader sends.
#include <Quorlan/CResetFlashMemory.h>
#include <Quorlan/CUploadNewFirmware.h>

#include <Comms/CSerialBroker.h>
#include <Comms/Instrumentation.h>
#include <Comms/QMgr.h>

#include <TestSupport/FakeSerialLine.h>
#include <TestSupport/Wait.h>

#include <Platform/Clock.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using TestSupport::WaitUntil;

namespace
{

// What the scripted boot loader does. By default it answers everything as a sound boot loader.
struct CScript
{
    bool prompt = true;                // a break is answered with "?"
    std::string banner;                // sent in front of "?", in the same burst
    std::string lineEnd = "\r\n";      // ends every line it sends
    uint32_t promptDelayMs = 0;        // from the start of the break to the "?"
    bool answerSafe = true;            // SAFE is answered with "Safe?"
    int silentFromRecord = 0;          // from this S-record line on (1-based) it answers none; 0: never
    int refuseRecord = 0;              // this S-record line is answered "Bad Record", later ones not at all
    int vanishAtRecord = 0;            // the line goes away when this S-record line arrives
    bool answerEnd = true;             // Complete and Abort are answered with "All Done"
    bool startedWithFinished = true;   // "Started" and "Finished" in one burst
    uint32_t finishedDelayMs = 0;      // otherwise "Finished" this long after "Started"
    std::function<void(int)> onRecord; // called with the count of S-record lines, before answering
    int allDoneAtRecord = 0;           // this S-record line is answered "All Done"
    int restarts = 0;                  // the first n Complete, Abort or Reformat lines restart it
    uint32_t chatterEveryMs = 0;       // between the first and the second break, a line this often
};

class CScriptedBootLoader
{
public:
    // Starts from the line as it is: earlier breaks and bytes are not its business.
    CScriptedBootLoader(TestSupport::HFakeLine line, CScript script)
        : m_pLine(std::move(line)), m_oScript(std::move(script)), m_nConsumed(m_pLine->Written().size()),
          m_nBreaksSeen(m_pLine->BreakChanges().size()), m_oThread([this] { Run(); })
    {
    }
    ~CScriptedBootLoader()
    {
        m_bStop.store(true);
        m_oThread.join();
    }

    int Breaks() const { return m_nBreaks.load(); }
    int Records() const { return m_nRecords.load(); }
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(m_oLock);
        return m_aLines;
    }

private:
    struct CPending
    {
        uint64_t due;
        std::string bytes;
    };

    void Send(const std::string& text, uint32_t delayMs = 0)
    {
        m_aPending.push_back({Platform::GetTickCount64() + delayMs, text + m_oScript.lineEnd});
    }

    void OnBreak()
    {
        ++m_nBreaks;
        m_bSilent = false;
        if (m_oScript.prompt)
        {
            std::string burst = m_oScript.banner.empty() ? "" : m_oScript.banner + m_oScript.lineEnd;
            m_aPending.push_back(
                {Platform::GetTickCount64() + m_oScript.promptDelayMs, burst + "?" + m_oScript.lineEnd});
        }
    }

    void OnLine(const std::string& line)
    {
        {
            std::lock_guard lock(m_oLock);
            m_aLines.push_back(line);
        }
        if (line == "SAFE")
        {
            if (m_oScript.answerSafe)
                Send("Safe?");
        }
        else if (line == "Load File")
            Send("File Info");
        else if (line.find(",BOOT,W") != std::string::npos)
            Send("S Record");
        else if (line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9')
        {
            const int count = ++m_nRecords;
            if (m_oScript.onRecord)
                m_oScript.onRecord(count);
            if (count == m_oScript.allDoneAtRecord)
            {
                Send("All Done");
                m_bSilent = true;
            }
            else if (count == m_oScript.vanishAtRecord)
                m_pLine->Vanish();
            else if (count == m_oScript.refuseRecord)
            {
                Send("Bad Record");
                m_bSilent = true;
            }
            else if (count == m_oScript.silentFromRecord)
                m_bSilent = true;
            if (!m_bSilent && count != m_oScript.vanishAtRecord)
                Send("S Record");
        }
        else if (line == "Complete" || line == "Abort")
        {
            if (m_nRestarts < m_oScript.restarts)
            {
                ++m_nRestarts;
                Send("?");
            }
            else if (m_oScript.answerEnd)
                Send("All Done");
        }
        else if (line == "Reformat")
        {
            if (m_nRestarts < m_oScript.restarts)
            {
                // The end is lost: the boot loader starts over.
                ++m_nRestarts;
                Send("Started");
                Send("?", 20);
            }
            else if (m_oScript.startedWithFinished)
                m_aPending.push_back({Platform::GetTickCount64(),
                                      "Started" + m_oScript.lineEnd + "Finished" + m_oScript.lineEnd});
            else
            {
                Send("Started");
                Send("Finished", m_oScript.finishedDelayMs);
            }
        }
    }

    void Run()
    {
        size_t consumed = m_nConsumed;
        size_t breaksSeen = m_nBreaksSeen;
        std::string partial;
        while (!m_bStop.load())
        {
            const std::string written = m_pLine->Written();
            partial += written.substr(consumed);
            consumed = written.size();
            for (size_t end; (end = partial.find('\n')) != std::string::npos;)
            {
                std::string line = partial.substr(0, end);
                partial.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!line.empty())
                    OnLine(line);
            }
            const auto breaks = m_pLine->BreakChanges();
            for (; breaksSeen < breaks.size(); ++breaksSeen)
                if (breaks[breaksSeen].on)
                    OnBreak();
            const uint64_t now = Platform::GetTickCount64();
            if (m_oScript.chatterEveryMs > 0 && m_nBreaks.load() == 1 && now >= m_nNextChatter)
            {
                m_pLine->Receive("Erasing" + m_oScript.lineEnd);
                m_nNextChatter = now + m_oScript.chatterEveryMs;
            }
            for (auto it = m_aPending.begin(); it != m_aPending.end();)
            {
                if (it->due > now)
                {
                    ++it;
                    continue;
                }
                m_pLine->Receive(it->bytes);
                it = m_aPending.erase(it);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    TestSupport::HFakeLine m_pLine;
    CScript m_oScript;
    std::vector<CPending> m_aPending; // the loader thread's alone
    bool m_bSilent = false;
    int m_nRestarts = 0;
    uint64_t m_nNextChatter = 0;
    std::atomic<int> m_nBreaks{0};
    std::atomic<int> m_nRecords{0};
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_oLock;
    std::vector<std::string> m_aLines;
    const size_t m_nConsumed;
    const size_t m_nBreaksSeen;
    std::thread m_oThread;
};

const char* const kResetFailedText =
    "TAVRO Reset failed\nTry manually resetting the TAVRO\nand then re-select this option";

// Four S-record lines, with the line ends given.
std::string FourRecords(const std::string& end)
{
    return "S00600004844521B" + end + "S1130000285F245F2212226A000424290008237C2A" + end +
           "S11300100002000800082629001853812341001813" + end + "S5030003F9" + end;
}

// What the link carries for the four lines: each line's LF stands in front of the CR LF.
std::string FourRecordsOnTheWire()
{
    return "S00600004844521B\n\r\nS1130000285F245F2212226A000424290008237C2A\n\r\n"
           "S11300100002000800082629001853812341001813\n\r\nS5030003F9\n\r\n";
}

const std::string kHead = "SAFE\r\n\r\nLoad File\r\n\r\nfw.s19,V 0.00.00.00,BOOT,W\r\n";

class CBootLoaderTest : public ::testing::Test
{
protected:
    TestSupport::HFakeLine line = std::make_shared<TestSupport::CFakeLine>();
    std::unique_ptr<QMgr> pool = std::make_unique<QMgr>();
    std::unique_ptr<Instrumentation> registry = std::make_unique<Instrumentation>(
        [this](const std::string&, std::string*) { return line->MakeLine(); });
    std::unique_ptr<CSerialBroker> broker = std::make_unique<CSerialBroker>(pool.get(), registry.get());
    std::unique_ptr<CScriptedBootLoader> loader;

    // Time-outs short enough for the failure paths, long enough for any exchange.
    static constexpr CUploadNewFirmware::CTimeouts kUploadTimeouts{400, 100};
    static constexpr CResetFlashMemory::CTimeouts kResetTimeouts{400, 2000, 100};

    void SetUp() override
    {
        ASSERT_EQ(broker->eSetDeviceConfiguration("NAME(COM3),TYPE(SERIAL,232),CONFIG(115200,8,N,1,0)"), 0u);
        ASSERT_EQ(broker->eSetDataConfiguration("Transmit(Ascii),Receive(Ascii)"), 0u);
        broker->SetName("COM3");
    }
    void TearDown() override
    {
        loader.reset();
        broker.reset();
    }

    void Start(CScript script = {})
    {
        loader.reset();
        loader = std::make_unique<CScriptedBootLoader>(line, std::move(script));
    }

    // A fresh line, broker and loader.
    void Rebuild(CScript script)
    {
        TearDown();
        line = std::make_shared<TestSupport::CFakeLine>();
        pool = std::make_unique<QMgr>();
        registry = std::make_unique<Instrumentation>([this](const std::string&, std::string*)
                                                     { return line->MakeLine(); });
        broker = std::make_unique<CSerialBroker>(pool.get(), registry.get());
        SetUp();
        Start(std::move(script));
    }

    static std::string File(const std::string& leaf, const std::string& content)
    {
        const std::string path = std::string(std::getenv("HOME")) + "/" + leaf;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Runs an upload to its end; the final status and its text.
    static EUploadStatus Finish(CUploadNewFirmware& upload, std::string& text)
    {
        EXPECT_TRUE(WaitUntil([&] { return !upload.IsUploading(); }, 30000));
        return upload.GetStatus(text);
    }

    // The breaks the line saw start.
    int BreaksOnLine() const
    {
        int count = 0;
        for (const auto& change : line->BreakChanges())
            count += change.on ? 1 : 0;
        return count;
    }

    bool NothingQueued()
    {
        CTelegram left;
        return !broker->bGetUnsolicitedTelegram(left, false);
    }
};

} // namespace

// ---- Firmware upload ----

// Four lines from a CR LF file: the exact bytes on the link, progress after each line, two breaks
// and nothing left queued for the link's next user.
TEST_F(CBootLoaderTest, UploadHappyPath)
{
    CUploadNewFirmware upload(broker.get());
    upload.SetTimeouts({5000, 100});
    std::mutex progressLock;
    std::vector<int> progress;
    CScript script;
    script.onRecord = [&](int count)
    {
        // The upload counts a line once it is sent; the next one waits for this answer.
        int percent = -1;
        WaitUntil(
            [&]
            {
                upload.GetProgress(&percent);
                return percent >= count * 25;
            });
        std::lock_guard lock(progressLock);
        progress.push_back(percent);
    };
    Start(script);
    ASSERT_TRUE(upload.UploadFile(File("fw.s19", FourRecords("\r\n")), "fw.s19"));
    std::string text;
    EXPECT_EQ(Finish(upload, text), eUploadComplete);
    EXPECT_EQ(text, "Upload Complete");
    int percent = 0;
    upload.GetProgress(&percent);
    EXPECT_EQ(percent, 100);
    {
        std::lock_guard lock(progressLock);
        EXPECT_EQ(progress, (std::vector<int>{25, 50, 75, 100}));
    }
    EXPECT_EQ(line->Written(), kHead + FourRecordsOnTheWire() + "Complete\r\n");
    EXPECT_EQ(BreaksOnLine(), 2);
    EXPECT_TRUE(NothingQueued());
}

// The progress of files beyond 21,474,836 lines, where lines times 100 leaves 32 bits.
TEST(UploadProgress, IsCountedInSixtyFourBits)
{
    struct Case
    {
        int64_t sent;
        int64_t total;
        int percent;
    } const cases[] = {
        {0, 0, 0},
        {1, 3, 33},
        {4, 4, 100},
        {21474837, 21474837, 100},
        {21474837, 42949674, 50},
        {1500000000, 3000000000, 50},
        {3000000000, 3000000000, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUploadNewFirmware::ProgressPercent(c.sent, c.total), c.percent)
            << c.sent << " of " << c.total;
}

// The file's line ends do not show on the link: CR LF and LF files send the same bytes.
TEST_F(CBootLoaderTest, UploadCrLfAndLfFilesSendTheSameBytes)
{
    Start();
    std::vector<std::string> wire;
    for (const char* end : {"\r\n", "\n"})
    {
        const size_t before = line->Written().size();
        CUploadNewFirmware upload(broker.get());
        upload.SetTimeouts({5000, 100});
        ASSERT_TRUE(upload.UploadFile(File("fw.s19", FourRecords(end)), "fw.s19"));
        std::string text;
        EXPECT_EQ(Finish(upload, text), eUploadComplete) << text;
        wire.push_back(line->Written().substr(before));
    }
    EXPECT_EQ(wire[0], wire[1]);
    EXPECT_EQ(wire[1], kHead + FourRecordsOnTheWire() + "Complete\r\n");
}

// An empty file: the first request is answered with Complete.
TEST_F(CBootLoaderTest, UploadEmptyFile)
{
    Start();
    CUploadNewFirmware upload(broker.get());
    upload.SetTimeouts(kUploadTimeouts);
    ASSERT_TRUE(upload.UploadFile(File("empty.s19", ""), "fw.s19"));
    std::string text;
    EXPECT_EQ(Finish(upload, text), eUploadComplete);
    int percent = 0;
    upload.GetProgress(&percent);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(line->Written(), kHead + "Complete\r\n");
}

// Lines that arrive together are all answered: a banner and the prompt in one burst.
TEST_F(CBootLoaderTest, UploadBannerAndPromptInOneBurst)
{
    CScript script;
    script.banner = "TAVRO Boot Loader V1.00";
    Start(script);
    CUploadNewFirmware upload(broker.get());
    upload.SetTimeouts(kUploadTimeouts);
    ASSERT_TRUE(upload.UploadFile(File("fw.s19", FourRecords("\n")), "fw.s19"));
    std::string text;
    EXPECT_EQ(Finish(upload, text), eUploadComplete) << text;
}

// Every way the dialogue can fail ends in its status and text; the link is broken again and
// drained each time, and the thread ends within its time-outs.
TEST_F(CBootLoaderTest, UploadFaultEndings)
{
    struct Row
    {
        const char* what;
        CScript script;
        EUploadStatus status;
        const char* text;
        bool abortSent;
    };
    std::vector<Row> table;
    {
        CScript s;
        s.prompt = false;
        table.push_back({"no prompt", s, eUploadResetFailed, kResetFailedText, false});
    }
    {
        // A line without CR LF loses its last two characters: "?\n" is no prompt.
        CScript s;
        s.lineEnd = "\n";
        table.push_back({"prompt without CR LF", s, eUploadResetFailed, kResetFailedText, false});
    }
    {
        CScript s;
        s.answerSafe = false;
        table.push_back(
            {"silence after the prompt", s, eUploadConnectionFailed, "TAVRO connection failed", false});
    }
    {
        CScript s;
        s.silentFromRecord = 2;
        s.answerEnd = false;
        table.push_back({"silence while loading", s, eUploadLostComms, "Lost comms to the TAVRO", true});
    }
    {
        CScript s;
        s.refuseRecord = 3;
        table.push_back({"a refused line", s, eUploadLostComms, "Lost comms to the TAVRO", true});
    }
    {
        CScript s;
        s.vanishAtRecord = 2;
        table.push_back({"the link lost", s, eUploadLostComms, "Lost comms to the TAVRO", false});
    }
    {
        // The boot loader ends the dialogue by itself: the upload did not complete.
        CScript s;
        s.allDoneAtRecord = 2;
        table.push_back({"All Done before the end", s, eUploadLostComms, "Lost comms to the TAVRO", false});
    }
    {
        // It restarts instead of confirming Complete: the dialogue is not run again.
        CScript s;
        s.restarts = 3;
        table.push_back({"a prompt after Complete", s, eUploadLostComms, "Lost comms to the TAVRO", false});
    }
    {
        // Lines that lead nowhere restart each wait but not the overall limit.
        CScript s;
        s.answerSafe = false;
        s.chatterEveryMs = 50;
        table.push_back(
            {"chatter after the prompt", s, eUploadConnectionFailed, "TAVRO connection failed", false});
    }

    for (Row& row : table)
    {
        SCOPED_TRACE(row.what);
        Rebuild(row.script);

        CUploadNewFirmware upload(broker.get());
        upload.SetTimeouts(kUploadTimeouts);
        ASSERT_TRUE(upload.UploadFile(File("fw.s19", FourRecords("\r\n")), "fw.s19"));
        std::string text;
        EXPECT_EQ(Finish(upload, text), row.status);
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(BreaksOnLine(), 2);
        const std::string written = line->Written();
        EXPECT_EQ(written.size() >= 7 && written.compare(written.size() - 7, 7, "Abort\r\n") == 0,
                  row.abortSent)
            << written;
        const std::vector<std::string> lines = loader->Lines();
        EXPECT_LE(std::count(lines.begin(), lines.end(), "SAFE"), 1) << "the dialogue ran again";
        EXPECT_TRUE(NothingQueued());
    }
}

// An abort answers the next request with Abort and ends with "Received Abort"; it does not stick
// to the next upload of the same object. A second upload is refused while one runs.
TEST_F(CBootLoaderTest, UploadAbortDoesNotStick)
{
    CUploadNewFirmware upload(broker.get());
    upload.SetTimeouts(kUploadTimeouts);
    CScript script;
    script.onRecord = [&](int count)
    {
        if (count == 2)
            upload.AbortUpload();
    };
    Start(script);
    const std::string file = File("fw.s19", FourRecords("\r\n"));
    ASSERT_TRUE(upload.UploadFile(file, "fw.s19"));
    EXPECT_FALSE(upload.UploadFile(file, "fw.s19"));
    std::string text;
    EXPECT_EQ(Finish(upload, text), eUploadAborted);
    EXPECT_EQ(text, "Received Abort");
    EXPECT_EQ(loader->Records(), 2);
    const std::vector<std::string> lines = loader->Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Abort");

    ASSERT_TRUE(upload.UploadFile(file, "fw.s19"));
    EXPECT_EQ(Finish(upload, text), eUploadComplete);
    EXPECT_EQ(text, "Upload Complete");
}

// Refused before anything goes on the link: a missing file (named by its name, not its path) and
// a name that would add boot-loader commands or fields to the announcement.
TEST_F(CBootLoaderTest, UploadRefusals)
{
    Start();
    CUploadNewFirmware upload(broker.get());
    std::string text;
    EXPECT_FALSE(upload.UploadFile(std::string(std::getenv("HOME")) + "/none.s19", "firmware"));
    EXPECT_EQ(upload.GetStatus(text), eUploadOpenFailed);
    EXPECT_EQ(text, "Error 2 opening firmware");

    const std::string file = File("fw.s19", FourRecords("\n"));
    for (const char* name : {"fw\r\nReformat", "fw\nx", "fw,V 9"})
    {
        EXPECT_FALSE(upload.UploadFile(file, name)) << name;
        EXPECT_EQ(upload.GetStatus(text), eUploadOpenFailed) << name;
    }
    EXPECT_EQ(line->Written(), "");
    EXPECT_EQ(BreaksOnLine(), 0);
}

// What is not a regular file is refused before anything is read, so neither a FIFO without a
// writer nor an endless device holds the caller. The waits are bounded: an open that blocks or a
// count that never ends is left behind (a FIFO is given a writer) and the case fails.
TEST_F(CBootLoaderTest, UploadRefusesWhatIsNotARegularFile)
{
    Start();
    const std::string home = std::getenv("HOME");
    const std::string fifo = home + "/fw.fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Row
    {
        std::string path;
        const char* text;
    } const rows[] = {
        {fifo, "Error 22 opening fw.s19"},
        {"/dev/zero", "Error 22 opening fw.s19"},
        {home, "Error 21 opening fw.s19"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.path);
        struct CAttempt
        {
            explicit CAttempt(CVantrel* link) : upload(link) {}
            CUploadNewFirmware upload;
            std::atomic<bool> done{false};
            bool started = false;
        };
        auto attempt = std::make_shared<CAttempt>(broker.get());
        std::thread(
            [attempt, path = row.path]
            {
                attempt->started = attempt->upload.UploadFile(path, "fw.s19");
                attempt->done.store(true);
            })
            .detach();
        const bool returned = WaitUntil([&] { return attempt->done.load(); }, 10000);
        EXPECT_TRUE(returned) << "UploadFile did not return";
        if (!returned)
        {
            if (row.path == fifo)
                ::close(::open(fifo.c_str(), O_WRONLY));
            continue;
        }
        EXPECT_FALSE(attempt->started);
        std::string text;
        EXPECT_EQ(attempt->upload.GetStatus(text), eUploadOpenFailed);
        EXPECT_EQ(text, row.text);
    }
    ::unlink(fifo.c_str());
    EXPECT_EQ(line->Written(), "");
    EXPECT_EQ(BreaksOnLine(), 0);
}

// A file line the boot loader would take for one of the dialogue's own answers would end or
// restart the dialogue half way through the file: such a file is refused before the link is
// touched, and its end is a failure with its text.
TEST_F(CBootLoaderTest, UploadRefusesAFileWithABootLoaderCommand)
{
    Start();
    const char* const lines[] = {"Complete\n",  "Abort\r\n", "SAFE\n",
                                 "Load File\n", "Reformat",  "S1\rAbort\n"};
    for (const char* bad : lines)
    {
        SCOPED_TRACE(bad);
        CUploadNewFirmware upload(broker.get());
        upload.SetTimeouts(kUploadTimeouts);
        const std::string file = File("fw.s19", "S00600004844521B\n" + std::string(bad) + "\nS5030003F9\n");
        ASSERT_TRUE(upload.UploadFile(file, "fw.s19"));
        std::string text;
        EXPECT_EQ(Finish(upload, text), eUploadReadFailed);
        EXPECT_EQ(text, "Error 22 reading file fw.s19");
    }
    EXPECT_EQ(line->Written(), "");
    EXPECT_EQ(BreaksOnLine(), 0);
}

// An abort before the file was announced ends the dialogue at once instead of after the boot
// loader's wait; the link is still broken a second time.
TEST_F(CBootLoaderTest, UploadAbortBeforeTheAnnouncementEndsAtOnce)
{
    CScript script;
    script.prompt = false;
    Start(script);
    CUploadNewFirmware upload(broker.get());
    upload.SetTimeouts({600000, 100});
    ASSERT_TRUE(upload.UploadFile(File("fw.s19", FourRecords("\n")), "fw.s19"));
    ASSERT_TRUE(WaitUntil([&] { return loader->Breaks() == 1; }));
    upload.AbortUpload();
    std::string text;
    EXPECT_TRUE(WaitUntil([&] { return !upload.IsUploading(); }, 10000));
    EXPECT_EQ(upload.GetStatus(text), eUploadAborted);
    EXPECT_EQ(text, "Received Abort");
    EXPECT_EQ(BreaksOnLine(), 2);
}

// The destructor ends an upload that waits for a silent boot loader at once, time-outs or not.
TEST_F(CBootLoaderTest, UploadDestroyedWhileWaiting)
{
    CScript script;
    script.prompt = false;
    Start(script);
    auto upload = std::make_unique<CUploadNewFirmware>(broker.get());
    upload->SetTimeouts({600000, 600000});
    ASSERT_TRUE(upload->UploadFile(File("fw.s19", FourRecords("\n")), "fw.s19"));
    ASSERT_TRUE(WaitUntil([&] { return loader->Breaks() == 1; }));
    auto done = std::async(std::launch::async, [&] { upload.reset(); });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// ---- Flash reset ----

// The dialogue on the link, "Started" and "Finished" in one burst, and a "?" that comes while the
// break is still on (before the reset returns) is not lost.
TEST_F(CBootLoaderTest, FlashResetHappyPath)
{
    Start();
    CResetFlashMemory reset(broker.get());
    reset.SetTimeouts(kResetTimeouts);
    EXPECT_TRUE(reset.DoReset());
    std::string text;
    EXPECT_EQ(reset.GetStatus(text), eResetRestored);
    EXPECT_EQ(text, "Factory Defaults Restored");
    EXPECT_EQ(line->Written(), "SAFE\r\n\r\nReformat\r\n");
    EXPECT_EQ(BreaksOnLine(), 2);
    EXPECT_TRUE(NothingQueued());
}

// The time allowed grows with "Started": a late "Finished" is fine, a late "?" is not.
TEST_F(CBootLoaderTest, FlashResetTiming)
{
    struct Row
    {
        const char* what;
        uint32_t promptDelayMs;
        uint32_t finishedDelayMs;
        bool result;
        EResetStatus status;
    } const table[] = {
        {"Finished after more than the first time-out", 0, 1200, true, eResetRestored},
        {"the prompt after the first time-out", 1500, 0, false, eResetFailed},
    };
    for (const Row& row : table)
    {
        SCOPED_TRACE(row.what);
        CScript script;
        script.promptDelayMs = row.promptDelayMs;
        script.startedWithFinished = false;
        script.finishedDelayMs = row.finishedDelayMs;
        Start(script);
        CResetFlashMemory reset(broker.get());
        reset.SetTimeouts(kResetTimeouts);
        EXPECT_EQ(reset.DoReset(), row.result);
        std::string text;
        EXPECT_EQ(reset.GetStatus(text), row.status);
        loader.reset();
    }
}

// Silence gives status 3 and false, every time: a second reset after a failure runs the whole
// dialogue again instead of reporting success.
TEST_F(CBootLoaderTest, FlashResetFailureAndRepeat)
{
    CScript silent;
    silent.prompt = false;
    Start(silent);
    CResetFlashMemory reset(broker.get());
    reset.SetTimeouts(kResetTimeouts);
    std::string text;
    for (int attempt = 1; attempt <= 2; ++attempt)
    {
        EXPECT_FALSE(reset.DoReset()) << attempt;
        EXPECT_EQ(reset.GetStatus(text), eResetFailed) << attempt;
        EXPECT_EQ(text, "Restore Factory Defaults failed to complete");
        EXPECT_EQ(BreaksOnLine(), attempt) << "no second break after a failure";
    }
    EXPECT_EQ(line->Written(), "");

    Start();
    EXPECT_TRUE(reset.DoReset());
    EXPECT_EQ(reset.GetStatus(text), eResetRestored);
    EXPECT_EQ(line->Written(), "SAFE\r\n\r\nReformat\r\n");
}

// The dialogue runs once and within its overall limit: a boot loader that restarts instead of
// reporting the end is not asked to reformat again, and one that keeps talking after "Started"
// cannot hold the caller. Neither is a success, and neither gets a second break.
TEST_F(CBootLoaderTest, FlashResetRunsOnceAndWithinItsLimit)
{
    struct Row
    {
        const char* what;
        CScript script;
    };
    std::vector<Row> rows;
    {
        CScript s;
        s.restarts = 3;
        rows.push_back({"a prompt after Reformat", s});
    }
    {
        CScript s;
        s.startedWithFinished = false;
        s.finishedDelayMs = 600000;
        s.chatterEveryMs = 50;
        rows.push_back({"chatter after Started", s});
    }
    for (Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Rebuild(row.script);
        CResetFlashMemory reset(broker.get());
        reset.SetTimeouts({200, 400, 100});
        auto result = std::async(std::launch::async, [&] { return reset.DoReset(); });
        const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "DoReset did not return";
        if (!ended)
            loader.reset(); // the boot loader goes quiet, so the reset can end
        EXPECT_FALSE(result.get());
        std::string text;
        EXPECT_EQ(reset.GetStatus(text), eResetFailed);
        EXPECT_EQ(text, "Restore Factory Defaults failed to complete");
        EXPECT_EQ(BreaksOnLine(), 1);
        EXPECT_EQ(line->Written(), "SAFE\r\n\r\nReformat\r\n");
    }
}

// Stop ends a reset that waits for a silent boot loader, from another thread, as a failure.
TEST_F(CBootLoaderTest, FlashResetStops)
{
    CScript script;
    script.prompt = false;
    Start(script);
    CResetFlashMemory reset(broker.get());
    reset.SetTimeouts({600000, 600000, 100});
    auto result = std::async(std::launch::async, [&] { return reset.DoReset(); });
    ASSERT_TRUE(WaitUntil([&] { return loader->Breaks() == 1; }));
    reset.Stop();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    std::string text;
    EXPECT_EQ(reset.GetStatus(text), eResetFailed);
    EXPECT_EQ(text, "Restore Factory Defaults failed to complete");
    EXPECT_EQ(BreaksOnLine(), 1);

    // The stop was for that reset only.
    Start();
    reset.SetTimeouts(kResetTimeouts);
    EXPECT_TRUE(reset.DoReset());
}

// ---- The boot loader's own waits ----

// The one test at real time: without SetTimeouts a boot loader slower than any test time-out is
// still served, the upload's prompt after 4 s and the reset's "Finished" 6.5 s after "Started".
TEST_F(CBootLoaderTest, ProductionWaitsServeASlowBootLoader)
{
    CScript slowPrompt;
    slowPrompt.promptDelayMs = 4000;
    Start(slowPrompt);
    {
        CUploadNewFirmware upload(broker.get());
        ASSERT_TRUE(upload.UploadFile(File("fw.s19", FourRecords("\n")), "fw.s19"));
        std::string text;
        EXPECT_EQ(Finish(upload, text), eUploadComplete) << text;
    }

    CScript slowFinish;
    slowFinish.startedWithFinished = false;
    slowFinish.finishedDelayMs = 6500;
    Start(slowFinish);
    CResetFlashMemory reset(broker.get());
    EXPECT_TRUE(reset.DoReset());
}
