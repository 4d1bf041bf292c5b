/*
 * Exercises the timing page as a widget: its table of exchanges, its duration chart, the text
 * formats of times, the X window that follows new records, and the delivery of records from
 * another thread. Each test builds a page and feeds it CTimingRecord values through AddRecord or
 * AddRecordAt. It then reads back table cells, series points and axis ranges through the page's
 * accessors. When records arrive by queued call, posted events are flushed with ProcessEvents
 * before anything is read. The last test covers windows made by CreateTimingWindow, which are
 * deleted once they are closed.
 */
#include "CTimingGeneralPage.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QPointer>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

// Runs the pending work in a fixed order: posted events first, then deferred deletes, then the
// rest of the queue. Queued AddRecord calls and a closed window's deletion both take effect before
// a test reads state.
void ProcessEvents()
{
    QApplication::sendPostedEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// Note the argument order: the reply comes before the command, though the fields are m_sReceived
// and m_sSent. Times are in milliseconds, and the time-out and error fields keep whatever the
// default constructor gives them.
CTimingRecord Record(double sent, double received, const char* reply, const char* command)
{
    CTimingRecord r;
    r.m_dSent = sent;
    r.m_dReceived = received;
    r.m_sReceived = reply;
    r.m_sSent = command;
    return r;
}

TEST(TimingPage, Layout)
{
    CTimingGeneralPage page;
    const QStringList titles = {"Transmitted", "TX Time", "Recieved", "RX Time", "Duration"};
    ASSERT_EQ(page.GetList()->columnCount(), 5);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(page.GetList()->horizontalHeaderItem(c)->text(), titles[c]);
    const int client = page.GetList()->viewport()->width();
    // Worked example with a 600-pixel client: column 0 is 150 and column 1 is 100, and Duration
    // must be 600 − 2·150 − 2·100 = 100. Duration takes what is left after two quarter and two
    // sixth widths, so integer rounding never leaves the row short of the client width.
    EXPECT_EQ(page.GetList()->columnWidth(0), client / 4);
    EXPECT_EQ(page.GetList()->columnWidth(1), client / 6);
    EXPECT_EQ(page.GetList()->columnWidth(4), client - 2 * (client / 4) - 2 * (client / 6));
    EXPECT_EQ(page.GetChartView()->chart()->title(), "Command Execution Time");
    EXPECT_EQ(page.GetSeries()->name(), "Channel 1");
    EXPECT_EQ(page.GetSeries()->color(), QColor(0x00, 0xFF, 0x00));
    EXPECT_EQ(page.GetXAxis()->format(), "hh:mm:ss");
    // The visible time window already spans exactly kSpanMs before any record arrives.
    EXPECT_EQ(page.GetXAxis()->min().msecsTo(page.GetXAxis()->max()), CTimingGeneralPage::kSpanMs);
    EXPECT_EQ(page.GetYAxis()->min(), 0.0);
    // An empty plot's three labels are whole and distinct: 0, 1, 2.
    EXPECT_EQ(page.GetYAxis()->max(), 2.0);
    EXPECT_EQ(page.GetYAxis()->tickCount(), 3);
    // Per these pairs, the top is never below 2 and always lies above the largest plotted value.
    for (const auto& [largest, top] : {std::pair{0.0, 2.0}, {0.4, 2.0}, {5.0, 6.0}, {1234.0, 1358.0}})
        EXPECT_EQ(CTimingGeneralPage::YAxisTop(largest), top) << largest;

    // The list takes 60 % of a height change, the plot moves by it and takes the rest.
    page.show();
    // Every column, Duration included, is in view when the window opens.
    QApplication::processEvents();
    // The right edge of the last column must lie within the viewport, so no horizontal scrolling
    // is needed to see Duration.
    EXPECT_LE(page.GetList()->columnViewportPosition(4) + page.GetList()->columnWidth(4),
              page.GetList()->viewport()->width());
    const QRect list = page.GetList()->geometry();
    const QRect plot = page.GetChartView()->geometry();
    // Worked example: each side grows by 100. The list gains 100 in width and 60 in height. The
    // chart's top moves down 60 and its bottom moves down 100, so the chart gains 40 in height and
    // the full 100 in width.
    page.resize(page.width() + 100, page.height() + 100);
    EXPECT_EQ(page.GetList()->geometry(), list.adjusted(0, 0, 100, 60));
    EXPECT_EQ(page.GetChartView()->geometry(), plot.adjusted(0, 60, 100, 100));
    EXPECT_TRUE(page.isSizeGripEnabled());
}

TEST(TimingPage, DurationTexts)
{
    struct Case
    {
        double ms;
        const char* text;
    };
    const Case cases[] = {
        {1234.0, "00:00:01.234"},     {0.0, "00:00:00.000"},          {0.9, "00:00:00.000"},
        {-1.0, "-00:00:00.001"},      {-1234.5, "-00:00:01.234"},     {3723004.0, "01:02:03.004"},
        {90000000.0, "25:00:00.000"}, {-86400000.0, "-24:00:00.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTimingGeneralPage::FormatDuration(c.ms).toStdString(), c.text) << c.ms;
    EXPECT_EQ(CTimingGeneralPage::FormatClock(1234.0).toStdString(), "00:00:01.234");
    EXPECT_EQ(CTimingGeneralPage::FormatClock(86400000.0 + 3723004.9).toStdString(), "01:02:03.004");
}

TEST(TimingPage, RecordsFromTheScriptThread)
{
    CTimingGeneralPage page;
    page.show();
    const std::vector<CTimingRecord> records = {
        Record(1000.0, 2234.0, "PONG\r\n", "PING\r\n"),
        Record(0.0, 0.0, "", "CTS"),
        Record(5000.0, 4000.0, "late", "back-dated"),
    };
    // Handed over as values through queued calls, as the runner's thread does.
    std::thread worker(
        [&]
        {
            // Each lambda captures its record by value, because the worker's vector is only
            // borrowed. The call runs on the page's thread, and only once ProcessEvents drains the
            // queue.
            for (const CTimingRecord& r : records)
                QMetaObject::invokeMethod(
                    &page, [&page, r] { page.AddRecord(r); }, Qt::QueuedConnection);
        });
    // Joining first guarantees that all three calls are queued before the queue is processed, so
    // the row order is fixed.
    worker.join();
    ProcessEvents();

    ASSERT_EQ(page.GetList()->rowCount(), 3);
    // The third record was received before it was sent, so its duration is 4000 − 5000 = −1000.
    // That value is shown with a sign and plotted below zero, while the Y axis still starts at 0.
    const char* expected[3][5] = {
        {"PING\r\n", "00:00:01.000", "PONG\r\n", "00:00:02.234", "00:00:01.234"},
        {"CTS", "00:00:00.000", "", "00:00:00.000", "00:00:00.000"},
        {"back-dated", "00:00:05.000", "late", "00:00:04.000", "-00:00:01.000"},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(page.GetList()->item(r, c)->text().toStdString(), expected[r][c]) << r << "," << c;

    const QList<QPointF> points = page.GetSeries()->points();
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points[0].y(), 1234.0);
    EXPECT_EQ(points[1].y(), 0.0);
    EXPECT_EQ(points[2].y(), -1000.0);
    EXPECT_EQ(page.GetYAxis()->min(), 0.0);
    EXPECT_GE(page.GetYAxis()->max(), 1234.0);
}

TEST(TimingPage, TimeAxisAndCursor)
{
    CTimingGeneralPage page;
    page.resize(800, 500);
    page.show();
    // A whole number of days, so the clock at t0 reads midnight UTC and PlotX(t0) gives the
    // chart's X for the first point.
    const double t0 = 86400000.0 * 9000; // some day in 2024, PC milliseconds
    page.AddRecordAt(Record(0, 100, "", ""), t0);
    const qreal x0 = CTimingGeneralPage::PlotX(t0);
    EXPECT_EQ(page.GetXAxis()->min().toMSecsSinceEpoch(), static_cast<qint64>(x0));
    // One minute later the window still starts at the first record, because both records fit
    // inside kSpanMs.
    page.AddRecordAt(Record(0, 5000, "", ""), t0 + 60000);
    EXPECT_EQ(page.GetXAxis()->min().toMSecsSinceEpoch(), static_cast<qint64>(x0)) << "first four minutes";
    // Five minutes after t0 the span is exceeded, so the window's right edge follows the newest
    // record and its left edge slides along to keep kSpanMs.
    page.AddRecordAt(Record(0, 300, "", ""), t0 + 300000);
    EXPECT_EQ(page.GetXAxis()->max().toMSecsSinceEpoch(), static_cast<qint64>(x0) + 300000)
        << "then the last four";
    EXPECT_EQ(page.GetXAxis()->min().msecsTo(page.GetXAxis()->max()), CTimingGeneralPage::kSpanMs);
    EXPECT_GE(page.GetYAxis()->max(), 5000.0);
    // The X labels read the UTC time of day, like the list.
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x0)).toString("hh:mm:ss"),
              CTimingGeneralPage::FormatClock(t0).left(8));

    // The cursor sits 50 s after the first point and 10 s before the second point, and it must
    // report the second record's 5000 ms.
    ASSERT_TRUE(page.GetChartView()->SetCursorAt(x0 + 50000));
    EXPECT_TRUE(page.GetChartView()->GetCursorText().endsWith("5000 ms"))
        << page.GetChartView()->GetCursorText().toStdString();
}

