/*
 * Tests CBrevantoDoc against a fake terminal host whose brokers record configurations, reference
 * counts and whether unsolicited telegrams are queued. The tests cover the configuration strings
 * built from port settings, binding and rebinding a named port, giving the port back, and the
 * count of receive threads. They also check how queued telegrams and terminal lines reach attached
 * views, and that a port another document holds is refused. Views register in their constructor
 * and unregister in their destructor. Each test declares its views after the document, so the
 * views are destroyed first.
 */
#include "CBrevantoDoc.h"

#include <TestSupport/FakeTerminalHost.h>
#include <TestSupport/Wait.h>

#include <Logger/CLogger.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

using TestSupport::CFakeBroker;

// A view that drains the whole queue on each notice, as the terminal view does.
class CDrainingView : public ITerminalView
{
public:
    // The view keeps a reference to the document, so the document must outlive it; registering
    // here and unregistering in the destructor ties the view's attachment to its lifetime.
    explicit CDrainingView(CBrevantoDoc& doc) : m_doc(doc) { doc.AddView(this); }
    ~CDrainingView() override { m_doc.RemoveView(this); }
    // PopTelegram is called until it returns false, so the first view notified empties the queue
    // and any later view is notified with nothing left to take.
    void OnDataReceived() override
    {
        // Counted before popping, so a notice that finds the queue already drained still shows up.
        ++m_nNotices;
        CTelegram t;
        while (m_doc.PopTelegram(t))
            m_received.push_back(t.m_sData);
    }
    // Text and colours go into parallel vectors, so index i of m_colours belongs to line i.
    void AddTerminalLine(const std::string& text, COLORREF fg, COLORREF bg) override
    {
        m_lines.push_back(text);
        m_colours.push_back({fg, bg});
    }
    CBrevantoDoc& m_doc;
    int m_nNotices = 0;
    std::vector<std::string> m_received;
    std::vector<std::string> m_lines;
    std::vector<std::pair<COLORREF, COLORREF>> m_colours;
};

class DocumentTest : public ::testing::Test
{
protected:
    // Only the name is set; every other field keeps the CPortSettings default, which the expected
    // strings show as 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control, power off
    // and Ascii data.
    CPortSettings Port(const std::string& name)
    {
        CPortSettings port;
        port.m_sName = name;
        return port;
    }
    TestSupport::CFakeTerminalHost m_host;
    // Collects the operator messages shown while the fixture lives, so tests can compare the exact
    // refusal text.
    TestSupport::CMessageRecorder m_messages;
};

// Each row sets only parity, flow control, power and data type. Parity appears as its first letter
// and flow control appears unchanged. The data type is wrapped as Receive(<type>(Frequency(100))).
// Power maps by exact text: "Off" gives OFF, "24v" VORSEK and "48v" USBL, while "48V" in capitals
// gives OFF.
TEST(DocumentConfiguration, Texts)
{
    struct Row
    {
        const char* parity;
        const char* flow;
        const char* power;
        const char* dataType;
        const char* device;
        const char* data;
    };
    const Row table[] = {
        {"None", "None", "Off", "Ascii", "Config(9600,8,N,1,0,None),Break(100),EnableCTS(No),PSU(OFF)",
         "Transmit(Ascii),Receive(Ascii(Frequency(100)))"},
        {"Odd", "Hardware", "24v", "Nmea",
         "Config(9600,8,O,1,0,Hardware),Break(100),EnableCTS(No),PSU(VORSEK)",
         "Transmit(Ascii),Receive(Nmea(Frequency(100)))"},
        {"Even", "Software", "48v", "iMAR XIO",
         "Config(9600,8,E,1,0,Software),Break(100),EnableCTS(No),PSU(USBL)",
         "Transmit(Ascii),Receive(iMAR XIO(Frequency(100)))"},
        {"Even", "None", "48V", "Raw", "Config(9600,8,E,1,0,None),Break(100),EnableCTS(No),PSU(OFF)",
         "Transmit(Ascii),Receive(Raw(Frequency(100)))"},
    };
    for (const Row& row : table)
    {
        CPortSettings port;
        port.m_sParity = row.parity;
        port.m_sFlowControl = row.flow;
        port.m_sPower = row.power;
        port.m_sDataType = row.dataType;
        EXPECT_EQ(CBrevantoDoc::DeviceConfiguration(port), row.device);
        EXPECT_EQ(CBrevantoDoc::DataConfiguration(port), row.data);
    }
    // Baud rate, data bits and stop bits fill the first, second and fourth Config fields; parity
    // is left unset and comes out as N.
    CPortSettings fast;
    fast.m_nBaudRate = 115200;
    fast.m_nDataBits = 7;
    fast.m_nStopBits = 2;
    EXPECT_EQ(CBrevantoDoc::DeviceConfiguration(fast),
              "Config(115200,7,N,2,0,None),Break(100),EnableCTS(No),PSU(OFF)");
}

