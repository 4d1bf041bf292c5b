// The Comms View: row texts, history limit, filtering, output files, titles, the hand-over under
// load and the lifetime of a view beside its broker.
#include <VantrelUi/CDebugOutDlg.h>
#include <VantrelUi/CDebugThread.h>
#include <VantrelUi/CResizer.h>
#include <VantrelUi/CTelegramFilterDlg.h>
#include <VantrelUi/CommsViewText.h>

#include <TestSupport/FakeBroker.h>
#include <TestSupport/FakePortAgent.h>
#include <TestSupport/Files.h>
#include <TestSupport/Wait.h>

#include <Vantrel/CDebugDecoder.h>
#include <Vantrel/CPortManager.h>

#include <Platform/Text.h>
#include <Platform/Thread.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using TestSupport::CFakeBroker;

namespace
{

// Runs the event loop until the condition holds; false after timeoutMs.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    // Events are processed on each poll, so the view's posted work can run while the test waits.
    return TestSupport::WaitUntil(
        [&]
        {
            QApplication::processEvents();
            return condition();
        },
        timeoutMs);
}

// Takes the mode as a plain int so the tables can use raw mode numbers; an error of 0 shows as
// "OK".
CTelegram Tg(int mode, const std::string& data, CTelegram::EErrorCode error = 0)
{
    CTelegram t(eAscii, data);
    t.m_eMode = static_cast<ETelegramMode>(mode);
    t.m_eError = error;
    return t;
}

std::string Cell(const CDebugOutDlg& view, int row, int column)
{
    // Reads the text the model stores for a cell; column 2 is the Data column.
    return view.Model()->Row(row).texts[static_cast<size_t>(column)].toStdString();
}

std::string LastData(const CDebugOutDlg& view)
{
    // Gives the data of the newest row, since rows are added at the bottom.
    return Cell(view, view.Model()->rowCount() - 1, 2);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits on CRLF only. Any text after the last CRLF is not returned.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Shows "decoded:<data>" and hides telegrams whose data begins with "skip".
std::atomic<int> g_nDecodersAlive{0};
// g_nDecodersAlive counts live instances, so the registry tests can see when a replaced decoder is
// deleted.
class CTestDecoder : public CDebugDecoder
{
public:
    CTestDecoder() { ++g_nDecodersAlive; }
    ~CTestDecoder() override { --g_nDecodersAlive; }
    std::string DecodeData(const std::string& data) override { return "decoded:" + data; }
    int HasFilteredTelegram(const CTelegram& telegram) override
    {
        // rfind from position 0 can only match at the start, so this is a prefix test.
        return telegram.m_sData.rfind("skip", 0) == 0 ? 0 : 1;
    }
};

class CommsView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test writes into a fresh temporary folder, set as the shared output folder before
        // any view exists.
        ASSERT_TRUE(m_oDir.isValid());
        CDebugOutDlg::SetOutputFolder(m_oDir.path());
    }
    std::string FilePath(const std::string& name) const { return m_oDir.path().toStdString() + "/" + name; }

    QTemporaryDir m_oDir;
};

// ---------------------------------------------------------------------------------------------
// Row texts

TEST(CommsViewText, DirectionStatusAndIconByModeAndErrors)
{
    // Each case pairs a raw mode number and error code with the expected direction, status and
    // icon, so the three functions are checked on the same inputs.
    struct Case
    {
        int mode;
        CTelegram::EErrorCode error;
        const char* direction;
        const char* status;
        int icon;
    };
    const Case cases[] = {
        {0, 0, "", "OK", 0},
        {1, 0, "!!!ERROR!!!", "OK", 0},
        {2, 0, "<--Inbound", "OK", 3},
        {2, 0x4000, "<--Inbound", "Error (0x00004000)", 5},
        {2, 0x4200, "<--Inbound", "Error (0x00004200)", 7},
        {2, 0x200, "<--Inbound", "Timeout", 7},
        {6, 0, "<--Raw Rx", "OK", 3},
        {6, 0x4000, "<--Raw Rx", "Error (0x00004000)", 5},
        {6, 0x10000, "<--Raw Rx", "No Connection", 7},
        {3, 0, "Outbound-->", "OK", 2},
        {3, 0x1, "Outbound-->", "Error (0x00000001)", 6},
        {7, 0, "Raw Tx-->", "OK", 2},
        {7, 0x200, "Raw Tx-->", "Timeout", 6},
        {4, 0, "Out.held...", "OK", 0},
        {5, 0x80000000u, "Out.sent-->", "Error (0x80000000)", 0},
        {8, 0, "Log Killed", "OK", 0},
        {9, 0x4000, "", "Error (0x00004000)", 0},
    };
    for (const Case& c : cases)
    {
        // The trace names the failing case, because otherwise the loop reports only its own line.
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " error " << c.error);
        EXPECT_EQ(CommsViewText::DecodeTelegramMode(c.mode), c.direction);
        EXPECT_EQ(CommsViewText::DecodeTelegramStatus(c.error), c.status);
        EXPECT_EQ(CommsViewText::TelegramIcon(c.mode, c.error), c.icon);
    }
}

