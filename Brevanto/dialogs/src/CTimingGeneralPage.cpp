/*
 * Builds the timing window: a five-column list of command exchanges above a chart whose X axis is
 * time of day and whose Y axis is the exchange's duration in milliseconds. AddRecordAt is the one
 * path in. It appends a list row and puts one point on the reply line or on one of two failure
 * scatter series. It then slides the X axis to a four-minute window and raises the Y axis to fit
 * the largest duration seen. The static helpers turn PC milliseconds into the texts and plot
 * values both parts use, and CTimingChartView adds a dashed cursor that follows the mouse over the
 * reply line only.
 */
#include "CTimingGeneralPage.h"

#include "CResizeableDialog.h"

#include <Platform/Text.h>
#include <Sorbane/CSorbane.h>

#include <QDateTime>
#include <QGraphicsLineItem>
#include <QGraphicsSimpleTextItem>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPen>

#include <cmath>
#include <cstdlib>

namespace
{

// The window's opening size and the list's height (426 x 198 and 120 dialog units at the
// classic dialog font).
constexpr int kWidth = 639;
constexpr int kHeight = 322;
constexpr int kListHeight = 195;

constexpr double kOleEpochDays = 25569.0; // 1970-01-01 as an OLE date
constexpr double kMsPerDay = 86400000.0;

} // namespace

CTimingChartView::CTimingChartView(QChart* chart, QLineSeries* series, QWidget* parent)
    : QChartView(chart, parent), m_pSeries(series)
{
    setMouseTracking(true);
    setRenderHint(QPainter::Antialiasing);
}

bool CTimingChartView::SetCursorAt(qreal x)
{
    // Only the reply line is searched, so the cursor never lands on a time-out or error mark; the
    // strict less-than keeps the earlier of two equally near points.
    const QList<QPointF> points = m_pSeries->points();
    if (points.isEmpty())
        return false;
    QPointF nearest = points.first();
    for (const QPointF& p : points)
    {
        if (std::abs(p.x() - x) < std::abs(nearest.x() - x))
            nearest = p;
    }
    // The X value has already been through PlotX, so formatting it as local time gives the same
    // clock reading as the list's times.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(nearest.x()));
    m_sCursorText = QStringLiteral("%1  %2 ms")
                        .arg(when.toString(QStringLiteral("hh:mm:ss.zzz")))
                        .arg(QString::fromLatin1(Platform::StrFormat("%.0f", nearest.y())));

    // The line and label are made on the first call only, as items of the chart, and are just
    // moved afterwards.
    if (!m_pCursorLine)
    {
        m_pCursorLine = new QGraphicsLineItem(chart());
        m_pCursorLine->setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
        m_pCursorLabel = new QGraphicsSimpleTextItem(chart());
    }
    const QRectF area = chart()->plotArea();
    const QPointF at = chart()->mapToPosition(nearest, m_pSeries);
    m_pCursorLine->setLine(at.x(), area.top(), at.x(), area.bottom());
    m_pCursorLabel->setText(m_sCursorText);
    // The label sits 4 px right of the line but is pulled left so that its right edge stays inside
    // the plot area.
    m_pCursorLabel->setPos(std::min(at.x() + 4, area.right() - m_pCursorLabel->boundingRect().width()),
                           area.top());
    // A point outside the current X range maps outside the plot area, and then line and label are
    // both hidden, while the text is still kept for GetCursorText.
    m_pCursorLine->setVisible(area.contains(QPointF(at.x(), area.center().y())));
    m_pCursorLabel->setVisible(m_pCursorLine->isVisible());
    return true;
}

void CTimingChartView::mouseMoveEvent(QMouseEvent* event)
{
    // Moves outside the plot area leave the cursor where it was; the base handler still runs for
    // every move.
    if (chart()->plotArea().contains(event->position()))
        SetCursorAt(chart()->mapToValue(event->position(), m_pSeries).x());
    QChartView::mouseMoveEvent(event);
}