TEST_F(DocumentTest, ApplyingAgainRebindsWithOneReceiveThread)
{
    CFakeBroker* broker = m_host.AddPort("COM7");
    {
        CBrevantoDoc doc(&m_host);
        // The first bind names the document Port_COM7, takes the host's broker, turns on
        // unsolicited telegrams and starts exactly one receive thread.
        ASSERT_TRUE(doc.ApplyPortSettings(Port("COM7")));
        EXPECT_EQ(doc.GetTitle(), "Port_COM7");
        EXPECT_EQ(doc.GetBroker(), broker);
        EXPECT_TRUE(broker->UnsolicitedEnabled());
        EXPECT_EQ(CBrevantoDoc::GetReceiveThreadCount(), 1);

        CPortSettings again = Port("COM7");
        again.m_nBaudRate = 19200;
        // Rebinding with a new baud rate releases the port and gets it again. Each bind pushes the
        // device string before the data string, so four configurations are recorded.
        ASSERT_TRUE(doc.ApplyPortSettings(again));
        EXPECT_EQ(m_host.PortCalls(),
                  (std::vector<std::string>{"GetPort(COM7)", "ReleasePort(COM7)", "GetPort(COM7)"}));
        EXPECT_EQ(broker->Configurations(),
                  (std::vector<std::string>{
                      "device:Config(9600,8,N,1,0,None),Break(100),EnableCTS(No),PSU(OFF)",
                      "data:Transmit(Ascii),Receive(Ascii(Frequency(100)))",
                      "device:Config(19200,8,N,1,0,None),Break(100),EnableCTS(No),PSU(OFF)",
                      "data:Transmit(Ascii),Receive(Ascii(Frequency(100)))",
                  }));
        // After the rebind there is still one receive thread and one broker reference, so the old
        // binding left neither behind.
        EXPECT_EQ(CBrevantoDoc::GetReceiveThreadCount(), 1);
        EXPECT_EQ(broker->m_nReferences, 1);
        EXPECT_TRUE(broker->UnsolicitedEnabled());
    }
    // Closing gives the port back and joins the thread.
    EXPECT_EQ(CBrevantoDoc::GetReceiveThreadCount(), 0);
    // Destroying the document releases the port, drops the reference to zero and stops unsolicited
    // queuing.
    EXPECT_EQ(m_host.PortCalls().back(), "ReleasePort(COM7)");
    EXPECT_EQ(broker->m_nReferences, 0);
    EXPECT_FALSE(broker->UnsolicitedEnabled()) << "a closed terminal's port stops queuing";
}

TEST_F(DocumentTest, UnknownOrEmptyNameLeavesNoPort)
{
    m_host.AddPort("COM7");
    // "com7" fails although "COM7" exists, so the port lookup is case-sensitive; an empty name
    // fails too.
    for (const char* name : {"COM99", "", "com7"})
    {
        CBrevantoDoc doc(&m_host);
        doc.SetTitle("Untitled");
        // A failed bind returns false and leaves the broker null, the title unchanged and no
        // receive thread.
        EXPECT_FALSE(doc.ApplyPortSettings(Port(name))) << name;
        EXPECT_EQ(doc.GetBroker(), nullptr);
        EXPECT_EQ(doc.GetTitle(), "Untitled");
        EXPECT_EQ(CBrevantoDoc::GetReceiveThreadCount(), 0);
    }
    // Losing a port: a bound terminal given an unknown name gives its old port back.
    CBrevantoDoc doc(&m_host);
    ASSERT_TRUE(doc.ApplyPortSettings(Port("COM7")));
    // Binding an unknown name from a bound state fails and unbinds, but the title keeps the old
    // port's name.
    EXPECT_FALSE(doc.ApplyPortSettings(Port("COM8")));
    EXPECT_FALSE(doc.HasPort());
    EXPECT_EQ(doc.GetTitle(), "Port_COM7");
    EXPECT_EQ(CBrevantoDoc::GetReceiveThreadCount(), 0);
    // The last host call is the failed lookup, so any release of COM7 came before it.
    EXPECT_EQ(m_host.PortCalls().back(), "GetPort(COM8)");
}