TEST(CommsViewText, TimeFramesDataAndSearch)
{
    // The NUL between A and B separates the paths that stop at it from those that keep all three
    // bytes.
    CTelegram t(eAscii, std::string("A\0B", 3));
    // No stamp is set yet, so both frames in both forms read "Invalid".
    EXPECT_EQ(CommsViewText::DecodeTelegramTime(t, eApplicationFrame, false), "Invalid");
    EXPECT_EQ(CommsViewText::DecodeTelegramTime(t, ePortFrame, true), "Invalid");
    t.m_oTimeTag.SetPortTimeStamp("COM1", 1234.5, 0.25);
    EXPECT_EQ(CommsViewText::DecodeTelegramTime(t, ePortFrame, true), "1234.500 (0.250) [COM1]");
    // 10:11:12.345 on some day since the time base's epoch.
    t.m_oTimeTag.SetApplicationTimeStamp(86400000.0 * 9000 + 36672345.0, 10.0);
    EXPECT_EQ(CommsViewText::DecodeTelegramTime(t, eApplicationFrame, false), "10:11:12.345");

    CTestDecoder decoder;
    // Hex mode ignores the decoder. Plain mode without a decoder stops at the NUL, while the
    // decoder receives and returns all three bytes.
    EXPECT_EQ(CommsViewText::DecodeTelegramData(t, 1, nullptr), "41 00 42 ");
    EXPECT_EQ(CommsViewText::DecodeTelegramData(t, 1, &decoder), "41 00 42 ");
    EXPECT_EQ(CommsViewText::DecodeTelegramData(t, 0, nullptr), "A");
    EXPECT_EQ(CommsViewText::DecodeTelegramData(t, 0, &decoder), std::string("decoded:A\0B", 11));
    // Bytes above 0x7F print as unsigned, so the result is "FF" and not a sign-extended value.
    EXPECT_EQ(CommsViewText::DecodeTelegramData(CTelegram(eAscii, "\xff\x0a"), 1, nullptr), "FF 0A ");

    const struct
    {
        const char* data;
        const char* search;
        const char* found;
    } searches[] = {{"Hello", "ell", "FOUND"}, {"Hello", "ELL", ""}, {"Hello", "", ""}, {"", "x", ""}};
    for (const auto& s : searches)
        EXPECT_EQ(CommsViewText::SearchForString(CTelegram(eAscii, s.data), s.search), s.found)
            << s.data << " / " << s.search;
}

TEST(CommsViewText, FileLinesAndFileNames)
{
    // CR and LF vanish even in the middle of the data, while the tab inside it stays and so adds a
    // column. The application time gets six decimals.
    EXPECT_EQ(CommsViewText::FileLine("<--Inbound", "10:11:12.345", "a\r\nb\tc\n", "OK", "1.000 (0.000) [P]",
                                      1234.5),
              "<--Inbound\t10:11:12.345\tab\tc\tOK\t1.000 (0.000) [P]\t1234.500000\r\n");

    // In the device-path case the backslashes go and the remaining leading dot is trimmed, giving
    // "COM10". ".." trims to nothing and becomes "_".
    const struct
    {
        const char* title;
        const char* file;
    } names[] = {
        {"Survey on COM1", "Survey on COM1.vno"},
        {"\\\\.\\COM10", "COM10.vno"},
        {"Survey on TAVRO/1", "Survey on TAVRO1.vno"},
        {"../../etc/passwd", "etcpasswd.vno"},
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h.vno"},
        {"x\ny\x01z\x7f", "x_y_z_.vno"},
        {"..", "_.vno"},
        {"", "_.vno"},
    };
    for (const auto& n : names)
        EXPECT_EQ(CommsViewText::OutputFileName(n.title), n.file) << n.title;
}

// ---------------------------------------------------------------------------------------------
// The window fed by a broker

TEST_F(CommsView, StartsWithOneRowAndTheListAsLaidOut)
{
    // A new view adds its start row itself. With no broker, its title carries the no-connection
    // part.
    CDebugOutDlg view(QStringLiteral("COM1"));
    ASSERT_EQ(view.Model()->rowCount(), 1);
    EXPECT_EQ(Cell(view, 0, 2), "Comms Trace Window Started...");
    EXPECT_EQ(Cell(view, 0, 3), "OK");
    EXPECT_EQ(view.Model()->Row(0).icon, 0);
    EXPECT_EQ(view.windowTitle().toStdString(),
              "Communications for [COM1] on [!!! NO CONNECTION !!!] - File Output [OFF]");

    const QHeaderView* header = view.List()->horizontalHeader();
    const char* headers[] = {"",
                             "Time",
                             "Data",
                             "Status",
                             "Found",
                             "Port Time",
                             "TAVRO Time",
                             "Common TAVRO Time",
                             "Application Time"};
    // A width of -1 leaves the Time column unchecked. The four time columns after Found start at
    // width 0, yet they are not hidden.
    const int widths[] = {20, -1, 455, 60, 40, 0, 0, 0, 0};
    for (int c = 0; c < CTelegramListModel::kColumns; ++c)
    {
        EXPECT_EQ(view.Model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
                  headers[c]);
        if (widths[c] >= 0)
        {
            EXPECT_EQ(header->sectionSize(c), widths[c]) << c;
        }
        EXPECT_FALSE(header->isSectionHidden(c)) << c; // widened by the operator when wanted
    }
    EXPECT_TRUE(header->sectionsMovable());
    EXPECT_TRUE(view.List()->showGrid());
    EXPECT_EQ(view.List()->selectionBehavior(), QAbstractItemView::SelectRows);

    QStringList menu;
    // A separator shows as "-" and an action as its text and status tip, so one string checks
    // order, labels and tips together.
    for (QAction* action : view.ContextMenu()->actions())
        menu << (action->isSeparator() ? QStringLiteral("-") : action->text() + "|" + action->statusTip());
    EXPECT_EQ(menu.join(',').toStdString(),
              "Run|Start Monitoring,Stop|Stop Monitoring,-,HEX|View as HEX,ASCII|View as ASCII,-,"
              "Clear|Clear the Display,Toggle File Output|,Debug Filter...|");
}