// A failed exchange is never listed or plotted as a reply: its reply column says what happened, in
// red, and its point is a mark of its own that the legend names, apart from the reply curve.
TEST(TimingPage, TimeOutsAndErrorsAreMarkedApartFromReplies)
{
    CTimingGeneralPage page;
    page.show();

    const double t0 = 86400000.0 * 9000;
    // A plain reply whose duration is 120 ms.
    page.AddRecordAt(Record(t0, t0 + 120, "PONG", "PING\r\n"), t0 + 120);
    // The 500 ms between sending and receiving equals m_nTimeoutMs. That wait is both its listed
    // duration and the Y value of its mark.
    CTimingRecord timeout = Record(t0 + 1000, t0 + 1500, "", "PING\r\n");
    timeout.m_bTimedOut = true;
    timeout.m_nTimeoutMs = 500;
    page.AddRecordAt(timeout, t0 + 1500);
    CTimingRecord error = Record(t0 + 2000, t0 + 2001, "", "PING\r\n");
    // The code is shown as eight hex digits in the reply text: 0x20000 becomes 0x00020000.
    error.m_nError = 0x20000;
    error.m_sErrorText = "the line was lost: Input/output error";
    page.AddRecordAt(error, t0 + 2001);

    struct Row
    {
        const char* reply;
        bool red;
    };
    const Row rows[] = {{"PONG", false},
                        {"Time-out after 500 ms", true},
                        {"Error (0x00020000): the line was lost: Input/output error", true}};
    ASSERT_EQ(page.GetList()->rowCount(), 3);
    for (int row = 0; row < 3; ++row)
    {
        SCOPED_TRACE(row);
        QTableWidgetItem* reply = page.GetList()->item(row, 2);
        EXPECT_EQ(reply->text(), rows[row].reply);
        EXPECT_EQ(reply->foreground().color() == QColor(0xFF, 0x00, 0x00), rows[row].red);
    }
    EXPECT_EQ(page.GetList()->item(1, 4)->text(), "00:00:00.500") << "the wait is still its duration";

    // Each outcome goes to its own series, so the reply curve's scale and cursor see only real
    // replies.
    ASSERT_EQ(page.GetSeries()->count(), 1) << "only the reply is on the reply curve";
    EXPECT_EQ(page.GetSeries()->at(0).y(), 120.0);
    ASSERT_EQ(page.GetTimeoutSeries()->count(), 1);
    EXPECT_EQ(page.GetTimeoutSeries()->at(0).y(), 500.0);
    ASSERT_EQ(page.GetErrorSeries()->count(), 1);
    EXPECT_NE(page.GetTimeoutSeries()->color(), page.GetSeries()->color());
    EXPECT_NE(page.GetErrorSeries()->color(), page.GetTimeoutSeries()->color());
    QStringList legend;
    for (QLegendMarker* marker : page.GetChartView()->chart()->legend()->markers())
        legend << marker->label();
    // The legend names the three series in this order.
    EXPECT_EQ(legend, (QStringList{"Channel 1", "Time-out", "Error"}));
    EXPECT_GE(page.GetYAxis()->max(), 500.0) << "a time-out's mark is in view";
}