CTimingGeneralPage::CTimingGeneralPage(QWidget* parent) : QDialog(parent, kOwnedWindowFlags)
{
    resize(kWidth, kHeight);

    m_pList = new CEditableListCtrl(this);
    m_pList->setObjectName(QStringLiteral("List%1").arg(kListId));
    m_pList->setGeometry(0, 0, kWidth, kListHeight);
    m_pList->setColumnCount(5);
    m_pList->setHorizontalHeaderLabels({"Transmitted", "TX Time", "Recieved", "RX Time", "Duration"});
    m_pList->horizontalHeader()->setStretchLastSection(false);
    // The widths come from the viewport width at construction: for example, 601 px gives 150, 100,
    // 150, 100 and 101.
    const int client = m_pList->viewport()->width();
    // Duration takes what the others leave, so the whole row is in view when the window opens.
    const int widths[] = {client / 4, client / 6, client / 4, client / 6,
                          client - 2 * (client / 4) - 2 * (client / 6)};
    for (int c = 0; c < 5; ++c)
        m_pList->setColumnWidth(c, widths[c]);

    m_pSeries = new QLineSeries;
    m_pSeries->setName(QStringLiteral("Channel 1"));
    m_pSeries->setColor(QColor(0x00, 0xFF, 0x00));
    m_pChart = new QChart;
    m_pChart->setTitle(QStringLiteral("Command Execution Time"));
    m_pChart->addSeries(m_pSeries);
    // Failures are marks of their own, never points of the reply curve.
    auto failures = [this](const QString& name, QColor colour, QScatterSeries::MarkerShape shape)
    {
        auto* series = new QScatterSeries;
        series->setName(name);
        series->setColor(colour);
        series->setBorderColor(colour);
        series->setMarkerShape(shape);
        series->setMarkerSize(9.0);
        m_pChart->addSeries(series);
        return series;
    };
    m_pTimeouts =
        failures(QStringLiteral("Time-out"), QColor(0xFF, 0x00, 0x00), QScatterSeries::MarkerShapeRectangle);
    m_pErrors =
        failures(QStringLiteral("Error"), QColor(0xFF, 0x80, 0x00), QScatterSeries::MarkerShapeCircle);
    m_pAxisX = new QDateTimeAxis;
    m_pAxisX->setTitleText(QStringLiteral("X-Axis 1"));
    m_pAxisX->setFormat(QStringLiteral("hh:mm:ss"));
    m_pAxisY = new QValueAxis;
    m_pAxisY->setTitleText(QStringLiteral("Y-Axis 1"));
    // With no data yet the Y axis runs from 0 to 2 ms, the smallest top YAxisTop returns.
    m_pAxisY->setRange(0.0, YAxisTop(0.0));
    m_pAxisY->setLabelFormat(QStringLiteral("%.0f"));
    m_pAxisY->setTickCount(3);
    // The axis names are kept for reference only; the small plot needs its room for the curve.
    m_pAxisX->setTitleVisible(false);
    m_pAxisY->setTitleVisible(false);
    m_pChart->setMargins(QMargins(2, 2, 2, 2));
    m_pChart->legend()->setAlignment(Qt::AlignRight);
    m_pChart->addAxis(m_pAxisX, Qt::AlignBottom);
    m_pChart->addAxis(m_pAxisY, Qt::AlignLeft);
    // All three series share both axes, so failure marks and replies stand on the same time and
    // duration scales.
    for (QXYSeries* series : {static_cast<QXYSeries*>(m_pSeries), static_cast<QXYSeries*>(m_pTimeouts),
                              static_cast<QXYSeries*>(m_pErrors)})
    {
        series->attachAxis(m_pAxisX);
        series->attachAxis(m_pAxisY);
    }
    // Until the first record arrives, the X axis shows the four minutes that start when the window
    // is built.
    const qreal now = PlotX(CSorbane::GetPCMilliSecs());
    m_pAxisX->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now)),
                       QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(now) + kSpanMs));
    m_pChartView = new CTimingChartView(m_pChart, m_pSeries, this);
    m_pChartView->setObjectName(QStringLiteral("Plot%1").arg(kPlotId));
    m_pChartView->setGeometry(0, kListHeight, kWidth, kHeight - kListHeight);

    m_oResizer.Create(this, true, CResizer::kDefaultScale);
    m_oResizer.Add(m_pList, 0, 0, 100, 60);
    m_oResizer.Add(m_pChartView, 0, 60, 100, 40);
    m_oResizer.SetGripEnabled(true);
}

QString CTimingGeneralPage::FormatClock(double pcMilliseconds)
{
    Platform::SYSTEMTIME t;
    // When the conversion fails, the value-initialised time makes the text 00:00:00.000.
    if (!CSorbane::ConvertPCMilliSecsToSYSTEMTIME(pcMilliseconds, t))
        t = Platform::SYSTEMTIME{};
    return QString::fromLatin1(
        Platform::StrFormat("%02d:%02d:%02d.%03d", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds));
}