// The list fills the window and follows it through the view's resizer, which carries the grip.
TEST_F(CommsView, TheListFollowsTheWindowThroughItsResizer)
{
    CDebugOutDlg view(QStringLiteral("COM1"));
    // The list must cover the whole client rect before the view is shown and after each resize.
    CResizer* resizer = CResizer::GetResizeCtrl(&view);
    ASSERT_NE(resizer, nullptr);
    EXPECT_TRUE(resizer->IsEnabled());
    EXPECT_TRUE(view.isSizeGripEnabled());
    EXPECT_EQ(view.List()->geometry(), view.rect());
    view.show();
    view.resize(800, 300);
    // Resizes take effect through events, so those events are processed before the geometry is
    // read.
    QApplication::processEvents();
    EXPECT_EQ(view.List()->geometry(), QRect(0, 0, 800, 300));
    view.resize(500, 120);
    QApplication::processEvents();
    EXPECT_EQ(view.List()->geometry(), QRect(0, 0, 500, 120));
}

// Three rows through the same decoding as traffic: outbound, inbound, inbound timed out; in hex
// mode the data is hex like any other row's, and the file gets their lines.
TEST_F(CommsView, SampleRowsAreDecodedLikeTraffic)
{
    CDebugOutDlg view(QStringLiteral("COM1"));
    // OnSampleRows adds three rows after the start row, taking the count from 1 to 4.
    view.OnSampleRows();
    ASSERT_EQ(view.Model()->rowCount(), 4);
    const char* expected[][4] = {{"Outbound-->", "Outgoing Command", "OK", ""},
                                 {"<--Inbound", "Incoming Command", "OK", ""},
                                 {"<--Inbound", "Incoming Command", "Timeout", ""}};
    const int icons[] = {2, 3, 7};
    for (int r = 0; r < 3; ++r)
    {
        EXPECT_EQ(Cell(view, r + 1, 0), expected[r][0]) << r;
        EXPECT_EQ(Cell(view, r + 1, 2), expected[r][1]) << r;
        EXPECT_EQ(Cell(view, r + 1, 3), expected[r][2]) << r;
        EXPECT_EQ(view.Model()->Row(r + 1).icon, icons[r]) << r;
    }
    // Row 4 is the first sample row added in hex mode, so its data is in hex rather than text.
    view.OnHex();
    view.OnSampleRows();
    ASSERT_EQ(view.Model()->rowCount(), 7);
    EXPECT_EQ(Cell(view, 4, 2).substr(0, 9), "4F 75 74 ");
}

TEST_F(CommsView, RowsShowTheTelegramsInTheViewModeAndThroughTheDecoder)
{
    // The view has an empty title. ConnectVantrel turns logging on at the broker.
    CFakeBroker broker("COM1");
    CDebugOutDlg view{QString()};
    view.ConnectVantrel(&broker);
    EXPECT_TRUE(broker.bIsLogging());
    // The search text is set before any traffic, so the Found cell of the next row is worked out
    // with it.
    view.SetSearchText(QStringLiteral("B"));

    CTelegram t = Tg(eModeInbound, std::string("A\0B", 3), 0x4000);
    t.m_oTimeTag.SetPortTimeStamp("COM1", 1234.5, 0.25);
    broker.Log(t);
    // Rows appear only once events are processed, so the test pumps until the count is reached.
    ASSERT_TRUE(PumpUntil([&] { return view.Model()->rowCount() == 2; }));
    const CTelegramListModel::CRow& row = view.Model()->Row(1);
    EXPECT_EQ(row.icon, 5);
    EXPECT_EQ(Cell(view, 1, 0), "<--Inbound");
    // Only the port stamp is set. Columns 1 and 8 read "Invalid", and column 5 shows the port
    // stamp in long form.
    EXPECT_EQ(Cell(view, 1, 1), "Invalid");
    EXPECT_EQ(Cell(view, 1, 2), "A");
    EXPECT_EQ(Cell(view, 1, 3), "Error (0x00004000)");
    EXPECT_EQ(Cell(view, 1, 4), "FOUND");
    EXPECT_EQ(Cell(view, 1, 5), "1234.500 (0.250) [COM1]");
    EXPECT_EQ(Cell(view, 1, 8), "Invalid");

    view.OnHex();
    broker.Log(t);
    ASSERT_TRUE(PumpUntil([&] { return view.Model()->rowCount() == 3; }));
    EXPECT_EQ(LastData(view), "41 00 42 ");

    view.OnAscii();
    // ConnectVantrel's counterpart ConnectDecoder hands back the decoder it replaced, and the
    // caller deletes it.
    delete view.ConnectDecoder(new CTestDecoder);
    // The decoder filters out "skip me", so only "show me" adds a row, and the count rises by one
    // to 4. With search text "B" it gets no mark.
    broker.Log(Tg(eModeOutbound, "skip me"));
    broker.Log(Tg(eModeOutbound, "show me"));
    ASSERT_TRUE(PumpUntil([&] { return view.Model()->rowCount() == 4; }));
    EXPECT_EQ(LastData(view), "decoded:show me");
    EXPECT_EQ(Cell(view, 3, 4), "");
}