TEST(TimingPage, WindowsBelongToTheirRunsAndCloseCleanly)
{
    // Two documents' windows, each remembered by its own handle as the runner does.
    QPointer<CTimingGeneralPage> a = CreateTimingWindow("A running on [COM1]");
    QPointer<CTimingGeneralPage> b = CreateTimingWindow("B running on [COM2]");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->windowTitle(), "A running on [COM1]");
    EXPECT_EQ(a->parent(), nullptr);
    a->show();
    b->show();
    // A record already queued for A when A has gone is dropped with its event, not delivered to
    // the dead window (the sanitizer build sees a late delivery or a leaked record).
    bool delivered = false;
    // With the window as the call's context object, Qt discards the queued call if that object is
    // destroyed first, so the lambda never touches a deleted page.
    QMetaObject::invokeMethod(
        a.data(),
        [p = a.data(), &delivered]
        {
            delivered = true;
            p->AddRecord(Record(1, 2, "x", "y"));
        },
        Qt::QueuedConnection);
    a->close();
    // Closing only schedules the deletion, and this line carries it out before the queued call
    // gets its turn.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(a.isNull()) << "closing deletes the window";
    ProcessEvents();
    EXPECT_FALSE(delivered);
    ASSERT_FALSE(b.isNull());
    b->AddRecord(Record(1, 2, "x", "y"));
    EXPECT_EQ(b->GetList()->rowCount(), 1);
    // b was never closed, so it is deleted here by hand.
    delete b.data();
}

} // namespace
