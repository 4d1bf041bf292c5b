// The timing window of a script run: one row per command exchange (text and time sent, text and
// time received, duration) and a plot of the durations against the time of day.
//
// A modeless top-level window on the GUI thread. Records arrive as values through a queued call
// from the script runner; nothing is lost or leaked when the window closes first, because the
// runner forgets a window as soon as it is destroyed and queued records die with their event.
#pragma once

#include "CEditableListCtrl.h"
#include "TimingRecord.h"

#include <VantrelUi/CResizer.h>

#include <QDialog>
#include <QString>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

class QGraphicsLineItem;
class QGraphicsSimpleTextItem;

// The plot with its data cursor: a vertical line at the point nearest the mouse, with the point's
// time and duration.
class CTimingChartView : public QChartView
{
    Q_OBJECT

public:
    CTimingChartView(QChart* chart, QLineSeries* series, QWidget* parent = nullptr);
    // Puts the cursor on the point nearest the plot value x (ms since the epoch); false when the
    // plot has no points.
    bool SetCursorAt(qreal x);
    QString GetCursorText() const { return m_sCursorText; }

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QLineSeries* m_pSeries;
    QGraphicsLineItem* m_pCursorLine = nullptr;
    QGraphicsSimpleTextItem* m_pCursorLabel = nullptr;
    QString m_sCursorText;
};

class CTimingGeneralPage : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kListId = 1011;
    static constexpr int kPlotId = 1030;
    // The time span the plot shows.
    static constexpr qint64 kSpanMs = 4 * 60 * 1000;

    explicit CTimingGeneralPage(QWidget* parent = nullptr);

    // "HH:MM:SS.mmm" of PC milliseconds (UTC, truncated).
    static QString FormatClock(double pcMilliseconds);
    // A signed duration "[-]HH:MM:SS.mmm"; the hours do not wrap at a day.
    static QString FormatDuration(double milliseconds);
    // The plot's X value for PC milliseconds: the UTC time of day shown as it stands.
    static qreal PlotX(double pcMilliseconds);
    // The top of the duration axis for the largest duration so far (milliseconds).
    static double YAxisTop(double largest);

    CEditableListCtrl* GetList() const { return m_pList; }
    CTimingChartView* GetChartView() const { return m_pChartView; }
    QLineSeries* GetSeries() const { return m_pSeries; }
    // Exchanges that measured no reply, plotted apart from the replies: time-outs (at the wait's
    // length) and refused sends (at the moment they failed), each named in the legend.
    QScatterSeries* GetTimeoutSeries() const { return m_pTimeouts; }
    QScatterSeries* GetErrorSeries() const { return m_pErrors; }
    QDateTimeAxis* GetXAxis() const { return m_pAxisX; }
    QValueAxis* GetYAxis() const { return m_pAxisY; }
    CResizer& GetResizer() { return m_oResizer; }

public slots:
    // "Update Timing Page": one row and one point at the current PC time. A failed exchange's row
    // says so in the reply column, in red, and its point goes to the time-out or error series.
    void AddRecord(const CTimingRecord& record);

public:
    // The same with the point's time given (PC milliseconds).
    void AddRecordAt(const CTimingRecord& record, double nowPcMilliseconds);

private:
    CEditableListCtrl* m_pList;
    QChart* m_pChart;
    QLineSeries* m_pSeries;
    QScatterSeries* m_pTimeouts;
    QScatterSeries* m_pErrors;
    QDateTimeAxis* m_pAxisX;
    QValueAxis* m_pAxisY;
    CTimingChartView* m_pChartView;
    CResizer m_oResizer;
    qreal m_dFirstX = 0.0;
    bool m_bHasPoint = false;
    double m_dLargest = 0.0;
};

// The runner's timing-window factory: a new page, modeless, deleted when closed, titled `title`;
// a top-level window owned by `owner` (the main frame) when one is given, so it stays above it.
CTimingGeneralPage* CreateTimingWindow(const QString& title, QWidget* owner = nullptr);