TEST_F(CommsView, KeepsTheLastThousandRowsTheStartRowGoingFirst)
{
    // With 999 telegrams the 1000 rows are the start row plus all of them. At 1000 the start row
    // is dropped, and at 1001 T0000 is dropped too, so history is capped at 1000 rows with the
    // oldest removed first.
    const struct
    {
        int telegrams;
        const char* firstRow;
    } cases[] = {{999, "Comms Trace Window Started..."}, {1000, "T0000"}, {1001, "T0001"}};
    for (const auto& c : cases)
    {
        CFakeBroker broker("COM1");
        CDebugOutDlg view(QStringLiteral("COM1"));
        view.ConnectVantrel(&broker);
        for (int i = 0; i < c.telegrams; ++i)
            broker.Log(Tg(eModeInbound, Platform::StrFormat("T%04d", i)));
        const std::string last = Platform::StrFormat("T%04d", c.telegrams - 1);
        // Each case has a fresh broker and view, and waits for its own last telegram before
        // counting rows.
        ASSERT_TRUE(PumpUntil([&] { return LastData(view) == last; })) << c.telegrams;
        EXPECT_EQ(view.Model()->rowCount(), 1000) << c.telegrams;
        EXPECT_EQ(Cell(view, 0, 2), c.firstRow) << c.telegrams;
    }
}

TEST_F(CommsView, RawTrafficMakesNoRowAndNoFileLineWhileFiltered)
{
    CFakeBroker broker("COM1");
    CDebugOutDlg view(QStringLiteral("COM1"));
    view.ConnectVantrel(&broker);
    view.OnToggleFileOutput();
    ASSERT_TRUE(view.IsFileOutput());

    // Under the default filter, raw receive and raw transmit traffic add neither a row nor a file
    // line; only "cooked" shows.
    broker.Log(Tg(eModeRawRx, "raw in"));
    broker.Log(Tg(eModeRawTx, "raw out"));
    broker.Log(Tg(eModeInbound, "cooked"));
    ASSERT_TRUE(PumpUntil([&] { return LastData(view) == "cooked"; }));
    EXPECT_EQ(view.Model()->rowCount(), 2);

    // OnFull lets raw traffic through, so the two raw telegrams become rows 2 and 3.
    view.OnFull();
    broker.Log(Tg(eModeRawRx, "raw in"));
    broker.Log(Tg(eModeRawTx, "raw out"));
    ASSERT_TRUE(PumpUntil([&] { return LastData(view) == "raw out"; }));
    EXPECT_EQ(view.Model()->rowCount(), 4);
    EXPECT_EQ(Cell(view, 2, 0), "<--Raw Rx");

    // File output is turned off before the file is read. It then holds the cooked line and one
    // line per raw telegram logged after OnFull.
    view.OnToggleFileOutput();
    const std::vector<std::string> lines = Lines(TestSupport::ReadFile(FilePath("COM1.vno")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, lines[0].find('\t')), "<--Inbound");
    EXPECT_EQ(lines[1].substr(0, lines[1].find('\t')), "<--Raw Rx");
    EXPECT_EQ(lines[2].substr(0, lines[2].find('\t')), "Raw Tx-->");
}

// ---------------------------------------------------------------------------------------------
// Output file

TEST_F(CommsView, FileLinesAreWrittenExactlyUnderACleanedName)
{
    CFakeBroker broker("COM1");
    CDebugOutDlg view(QStringLiteral("Survey on ../COM1\\"));
    view.ConnectVantrel(&broker);
    view.OnToggleFileOutput();
    ASSERT_TRUE(view.IsFileOutput());
    // The slash and backslash are dropped from the title, giving "Survey on ..COM1.vno". The inner
    // dots stay because they do not lead.
    EXPECT_EQ(view.OutputFilePath().toStdString(), FilePath("Survey on ..COM1.vno"));
    EXPECT_TRUE(view.windowTitle().endsWith(" - File Output [ON]"));

    // The CRLF is removed from the data in the file line, so the data field is "$PING".
    CTelegram t = Tg(eModeOutbound, "$PING\r\n");
    t.m_oTimeTag.SetPortTimeStamp("COM1", 5.0, 1.0);
    // 86400000 * 9000 + 36672345 = 777636672345 ms. The file shows it in the last field with six
    // decimals, and as 10:11:12.345 in the time field.
    t.m_oTimeTag.SetApplicationTimeStamp(86400000.0 * 9000 + 36672345.0, 10.0);
    broker.Log(t);
    // This telegram has no stamps, so its time and port time read "Invalid" and its application
    // time reads 0.000000. Error 0x200 shows as "Timeout".
    broker.Log(Tg(eModeInbound, "late", 0x200));
    ASSERT_TRUE(PumpUntil([&] { return LastData(view) == "late"; }));

    EXPECT_EQ(TestSupport::ReadFile(FilePath("Survey on ..COM1.vno")),
              "Outbound-->\t10:11:12.345\t$PING\tOK\t5.000 (1.000) [COM1]\t777636672345.000000\r\n"
              "<--Inbound\tInvalid\tlate\tTimeout\tInvalid\t0.000000\r\n");

    // Off and on again starts the file anew.
    view.OnToggleFileOutput();
    EXPECT_TRUE(view.windowTitle().endsWith(" - File Output [OFF]"));
    view.OnToggleFileOutput();
    EXPECT_EQ(TestSupport::ReadFile(FilePath("Survey on ..COM1.vno")), "");
}