TEST_F(DocumentTest, ReceivedTelegramsReachTheFirstViewToDrain)
{
    CFakeBroker* broker = m_host.AddPort("COM7");
    CBrevantoDoc doc(&m_host);
    CDrainingView first(doc);
    CDrainingView second(doc);
    // Both views attach before the bind, so each is registered when the first telegram is queued.
    ASSERT_TRUE(doc.ApplyPortSettings(Port("COM7")));

    for (const char* text : {"one", "two", "three"})
        broker->Inject(CTelegram(eAscii, text));
    // qWaitFor processes events while it waits, which lets the notices posted by the receive
    // thread run; the limit is 5000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.m_received.size() == 3; }, 5000));
    EXPECT_EQ(first.m_received, (std::vector<std::string>{"one", "two", "three"}));
    // The first view takes all three telegrams in order; the second is notified but finds the
    // queue empty.
    EXPECT_TRUE(second.m_received.empty());
    EXPECT_GE(second.m_nNotices, 1) << "every view is told";
    EXPECT_EQ(doc.GetQueuedCount(), 0u);

    // With unsolicited telegrams off (a script runs), nothing is queued.
    broker->DisableUnsolicitedTelegrams();
    broker->Inject(CTelegram(eAscii, "ignored"));
    // The wait makes sure the broker has handled the injection before events are processed, so an
    // empty queue afterwards means the telegram was dropped rather than not yet delivered.
    ASSERT_TRUE(broker->WaitUntilInjected());
    QCoreApplication::processEvents();
    EXPECT_EQ(doc.GetQueuedCount(), 0u);
    EXPECT_EQ(first.m_received.size(), 3u);
}

TEST_F(DocumentTest, AddToTerminalFromAnotherThreadReachesFirstView)
{
    CBrevantoDoc doc(&m_host);
    CTerminalSettings colours;
    colours.m_crForeground = 0x123456;
    colours.m_crBackground = 0x654321;
    // The colours are set before the line is added; the expectations show the view receives them
    // with the text.
    doc.SetTerminalSettings(colours);
    CDrainingView first(doc);
    CDrainingView second(doc);
    std::thread worker([&] { doc.AddToTerminal("Executing Ping Script"); });
    worker.join();
    // Straight after the worker joins, no line has arrived; delivery waits for the GUI thread to
    // process events.
    EXPECT_TRUE(first.m_lines.empty()) << "never touched off the GUI thread";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.m_lines.empty(); }, 5000));
    EXPECT_EQ(first.m_lines, std::vector<std::string>{"Executing Ping Script"});
    EXPECT_EQ(first.m_colours[0], (std::pair<COLORREF, COLORREF>{0x123456, 0x654321}));
    // Only the first registered view receives the line.
    EXPECT_TRUE(second.m_lines.empty());
}

TEST_F(DocumentTest, SecondTerminalOnOnePortIsRefused)
{
    CFakeBroker* broker = m_host.AddPort("COM7");
    m_host.AddPort("COM8");
    CBrevantoDoc first(&m_host);
    CDrainingView view(first);
    ASSERT_TRUE(first.ApplyPortSettings(Port("COM7")));
    {
        CBrevantoDoc second(&m_host);
        ASSERT_TRUE(second.ApplyPortSettings(Port("COM8")));
        // COM7 is held by the first document, so the second document's request is refused with one
        // operator message.
        EXPECT_FALSE(second.ApplyPortSettings(Port("COM7")));
        EXPECT_EQ(m_messages.Messages(),
                  std::vector<std::string>{"Port COM7 is already in use by another terminal"});
        // The refused request leaves the second document bound to COM8.
        EXPECT_EQ(second.GetBoundPortName(), "COM8") << "a refused change leaves the terminal as it was";
    }
    // The first document still holds its single reference and still receives after the second
    // document is destroyed.
    EXPECT_EQ(broker->m_nReferences, 1);
    broker->Inject(CTelegram(eAscii, "still mine"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.m_received.size() == 1; }, 5000));
}