QString CTimingGeneralPage::FormatDuration(double milliseconds)
{
    if (!std::isfinite(milliseconds))
        return QStringLiteral("--:--:--.---");
    const bool negative = milliseconds < 0;
    // Example: 3725004 ms gives 01:02:05.004, and 90000000 ms gives 25:00:00.000.
    const long long total = static_cast<long long>(std::fabs(milliseconds)); // truncated, as the clock texts
    // The minus sign appears only when something is left after truncation, so -0.4 ms reads
    // 00:00:00.000.
    return QString::fromLatin1(Platform::StrFormat("%s%02lld:%02lld:%02lld.%03lld",
                                                   negative && total ? "-" : "", total / 3600000,
                                                   total / 60000 % 60, total / 1000 % 60, total % 1000));
}

double CTimingGeneralPage::YAxisTop(double largest)
{
    // An even whole number of milliseconds, so the three labels of the axis are whole and distinct.
    const double top = largest > 0.0 && std::isfinite(largest) ? std::ceil(largest * 1.1 / 2.0) * 2.0 : 2.0;
    // Example: 410 ms gives 410 * 1.1 / 2 = 225.5, ceil 226, times 2 = 452. Zero, negative or
    // non-finite input gives 2.
    return std::max(top, 2.0);
}

qreal CTimingGeneralPage::PlotX(double pcMilliseconds)
{
    double date = 0.0;
    // A failed conversion puts the point at X = 0.
    if (!CSorbane::ConvertPCMilliSecsToUTCDate(pcMilliseconds, date))
        return 0.0;
    // Days past kOleEpochDays times milliseconds per day: half a day past it gives 43200000 ms;
    // llround takes the nearest whole millisecond.
    const qint64 utcMs = std::llround((date - kOleEpochDays) * kMsPerDay);
    // The axis labels in local time; give it the UTC clock reading as a local time so that
    // the plot reads like the list.
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC);
    // Rebuilt from date and time with no zone, the same clock reading is taken as local time, so
    // the result differs from utcMs by the local offset.
    const QDateTime shown(utc.date(), utc.time());
    return static_cast<qreal>(shown.toMSecsSinceEpoch());
}

void CTimingGeneralPage::AddRecord(const CTimingRecord& record)
{
    // The point's time is the moment the record reaches this call, not its send or receive time.
    AddRecordAt(record, CSorbane::GetPCMilliSecs());
}

void CTimingGeneralPage::AddRecordAt(const CTimingRecord& record, double nowPcMilliseconds)
{
    // Time-outs and errors get a duration too, and it is the height at which they are plotted.
    const double duration = record.m_dReceived - record.m_dSent;
    const int row = m_pList->rowCount();
    m_pList->insertRow(row);
    const QString texts[] = {QString::fromLatin1(record.m_sSent), FormatClock(record.m_dSent),
                             QString::fromLatin1(TimingReplyText(record)), FormatClock(record.m_dReceived),
                             FormatDuration(duration)};
    for (int c = 0; c < 5; ++c)
        m_pList->setItem(row, c, new QTableWidgetItem(texts[c]));
    // Only the reply cell is coloured and given the tooltip.
    if (record.IsFailure())
    {
        m_pList->item(row, 2)->setForeground(QColor(0xFF, 0x00, 0x00));
        m_pList->item(row, 2)->setToolTip(texts[2]); // a port's reason is often wider than the column
    }
    // The first row needs no scroll.
    if (row > 0)
        m_pList->scrollToItem(m_pList->item(row, 0));

    const qreal x = PlotX(nowPcMilliseconds);
    QXYSeries* series = m_pSeries;
    // An error wins over a time-out when a record has both.
    if (record.m_nError)
        series = m_pErrors;
    else if (record.m_bTimedOut)
        series = m_pTimeouts;
    series->append(x, duration);
    // m_dFirstX is set by the first point only, whatever series that point goes to.
    if (!m_bHasPoint)
        m_dFirstX = x;
    m_bHasPoint = true;
    // The first four minutes from the first point, then the last four minutes.
    const qreal start = x - m_dFirstX < kSpanMs ? m_dFirstX : x - kSpanMs;
    m_pAxisX->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(start)),
                       QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(start) + kSpanMs));
    // Failures count towards the largest duration as well. Since m_dLargest starts at 0, negative
    // durations never change it.
    if (duration > m_dLargest)
        m_dLargest = duration;
    m_pAxisY->setRange(0.0, YAxisTop(m_dLargest));
}

CTimingGeneralPage* CreateTimingWindow(const QString& title, QWidget* owner)
{
    // A window of its own, but owned: the desktop keeps it above its owner, also a maximised one.
    auto* page = new CTimingGeneralPage(owner);
    // The page frees itself when closed, so the returned pointer is not to be used after that.
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->setWindowTitle(title);
    return page;
}