TEST_F(CommsView, AFailedCreationIsShownAndLeavesFileOutputOff)
{
    // There are two ways to fail here: an output folder that does not exist, and a file already
    // held by another view with the same title.
    struct Case
    {
        const char* what;
        bool missingFolder;
    };
    for (const Case c : {Case{"missing folder", true}, Case{"file in use by another view", false}})
    {
        SCOPED_TRACE(c.what);
        CFakeBroker broker("COM1");
        std::unique_ptr<CDebugOutDlg> other;
        if (c.missingFolder)
            CDebugOutDlg::SetOutputFolder(m_oDir.path() + "/<b>missing</b>"); // a name that looks like markup
        else
        {
            other = std::make_unique<CDebugOutDlg>(QStringLiteral("COM1"));
            other->OnToggleFileOutput();
            ASSERT_TRUE(other->IsFileOutput());
        }
        CDebugOutDlg view(QStringLiteral("COM1"));
        view.ConnectVantrel(&broker);
        view.OnToggleFileOutput();
        EXPECT_FALSE(view.IsFileOutput());
        EXPECT_TRUE(view.windowTitle().endsWith(" - File Output [OFF]")) << view.windowTitle().toStdString();
        // The failure also adds a row whose data begins with the message, so it appears in the
        // trace as well as in the box.
        EXPECT_EQ(LastData(view).rfind("Unable to create the output file ", 0), 0u) << LastData(view);
        const auto* box = view.findChild<QMessageBox*>(QStringLiteral("FileTrouble"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().startsWith("Unable to create the output file "));
        EXPECT_EQ(box->textFormat(), Qt::PlainText) << "the file's name is shown as it is";
        if (c.missingFolder)
        {
            EXPECT_TRUE(box->text().contains("/<b>missing</b>/")) << box->text().toStdString();
        }
        EXPECT_FALSE(box->isModal());

        // The view goes on showing the traffic.
        broker.Log(Tg(eModeInbound, "still here"));
        ASSERT_TRUE(PumpUntil([&] { return LastData(view) == "still here"; }));
        // The output folder is static and shared, so it is put back before the next case.
        CDebugOutDlg::SetOutputFolder(m_oDir.path());
    }
}

TEST_F(CommsView, DebugFilterSetsTheDecodersFilterAndLeavesFileOutputAlone)
{
    CFakeBroker broker("COM1");
    CDebugOutDlg view(QStringLiteral("COM1"));
    // A new view starts with filter type 2, which the dialog lists as "Everything".
    EXPECT_EQ(view.GetTelegramFilterType(), 2);
    view.ConnectVantrel(&broker);
    auto* decoder = new CTestDecoder;
    delete view.ConnectDecoder(decoder);
    view.OnToggleFileOutput();
    ASSERT_TRUE(view.IsFileOutput());

    std::vector<std::string> listed;
    int selectedAtOpen = -1;
    // OnDebugFilter returns only when the dialog closes, so the checks are queued to run inside
    // its loop and then cancel it.
    QTimer::singleShot(0, &view,
                       [&]
                       {
                           auto* filter = view.findChild<CTelegramFilterDlg*>();
                           ASSERT_NE(filter, nullptr);
                           EXPECT_EQ(filter->windowTitle().toStdString(), "Filter Dialog");
                           for (int i = 0; i < filter->List()->count(); ++i)
                               listed.push_back(filter->List()->itemText(i).toStdString() + "=" +
                                                filter->List()->itemData(i).toString().toStdString());
                           selectedAtOpen = filter->List()->currentIndex();
                           filter->List()->setCurrentIndex(0); // applies at once
                           filter->reject();
                       });
    view.OnDebugFilter();
    EXPECT_EQ(listed, (std::vector<std::string>{"RX Data=0", "Timing Data=1", "Everything=2"}));
    EXPECT_EQ(selectedAtOpen, 2);
    // The decoder keeps filter 0 even though the dialog was cancelled. File output and its title
    // mark are unchanged.
    EXPECT_EQ(decoder->GetTelegramFilterType(), 0);
    EXPECT_TRUE(view.IsFileOutput());
    EXPECT_TRUE(view.windowTitle().endsWith(" - File Output [ON]"));
}

// ---------------------------------------------------------------------------------------------
// Title and Run/Stop

TEST_F(CommsView, TitleFollowsTitleBrokerAndFileOutput)
{
    // A given title gets " on [!!! NO CONNECTION !!!]" added when there is no broker. An empty
    // title takes the broker's port name, or "!!NO CONNECTION!!" when there is none.
    const struct
    {
        const char* title;
        bool broker;
        bool file;
        const char* expected;
    } cases[] = {
        {"Survey on COM9", true, false, "Communications for [Survey on COM9] - File Output [OFF]"},
        {"Survey on COM9", false, false,
         "Communications for [Survey on COM9] on [!!! NO CONNECTION !!!] - File Output [OFF]"},
        {"", true, true, "Communications for [COM9] - File Output [ON]"},
        {"", false, false, "Communications for [!!NO CONNECTION!!] - File Output [OFF]"},
    };
    for (const auto& c : cases)
    {
        CFakeBroker broker("COM9");
        CDebugOutDlg view(QString::fromLatin1(c.title));
        if (c.broker)
            view.ConnectVantrel(&broker);
        if (c.file)
            view.OnToggleFileOutput();
        EXPECT_EQ(view.windowTitle().toStdString(), c.expected);
    }
}

TEST_F(CommsView, StopAndRunSwitchLoggingAndTheStoppedMarkOnce)
{
    CFakeBroker broker("COM9");
    CDebugOutDlg view(QStringLiteral("COM9"));
    view.ConnectVantrel(&broker);
    const std::string base = "Communications for [COM9] - File Output [OFF]";

    // Stop twice and then Run twice: the " [Stopped]" mark appears once and goes once, and the
    // broker logs only while running.
    view.OnStop();
    view.OnStop();
    EXPECT_EQ(view.windowTitle().toStdString(), base + " [Stopped]");
    EXPECT_FALSE(broker.bIsLogging());
    broker.Log(Tg(eModeInbound, "not kept"));
    // While stopped, the broker keeps nothing, so its LogCount stays 0.
    EXPECT_EQ(broker.LogCount(), 0u);

    view.OnRun();
    view.OnRun();
    EXPECT_EQ(view.windowTitle().toStdString(), base);
    EXPECT_TRUE(broker.bIsLogging());
    broker.Log(Tg(eModeInbound, "kept"));
    ASSERT_TRUE(PumpUntil([&] { return LastData(view) == "kept"; }));

    // A later rebuild of the title drops the mark.
    view.OnStop();
    view.OnToggleFileOutput();
    EXPECT_EQ(view.windowTitle().toStdString(), "Communications for [COM9] - File Output [ON]");
}

// ---------------------------------------------------------------------------------------------
// Under load

TEST_F(CommsView, TrafficUnderLoadArrivesInOrderAndEveryLossIsCounted)
{
    // A producer thread logs 30000 telegrams while the main thread pumps events. Some may be
    // dropped at the hand-over, but every drop must be counted.
    CFakeBroker broker("COM1");
    CDebugOutDlg view(QStringLiteral("COM1"));
    view.ConnectVantrel(&broker);
    view.OnToggleFileOutput();
    constexpr int kTelegrams = 30000;
    std::atomic<bool> done{false};
    Platform::CThread producer;
    producer.Start("Producer",
                   [&]
                   {
                       for (int i = 0; i < kTelegrams; ++i)
                           broker.Log(Tg(eModeInbound, Platform::StrFormat("N%06d", i)));
                       done = true;
                   });
    // The test waits until the producer is done, the broker holds nothing and the view has nothing
    // pending.
    ASSERT_TRUE(PumpUntil([&] { return done && broker.LogCount() == 0 && view.PendingCount() == 0; }, 30000));
    producer.Join();
    // Logged after the flood, with room in the hand-over: it comes through.
    const std::string last = Platform::StrFormat("N%06d", kTelegrams);
    broker.Log(Tg(eModeInbound, last));
    ASSERT_TRUE(PumpUntil([&] { return LastData(view) == last; }));
    view.OnToggleFileOutput();
    // Any losses are counted by the view, so the broker's own dropped count stays 0.
    EXPECT_EQ(broker.GetLogDroppedCount(), 0u);

    // Every telegram is either a line, in order, or counted in a gap line where it was lost.
    uint64_t gaps = 0;
    int previous = -1;
    int lines = 0;
    for (const std::string& line : Lines(TestSupport::ReadFile(view.OutputFilePath().toStdString())))
    {
        std::istringstream fields(line);
        std::string direction, time, data;
        std::getline(fields, direction, '\t');
        std::getline(fields, time, '\t');
        std::getline(fields, data, '\t');
        // A line with an empty direction is a gap line, and its data field is the number of
        // telegrams lost at that point.
        if (direction.empty())
        {
            gaps += std::stoull(data);
            continue;
        }
        // The data is "N" plus six digits. The numbers must rise strictly, so no telegram comes
        // out of order or twice.
        const int n = std::stoi(data.substr(1));
        ASSERT_GT(n, previous) << line;
        previous = n;
        ++lines;
    }
    EXPECT_EQ(previous, kTelegrams);
    EXPECT_EQ(gaps, view.GetDroppedCount());
    // Kept lines plus counted losses must equal all 30001 telegrams: the flood plus the one logged
    // after it.
    EXPECT_EQ(static_cast<uint64_t>(lines) + gaps, static_cast<uint64_t>(kTelegrams + 1));
}

// With no events processed, the view takes up to kHandOverCap telegrams and drops the rest, 30000
// here, without holding the producer back.
TEST_F(CommsView, AWindowThatDoesNotRunNeverHoldsTheBrokerBack)
{
    CFakeBroker broker("COM1");
    CDebugOutDlg view(QStringLiteral("COM1"));
    view.ConnectVantrel(&broker);
    view.OnToggleFileOutput();
    // The window's event loop does not run while the broker logs.
    constexpr size_t kTelegrams = CDebugOutDlg::kHandOverCap + 30000;
    std::atomic<bool> done{false};
    Platform::CThread producer;
    producer.Start("Producer",
                   [&]
                   {
                       for (size_t i = 0; i < kTelegrams; ++i)
                           broker.Log(Tg(eModeInbound, Platform::StrFormat("N%06zu", i)));
                       done = true;
                   });
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return done.load(); }, 30000));
    producer.Join();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return broker.LogCount() == 0; }));
    // The view counted the surplus itself, and the broker dropped none.
    EXPECT_EQ(view.GetDroppedCount(), 30000u);
    EXPECT_EQ(broker.GetLogDroppedCount(), 0u);

    ASSERT_TRUE(PumpUntil([&] { return view.PendingCount() == 0; }));
    // Once events are pumped, the last kept telegram, numbered kHandOverCap - 1, is followed by a
    // single row that reports the loss.
    EXPECT_EQ(LastData(view), "30000 telegrams dropped: the view fell behind");
    EXPECT_EQ(Cell(view, view.Model()->rowCount() - 2, 2),
              Platform::StrFormat("N%06zu", CDebugOutDlg::kHandOverCap - 1));
    view.OnToggleFileOutput();
    // The file holds one line per kept telegram plus the gap line, kHandOverCap + 1 lines in all.
    EXPECT_EQ(Lines(TestSupport::ReadFile(view.OutputFilePath().toStdString())).size(),
              CDebugOutDlg::kHandOverCap + 1);
}