// A port that never runs dry: each batch the receive thread writes to the terminal log brings the
// device's next line, so the broker's queue is never empty when the thread looks again. The views
// are told during the flood, not only after it, and the last line is shown when it ends.
TEST_F(DocumentTest, ViewsAreToldDuringAFloodThatNeverRunsDry)
{
    // Takes the whole queue at once, so the GUI thread never chases the flood line by line.
    class CTakingView : public ITerminalView
    {
    public:
        explicit CTakingView(CBrevantoDoc& doc) : m_doc(doc) { doc.AddView(this); }
        ~CTakingView() override { m_doc.RemoveView(this); }
        // TakeTelegrams moves the whole queue into the deque in one call; only the newest
        // telegram's text is kept.
        void OnDataReceived() override
        {
            ++m_nNotices;
            std::deque<CTelegram> taken;
            m_doc.TakeTelegrams(taken);
            if (!taken.empty())
                m_sLast = taken.back().m_sData;
        }
        void AddTerminalLine(const std::string&, COLORREF, COLORREF) override {}
        CBrevantoDoc& m_doc;
        int m_nNotices = 0;
        std::string m_sLast;
    };

    CFakeBroker* broker = m_host.AddPort("COM7");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CLogger log;
    // The log writes files under the temporary folder with the prefix "flood ".
    ASSERT_TRUE(log.ConfigureFilePath(folder.path().toStdString(), "flood "));
    std::atomic<bool> flooding{true};
    std::atomic<size_t> sent{0};
    // Each call numbers the next line and hands it to the broker as if the device had sent it, so
    // sent always equals the last line's number.
    const auto send = [&]
    {
        CTelegram line(eAscii, "line " + std::to_string(++sent));
        broker->TelegramReceived(line);
    };
    // On the receive thread, inside its write of each batch.
    log.SetWriteFunction(
        [&](int, const char*, size_t size)
        {
            // While flooding, every batch the receive thread writes adds one more line, so the
            // queue is refilled before the thread looks again.
            if (flooding)
                send();
            // Returning the full size reports each write as complete.
            return static_cast<long>(size);
        });
    CBrevantoDoc doc(&m_host);
    CTakingView view(doc);
    // With the log attached, the receive thread's batch writes trigger the write function above.
    doc.AddTerminalLog(&log);
    ASSERT_TRUE(doc.ApplyPortSettings(Port("COM7")));
    // One line starts the chain; each logged batch then brings the next.
    send();
    // A notice must arrive while the flood still runs; on failure the message shows how many lines
    // were sent.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.m_nNotices > 0; }, 5000))
        << "no notice while " << sent << " lines came";
    EXPECT_FALSE(view.m_sLast.empty());
    // After the flood stops, the view must end up holding the last line sent, so nothing is left
    // undelivered.
    flooding = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.m_sLast == "line " + std::to_string(sent); }, 5000))
        << view.m_sLast << " of " << sent;
    doc.RemoveTerminalLog(&log);
}

// A close while the port floods the queue: the receive thread stops at its next telegram.
TEST_F(DocumentTest, CloseEndsWhileThePortKeepsReceiving)
{
    CFakeBroker* broker = m_host.AddPort("COM7");
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    auto doc = std::make_unique<CBrevantoDoc>(&m_host);
    ASSERT_TRUE(doc->ApplyPortSettings(Port("COM7")));
    std::thread device(
        [&]
        {
            while (!stop)
            {
                CTelegram t(eAscii, "flood");
                broker->TelegramReceived(t);
                ++sent;
            }
        });
    // The close happens only once more than 1000 telegrams are queued and the device thread is
    // still sending.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return doc->GetQueuedCount() > 1000; }));
    // Destroying the document while telegrams keep arriving must still join the receive thread and
    // turn off unsolicited queuing before reset returns.
    doc.reset();
    EXPECT_EQ(CBrevantoDoc::GetReceiveThreadCount(), 0);
    EXPECT_FALSE(broker->UnsolicitedEnabled());
    // The device thread is stopped only after the checks, so the close is tested under load.
    stop = true;
    device.join();
    QCoreApplication::processEvents(); // notices for the gone document are dropped
}

} // namespace