// ---------------------------------------------------------------------------------------------
// Lifetime: the view and its broker in either order, through the port manager

class CommsViewRegistry : public CommsView
{
protected:
    // Registers the Comms View factory with the port manager and adds one fake serial agent with
    // COM1, so DisplayView can open views through the registry.
    void SetUp() override
    {
        CommsView::SetUp();
        CPortManager::SetViewFactory(&CommsViewFactory());
        m_pAgent = new TestSupport::CFakePortAgent(ePortAgentSerial, "serial");
        m_pAgent->AddPort({"COM1", "Serial port", ePortTypeSerial});
        m_oManager.AddPortAgent(std::unique_ptr<CPortAgent>(m_pAgent));
    }
    void TearDown() override
    {
        // Views still open are deleted and the factory is cleared. Deferred deletions are then
        // delivered, so no view outlives the test.
        CPortManager::DeleteAllViews();
        CPortManager::SetViewFactory(nullptr);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Returns the last visible top-level CDebugOutDlg, or null when none is shown.
    CDebugOutDlg* OpenView()
    {
        CDebugOutDlg* view = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<CDebugOutDlg*>(w); d && d->isVisible())
                view = d;
        return view;
    }

    CPortManager m_oManager;
    TestSupport::CFakePortAgent* m_pAgent = nullptr;
};

TEST_F(CommsViewRegistry, DisplayViewOpensOnceShowsAgainAndSwapsTheDecoder)
{
    EXPECT_FALSE(m_oManager.DisplayView("COM1", "Survey", nullptr)); // the port is not open
    CVantrel* broker = m_oManager.GetPort("COM1");
    ASSERT_NE(broker, nullptr);
    const int decodersBefore = g_nDecodersAlive;
    // The decoder counter is global, so it is compared with a snapshot taken before the call.
    ASSERT_TRUE(m_oManager.DisplayView("COM1", "Survey", new CTestDecoder));
    CDebugOutDlg* view = OpenView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle().toStdString(), "Communications for [Survey on COM1] - File Output [OFF]");
    EXPECT_TRUE(broker->bIsLogging());

    // A second call for the same port reuses the open view and replaces its decoder, which deletes
    // the old one. Passing no decoder then deletes the last one.
    ASSERT_TRUE(m_oManager.DisplayView("COM1", "Survey", new CTestDecoder));
    EXPECT_EQ(OpenView(), view);
    EXPECT_EQ(g_nDecodersAlive, decodersBefore + 1); // the one replaced is deleted
    ASSERT_TRUE(m_oManager.DisplayView("COM1", nullptr));
    EXPECT_EQ(g_nDecodersAlive, decodersBefore);

    // The operator closes the window: the registry forgets it, the broker stops logging.
    view->close();
    // close only schedules the deletion. Delivering deferred deletes is what makes the registry
    // forget the view and the broker stop logging.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(broker->bIsLogging());
    EXPECT_EQ(OpenView(), nullptr);
    ASSERT_TRUE(m_oManager.DisplayView("COM1", nullptr));
    EXPECT_NE(OpenView(), nullptr);
    // Releasing the port also removes the view that DisplayView just reopened.
    EXPECT_EQ(m_oManager.ReleasePort(broker), 1);
    EXPECT_EQ(OpenView(), nullptr);
}

TEST_F(CommsViewRegistry, DeleteViewWhileTheBrokerFloodsThenTheBrokerGoes)
{
    // The fake agent provides the port, so the port can be used as a CFakeBroker for logging.
    auto* broker = static_cast<CFakeBroker*>(m_oManager.GetPort("COM1"));
    ASSERT_TRUE(m_oManager.DisplayView("COM1", nullptr));
    std::atomic<bool> stop{false};
    Platform::CThread producer;
    producer.Start("Producer",
                   [&]
                   {
                       for (int i = 0; !stop; ++i)
                           broker->Log(Tg(eModeInbound, Platform::StrFormat("N%d", i)));
                   });
    // The test waits until the view has taken more than 100 rows of the flood before deleting it.
    ASSERT_TRUE(PumpUntil([&] { return OpenView() && OpenView()->Model()->rowCount() > 100; }));
    // Deleting the view while the producer is still logging turns logging off at once, before the
    // producer stops.
    CPortManager::DeleteView("COM1");
    EXPECT_FALSE(broker->bIsLogging());
    stop = true;
    producer.Join();
    EXPECT_EQ(m_oManager.ReleasePort(broker), 1);
    // The view's deferred deletion is delivered only after the broker has been released.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    EXPECT_EQ(OpenView(), nullptr);
}

TEST_F(CommsView, ABrokerThatGoesWhileLoggingLeavesALogKilledRow)
{
    auto broker = std::make_unique<CFakeBroker>("COM1");
    CDebugOutDlg view{QString()};
    view.ConnectVantrel(broker.get());
    broker->Log(Tg(eModeInbound, "last words"));
    broker.reset(); // on the window's thread: nothing waits for the window
    // The broker's end leaves "last words" followed by a "Log Killed" row, and the view counts as
    // disconnected.
    ASSERT_TRUE(PumpUntil([&] { return Cell(view, view.Model()->rowCount() - 1, 0) == "Log Killed"; }));
    EXPECT_EQ(Cell(view, view.Model()->rowCount() - 2, 2), "last words");
    EXPECT_FALSE(view.IsConnected());
    EXPECT_EQ(view.windowTitle().toStdString(), "Communications for [!!NO CONNECTION!!] - File Output [OFF]");
    // Stop, Run and DisconnectVantrel after the broker has gone leave it untouched, and there is
    // no broker to hand back.
    view.OnStop();
    view.OnRun();
    EXPECT_EQ(view.DisconnectVantrel(), nullptr);
}

TEST_F(CommsView, ABrokerThatGoesWhileStoppedIsNeverTouchedAgain)
{
    auto broker = std::make_unique<CFakeBroker>("COM1");
    auto view = std::make_unique<CDebugOutDlg>(QStringLiteral("COM1"));
    view->ConnectVantrel(broker.get());
    view->OnStop();
    broker.reset(); // logging is off: no last telegram comes
    // The view knows the broker has gone even though no last telegram came.
    EXPECT_FALSE(view->IsConnected());
    view->OnRun();
    view->OnDebugFilter(); // needs a broker: does nothing
    view->close();
    view.reset();
}

// ---------------------------------------------------------------------------------------------

TEST_F(CommsView, Screenshot)
{
    // This test runs only when BREVANTO_SHOTS names a folder for the image.
    const QString folder = qEnvironmentVariable("BREVANTO_SHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "BREVANTO_SHOTS not set";
    CFakeBroker broker("COM7");
    CDebugOutDlg view(QStringLiteral("Survey on COM7"));
    view.ConnectVantrel(&broker);
    view.resize(900, 320);
    view.show();
    // Nine telegrams, 137 ms apart from 10:00:00.000, cover every direction and several statuses.
    // With the start row they make ten rows.
    const double t0 = 86400000.0 * 9000 + 3600000.0 * 10;
    const struct
    {
        int mode;
        const char* data;
        CTelegram::EErrorCode error;
    } traffic[] = {{3, "$PING,1", 0},  {2, "$PONG,1,OK", 0},   {3, "$PING,2", 0},
                   {2, "", 0x200},     {5, "$CONFIG,9600", 0}, {2, "$STATUS,UP", 0x4000},
                   {3, "$RESET", 0x1}, {2, "$PONG,3,OK", 0},   {2, "$NOISE", 0x10000}};
    int i = 0;
    for (const auto& t : traffic)
    {
        CTelegram tg = Tg(t.mode, t.data, t.error);
        tg.m_oTimeTag.SetApplicationTimeStamp(t0 + 137.0 * i++, 10.0);
        broker.Log(tg);
    }
    ASSERT_TRUE(PumpUntil([&] { return view.Model()->rowCount() == 10; }));
    QApplication::processEvents();
    EXPECT_TRUE(view.grab().save(folder + "/comms-view.png"));
}

} // namespace
