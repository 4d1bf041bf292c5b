// The line view widget on the offscreen platform: pictures, input, clipboard, search dialog and
// intake from other threads.
#include "CSearchDlg.h"
#include "QuickViewModel.h"

#include <Mendrel/CQuickView.h>
#include <TestSupport/Wait.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

using namespace Mendrel;

class CQuickViewTestAccess
{
public:
    // Returns the view's model by reference, so the tests read and drive the same state the view
    // paints from.
    static CQuickViewModel& Model(CQuickView& view) { return *view.m_model; }
    // The view's back buffer, which every pixel probe reads; it holds the picture left by the
    // latest incremental paint.
    static const QImage& Back(CQuickView& view) { return view.m_back; }
    static const QFont& ListFont(CQuickView& view) { return view.m_listFont; }
    static bool DrawsGlyphRuns(CQuickView& view) { return view.m_bGlyphRuns; }
    // The picture a full redraw of the present state gives, drawn aside.
    static QImage FullRedraw(CQuickView& view)
    {
        // A fresh RGB32 image the size of the back buffer, so a full redraw can be compared pixel
        // by pixel with it without touching the view's own picture.
        QImage image(view.m_back.size(), QImage::Format_RGB32);
        view.DrawFull(image);
        return image;
    }
    // Calls the scroll timer handler directly, so one call is one auto-repeat step and a test
    // needs no real timer waits.
    static void Tick(CQuickView& view) { view.OnScrollTimer(); }
    // Builds a new menu on each call; ContextMenuTextsAndClearAll keeps it in a unique_ptr, which
    // deletes it.
    static QMenu* Menu(CQuickView& view) { return view.BuildContextMenu(); }
    // The view's search dialog pointer, which SearchDialogFindsReportsAndCopesWithABadExpression
    // expects to be non-null once OnEditfind has run.
    static CSearchDlg* Dialog(CQuickView& view) { return view.m_searchDlg; }
};

namespace
{

using Access = CQuickViewTestAccess;

// Text colour for most lines; backgrounds come from BackFor so rows differ.
constexpr COLORREF kWhite = RGB(255, 255, 255);

// Gives each line index its own background so a probe tells rows apart. For example, i = 2 gives
// RGB(114, 152, 116). Blue never drops below 90, so no line background equals the black of an
// empty list area.
COLORREF BackFor(int i)
{
    return RGB(static_cast<uint8_t>(40 + (i * 37) % 200), static_cast<uint8_t>(10 + (i * 71) % 200),
               static_cast<uint8_t>(90 + (i * 13) % 150));
}

QRgb Rgb(COLORREF c)
{
    // qRgb sets alpha to 255, which matches Pixel, as that forces the alpha byte on every probe.
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

// Fails a test on any warning Qt prints (for example about widgets used from another thread).
class CQtWarningTrap
{
public:
    // Keeps the previous handler so the destructor can put it back; while the trap lives, Handler
    // takes every message.
    CQtWarningTrap() { m_previous = qInstallMessageHandler(&CQtWarningTrap::Handler); }
    ~CQtWarningTrap() { qInstallMessageHandler(m_previous); }
    // Hands over the collected messages and empties the store, so a later Take sees only new ones.
    static std::vector<std::string> Take()
    {
        std::lock_guard lock(s_lock);
        return std::exchange(s_messages, {});
    }

private:
    // Runs on whatever thread logs, so the shared store is locked. Debug and info output is
    // dropped; warnings and worse are kept, and the previous handler never sees them.
    static void Handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtDebugMsg || type == QtInfoMsg)
            return;
        std::lock_guard lock(s_lock);
        s_messages.push_back(text.toStdString());
    }
    // Static so the handler, a plain function pointer, can reach the store without a trap
    // instance.
    static inline std::mutex s_lock;
    static inline std::vector<std::string> s_messages;
    QtMessageHandler m_previous;
};

// Fixture: a top-level window holding one view sized to kRows rows, shown and painted once before
// each test.
class QuickViewTest : public ::testing::Test
{
protected:
    // Rows requested for the list area; the model may fit a few more because of the extra pixels
    // Resize adds.
    static constexpr int kRows = 10;
    static constexpr int kWidth = 400;

    void SetUp() override
    {
        m_window = std::make_unique<QWidget>();
        m_view = new CQuickView(m_window.get());
        // Collects operator messages, such as the search dialog's reports, into m_messages for
        // checks.
        m_view->SetOperatorMessageHook([this](const QString& text)
                                       { m_messages.push_back(text.toStdString()); });
        m_lh = Model().LineHeight();
        // Probes read RowTop(k) + 1 and + 2, so a row must be taller than two pixels for those
        // reads to stay inside it.
        ASSERT_GT(m_lh, 2);
        // The geometry is set before show so the first exposure already has the final size.
        Resize(kRows);
        m_window->show();
        // Paints before exposure would not reach the screen; later screen grabs depend on this
        // wait.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        Paint();
    }

    void Resize(int rows, int width = kWidth)
    {
        // The 30 extra pixels hold the bars around the list. Window and view get the same size so
        // the view covers the whole window from its origin.
        m_window->resize(width, 30 + rows * m_lh);
        m_view->setGeometry(0, 0, width, 30 + rows * m_lh);
    }

    CQuickViewModel& Model() { return Access::Model(*m_view); }
    const QImage& Back() { return Access::Back(*m_view); }
    void Paint()
    {
        // Delivers queued work first, including lines handed over from other threads, and then
        // repaints at once so Back() shows the result.
        QApplication::processEvents();
        m_view->repaint();
    }
    // Bottom edge of the list; rows are counted upward from it.
    int ListBottom() { return Model().ListRect().bottom; }
    // Top pixel row of the k-th row counted from the bottom (0 = newest).
    int RowTop(int k) { return ListBottom() - (k + 1) * m_lh; }
    // Forces the alpha byte, so a pixel read from an RGB32 buffer compares equal to a qRgb value.
    QRgb Pixel(int x, int y) { return Back().pixel(x, y) | 0xFF000000; }
    // Line i reads " L<i>" on BackFor(i); first lets a later call continue the numbering, so line
    // numbers match colours across calls.
    void AddLines(int count, int first = 0)
    {
        for (int i = first; i < first + count; ++i)
            m_view->AddString((" L" + std::to_string(i)).c_str(), kWhite,
                              BackFor(i)); // a leading blank leaves glyph-free pixels
    }
    // Paints the usual way, then compares the back buffer with a full redraw of the same state.
    // Only the first differing pixel is reported, tagged with step, so one bad stage gives one
    // failure line.
    void ExpectIncrementalEqualsFull(const std::string& step)
    {
        Paint();
        const QImage full = Access::FullRedraw(*m_view);
        const QImage& back = Back();
        ASSERT_EQ(back.size(), full.size()) << step;
        for (int y = 0; y < back.height(); ++y)
            for (int x = 0; x < back.width(); ++x)
                if (back.pixel(x, y) != full.pixel(x, y))
                {
                    ADD_FAILURE() << step << ": first difference at " << x << "," << y;
                    return;
                }
    }

    std::unique_ptr<QWidget> m_window;
    CQuickView* m_view = nullptr;
    int m_lh = 0;
    std::vector<std::string> m_messages;
};

} // namespace

TEST_F(QuickViewTest, ShortHistoryStacksAtTheBottomNewestLowest)
{
    // Three lines fewer than a page: they fill the bottom three rows, newest lowest.
    AddLines(3);
    Paint();
    EXPECT_EQ(Pixel(1, RowTop(0) + 1), Rgb(BackFor(2)));
    EXPECT_EQ(Pixel(1, RowTop(1) + 1), Rgb(BackFor(1)));
    EXPECT_EQ(Pixel(1, RowTop(2) + 1), Rgb(BackFor(0)));
    // The row above the oldest line is still the black of the empty list.
    EXPECT_EQ(Pixel(1, RowTop(3) + 1), qRgb(0, 0, 0));
    // No thumb is drawn while the whole history fits.
    EXPECT_TRUE(Model().VThumbRect().IsEmpty());
    // The text box starts at the text origin and covers one text height, not the whole row.
    EXPECT_EQ(Pixel(0, RowTop(0) + 1), Rgb(BackFor(2)));
    // Far right on the newest row is black, because the box ends with the text " L2".
    EXPECT_EQ(Pixel(kWidth - 20, RowTop(0) + 1), qRgb(0, 0, 0));

    AddLines(25, 3);
    Paint();
    for (int k = 0; k < kRows; ++k)
        EXPECT_EQ(Pixel(1, RowTop(k) + 1), Rgb(BackFor(27 - k))) << k;
    // With more lines than rows, the vertical thumb appears.
    EXPECT_FALSE(Model().VThumbRect().IsEmpty());
}

TEST_F(QuickViewTest, IncrementalPaintsEqualAFullRedraw)
{
    // Lines that fit in the list; the steps below test the page edges by this count.
    const int fit = Model().LinesThatFit();
    m_view->SetTab(60, "one");
    m_view->SetTab(140, "two");
    int next = 0;
    // Each line has three fields split by tabs; next keeps numbering and colours running across
    // calls.
    auto add = [&](int n)
    {
        for (int i = 0; i < n; ++i, ++next)
            m_view->AddString(("F" + std::to_string(next) + "\tcol\tx").c_str(), kWhite, BackFor(next));
    };
    ExpectIncrementalEqualsFull("empty");
    add(1);
    ExpectIncrementalEqualsFull("one line");
    add(fit - 1);
    ExpectIncrementalEqualsFull("fit - 1");
    add(fit);
    ExpectIncrementalEqualsFull("fit");
    add(fit + 5);
    ExpectIncrementalEqualsFull("fit + 5");
    // Appended pieces join one open line until "\r" ends it: "par", "tial" and " line\r" make one
    // line, and "next" opens the following one.
    for (const char* piece : {"par", "tial", " line\r", "next"})
    {
        m_view->AddStringAppend(piece, RGB(0, 255, 0), RGB(0, 0, 80));
        ExpectIncrementalEqualsFull(piece);
    }
    // An open line that grows after other lines came in; the typed line as it is edited.
    m_view->AddStringAppend("open", RGB(0, 255, 0), RGB(0, 0, 80));
    ExpectIncrementalEqualsFull("open line");
    add(2);
    m_view->AddStringAppend(" grows\tbehind", RGB(0, 255, 0), RGB(0, 0, 80));
    ExpectIncrementalEqualsFull("open line grows above new lines");
    // 8 is the ASCII backspace code, so the typed line grows, shrinks back to nothing and then
    // takes "c".
    for (int key : {int('a'), int('b'), 8, 8, int('c')})
    {
        Model().TypeKey(key);
        ExpectIncrementalEqualsFull("typed " + std::to_string(key));
    }
    m_view->AddStringAppend(" end\r", RGB(0, 255, 0), RGB(0, 0, 80));
    ExpectIncrementalEqualsFull("open line closed");
    // Paused: new lines must not move the shown page, yet the incremental paint must still match.
    m_view->SetContinuousScroll(false);
    add(3);
    ExpectIncrementalEqualsFull("paused");
    // One notch up (120) with no position change, which scrolls the paused view back.
    QWheelEvent up(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(m_view, &up);
    add(2);
    ExpectIncrementalEqualsFull("scrolled up");
    // Clicks a row to select it, so the later paint draws a selected row while lines arrive.
    QTest::mouseClick(m_view, Qt::LeftButton, {}, QPoint(30, RowTop(2) + 2));
    add(1);
    ExpectIncrementalEqualsFull("selected");
    m_view->SetContinuousScroll(true);
    add(2);
    ExpectIncrementalEqualsFull("resumed");
    // Scrolls a page to the right, so rows are drawn with a horizontal offset.
    Model().DoScrollAction(ePageRight);
    add(2);
    ExpectIncrementalEqualsFull("horizontal offset");
    add(1);
    ExpectIncrementalEqualsFull("horizontal offset, new line");
    // With the limit just above a page, added lines push the oldest out of the history.
    m_view->SetMaxHistory(fit + 3);
    m_view->SetContinuousScroll(true);
    add(4);
    ExpectIncrementalEqualsFull("limit drops lines");
    add(fit * 2);
    ExpectIncrementalEqualsFull("limit, many lines");
    // Paused at the oldest line of a full history (the terminal pauses when it sets its limit):
    // lines leaving the history push the page on, and the picture moves up with it.
    m_view->SetContinuousScroll(false);
    // Shows the oldest line at the top.
    m_view->SetVScrollPos(0);
    ExpectIncrementalEqualsFull("paused at the oldest line");
    add(2);
    ExpectIncrementalEqualsFull("paused page pushed on");
    QTest::mouseClick(m_view, Qt::LeftButton, {}, QPoint(30, RowTop(1) + 2));
    ExpectIncrementalEqualsFull("paused, a line selected");
    add(1);
    ExpectIncrementalEqualsFull("paused, the selected line moves up");
    add(fit + 1);
    ExpectIncrementalEqualsFull("paused page pushed on by more than a page");
    m_view->SetContinuousScroll(true);
    // A bigger view gets a new back buffer; its size must follow the widget.
    Resize(kRows + 3);
    add(2);
    ExpectIncrementalEqualsFull("resized");
    EXPECT_EQ(Back().size(), m_view->size());
    // Clear empties the history; painting must then start over from an empty list.
    m_view->Clear();
    add(2);
    ExpectIncrementalEqualsFull("cleared");
    add(1);
    ExpectIncrementalEqualsFull("after clear");
}

// The row of the newest line drawn the plain way, into a copy of the view's picture: the row
// cleared, then every field of the line written whole, then the grid and tab lines.
QImage DrawNewestRowWhole(CQuickView& view, const std::string& text, COLORREF textColour, COLORREF backColour)
{
    // Only the view's model, buffer and font are read; the view itself is left unchanged.
    CQuickViewModel& model = Access::Model(view);
    // Draws on a copy, so every pixel outside the newest row is the view's own and any difference
    // comes from that row.
    QImage image = Access::Back(view).copy();
    QPainter painter(&image);
    const SRect list = model.ListRect();
    const int lh = model.LineHeight();
    // The newest row is the lh pixels right above the list's bottom edge.
    const QRect row(list.left, list.bottom - lh, list.Width(), lh);
    const QRect listRect(list.left, list.top, list.Width(), list.Height());
    // The clip keeps text that the horizontal offset shifts left of the list from drawing over the
    // bars.
    painter.setClipRect(row.intersected(listRect));
    painter.fillRect(row, Rgb(model.Background()));
    const QFont& font = Access::ListFont(view);
    const QFontMetrics metrics(font);
    painter.setFont(font);
    // The text origin moves left by the horizontal offset; at an offset of 5000 most fields fall
    // outside the clip.
    const int x = row.left() - model.HOffset();
    // LayoutFields splits the text at tabs and gives each field its x from the text origin.
    for (const SField& field : model.LayoutFields(text))
    {
        // Bytes are read as Latin-1, so a byte such as 0xE9 maps to the one character with that
        // code.
        const QString s = QString::fromLatin1(field.text.data(), static_cast<qsizetype>(field.text.size()));
        // The text sits on the line's baseline, below room for accented capitals; its box reaches
        // from the row's top to the font's descent.
        const int baseline = lh - metrics.descent() - 1;
        // The box height baseline + descent is lh - 1. For example, lh 16 and descent 3 give
        // baseline 12 and a box 15 pixels tall, which leaves the row's last pixel row for the grid
        // line.
        painter.fillRect(
            QRect(x + field.x, row.top(), metrics.horizontalAdvance(s), baseline + metrics.descent()),
            QColor(Rgb(backColour)));
        painter.setPen(QColor(Rgb(textColour)));
        painter.drawText(x + field.x, row.top() + baseline, s);
    }
    // The grid and tab line colour; TabColumnsIconsSelectionAndGrid probes the same value.
    painter.setPen(QColor(220, 220, 220));
    // The grid line runs along the row's bottom pixel row, from the shifted text origin to the
    // right edge.
    painter.drawLine(x, row.bottom(), row.right(), row.bottom());
    // Tab lines sit at the adjusted stops, which move when the oldest line carries an icon.
    for (int i = 0; i < static_cast<int>(model.Tabs().size()); ++i)
    {
        const int tx = model.GetAdjustedTabPosition(i);
        painter.drawLine(tx, row.top(), tx, row.bottom());
    }
    return image;
}

TEST_F(QuickViewTest, LongLinesShowThePixelsOfTheWholeText)
{
    // A fixed seed makes the random texts the same on every run.
    std::mt19937 random(5);
    const std::string printable =
        " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklm"
        "nopqrstuvwxyz{|}~\xa0\xa9\xb0\xc0\xc9\xd6\xdf\xe9\xf1\xff";
    const auto randomText = [&](size_t length)
    {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text.push_back(printable[random() % printable.size()]);
        return text;
    };
    // 100 KiB of text, far wider than the view at any offset tried.
    const std::string longText = randomText(100 * 1024);
    std::string withControls = randomText(20000);
    withControls[30] = '\x01';
    withControls[200] = '\x7f';
    withControls[260] = '\xad'; // the soft hyphen takes no room within a text
    std::string fields;         // more than the 1023 characters that columns show, fields up to 300 long
    // Fields of 1 to 300 random characters, each ended by a tab, until the total reaches 3000.
    while (fields.size() < 3000)
        fields += randomText(1 + random() % 300) + "\t";
    const std::string sentence =
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47 Wavy AVA To.";
    // Case holds text by reference; longText, withControls, fields and sentence outlive the cases
    // vector.
    struct Case
    {
        const char* name;
        const char* font;
        bool tabs;
        const std::string& text;
        COLORREF back;
    };
    const std::vector<Case> cases = {
        {"long, fixed pitch", "Courier New", false, longText, RGB(10, 120, 40)},
        {"long, own colour", "Courier New", false, longText, RGB(0, 0, 0)},
        {"control bytes", "Courier New", false, withControls, RGB(10, 120, 40)},
        {"long, proportional", "Arial", false, longText, RGB(10, 120, 40)},
        {"columns, fixed pitch", "Courier New", true, fields, RGB(90, 20, 140)},
        {"columns, proportional", "Arial", true, fields, RGB(90, 20, 140)},
        {"a sentence, the terminal's default font", "Tahoma", false, sentence, RGB(10, 120, 40)},
    };
    // Each case gets its own window and view, so the font and tabs of one case do not carry into
    // the next; the window deletes the view at the end of the iteration.
    for (const Case& c : cases)
    {
        QWidget window;
        auto* view = new CQuickView(&window);
        view->SetFontName(c.font);
        if (c.tabs)
            for (int stop : {70, 160, 330, 390, 600})
                view->SetTab(stop, nullptr);
        const int lh = Access::Model(*view).LineHeight();
        window.resize(kWidth, 30 + 6 * lh);
        view->setGeometry(0, 0, kWidth, 30 + 6 * lh);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // A short line first, so the long text is the newest line that DrawNewestRowWhole redraws.
        view->AddString("short", kWhite, RGB(0, 0, 0));
        view->AddString(c.text, kWhite, c.back);
        if (std::string_view(c.font) == "Courier New")
        {
            // With a fixed-pitch font the view is expected to take its glyph-run drawing path, so
            // that path is compared with plain drawText here.
            EXPECT_TRUE(Access::DrawsGlyphRuns(*view)) << "a fixed-pitch font is drawn from its glyphs";
        }
        // The offsets include small shifts inside the first glyphs and ones far into the text.
        for (int offset : {0, 1, 7, 133, 411, 5000})
        {
            Access::Model(*view).SetHOffset(offset);
            // A new offset needs a full redraw; without the request, repaint could leave the old
            // picture.
            Access::Model(*view).RequestLevel(eFullRedrawDue);
            view->repaint();
            const QImage expected = DrawNewestRowWhole(*view, c.text, kWhite, c.back);
            const QImage& back = Access::Back(*view);
            // All differing pixels are counted, not just the first, so the failure shows how much
            // of the row is wrong.
            int differences = 0;
            for (int y = 0; y < back.height(); ++y)
                for (int x = 0; x < back.width(); ++x)
                    differences += back.pixel(x, y) != expected.pixel(x, y);
            EXPECT_EQ(differences, 0) << c.name << ", offset " << offset;
        }
    }
}

TEST_F(QuickViewTest, AGrowingLineRepaintsItsRowAndTheScreenShowsTheWholePicture)
{
    // More lines than rows, so the open line sits on the bottom row of a scrolled list.
    AddLines(kRows + 2);
    m_view->AddStringAppend("start", kWhite, RGB(0, 0, 90));
    Paint();
    // Grabs what the window shows on screen, not the back buffer, as an RGB32 image comparable
    // with FullRedraw.
    const auto screen = [&] {
        return m_window->screen()
            ->grabWindow(m_window->winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    for (const char* piece : {" more", " and more", "\tx"})
    {
        m_view->AddStringAppend(piece, kWhite, RGB(0, 0, 90));
        const SRect area = Model().PendingArea();
        // A growing open line marks only its own row as pending, not the whole list.
        EXPECT_EQ(area, Model().RowRect(Model().Count() - 1)) << piece; // its row only
        const QImage full = Access::FullRedraw(*m_view);
        // The row is painted at the next display frame.
        EXPECT_TRUE(TestSupport::WaitUntil(
            [&]
            {
                QApplication::processEvents();
                return screen() == full;
            }))
            << piece;
    }
    // A line from another thread arriving with the growth: the paint of the row shows it all.
    m_view->AddStringAppend(" last", kWhite, RGB(0, 0, 90));
    // The worker is joined, so its line is already queued before the wait; that wait then needs an
    // empty queue and a screen equal to a full redraw.
    std::thread([&] { m_view->AddString("from a worker", kWhite, RGB(0, 0, 0)); }).join();
    ASSERT_TRUE(TestSupport::WaitUntil(
        [&]
        {
            QApplication::processEvents();
            return Model().QueuedCount() == 0 && screen() == Access::FullRedraw(*m_view);
        }));
}

TEST_F(QuickViewTest, TabColumnsIconsSelectionAndGrid)
{
    m_view->SetTab(100, nullptr);
    m_view->SetTab(200, nullptr);
    const COLORREF back = RGB(10, 200, 30);
    // Four fields; " dd" lies past the last stop at 200.
    m_view->AddString(" aa\t bb\t cc\t dd", kWhite, back);
    m_view->AddString("\t X", kWhite, back);
    Paint();
    const int y = RowTop(1) + 1;
    // x = 1 on this row is not the background, while x = 2 is.
    EXPECT_NE(Pixel(1, y), Rgb(back));
    EXPECT_EQ(Pixel(2, y), Rgb(back));
    EXPECT_EQ(Pixel(102, y), Rgb(back));
    EXPECT_EQ(Pixel(202, y), Rgb(back));
    // No pixel from x = 260 to the list's right edge has the line's background, so nothing of the
    // fields past the last stop shows there.
    for (int x = 260; x < Model().ListRect().right; ++x)
        ASSERT_NE(Pixel(x, y), Rgb(back)) << "field beyond the last stop drawn at " << x;
    EXPECT_EQ(Pixel(101, RowTop(0) + 1), qRgb(0, 0, 0));
    EXPECT_EQ(Pixel(102, RowTop(0) + 1), Rgb(back)); // "\tX" puts X at the first stop
    // Grid line on the row's last pixel row; tab lines at the stops.
    EXPECT_EQ(Pixel(300, RowTop(0) + m_lh - 1), qRgb(220, 220, 220));
    // A tab line is drawn at the first stop.
    EXPECT_EQ(Pixel(100, RowTop(0) + 1), qRgb(220, 220, 220));
    m_view->EnableGridLines(false);
    Paint();
    // With grid lines off, the row's last pixel row shows the black list background.
    EXPECT_EQ(Pixel(300, RowTop(0) + m_lh - 1), qRgb(0, 0, 0));

    // A selected line shows both colours inverted.
    QTest::mouseClick(m_view, Qt::LeftButton, {}, QPoint(300, RowTop(1) + 2));
    Paint();
    // XOR with 0xFFFFFF gives the inverted background checked here.
    EXPECT_EQ(Pixel(2, y), Rgb(back ^ 0x00FFFFFF));
    // The unselected newest row keeps its own colours.
    EXPECT_EQ(Pixel(102, RowTop(0) + 1), Rgb(back));

    // An icon moves the text 18 px; the tab lines move only when the oldest line has one.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::blue);
    const QIcon icon(pixmap);
    // Clear makes the icon line the oldest, the case where the tab lines move too.
    m_view->Clear();
    m_view->AddString("\t I", kWhite, back, &icon);
    Paint();
    // The blue icon is drawn at the row's left.
    EXPECT_EQ(Pixel(5, RowTop(0) + 5), qRgb(0, 0, 255));
    EXPECT_EQ(Pixel(18 + 102, RowTop(0) + 1), Rgb(back));
    // The first stop at 100 plus the 18 pixel shift gives 118.
    EXPECT_EQ(m_view->GetAdjustedTabPosition(0), 118);
    EXPECT_EQ(Pixel(118, RowTop(0) + 1), qRgb(220, 220, 220));
}

TEST_F(QuickViewTest, ChromeColoursFollowStateAndFocus)
{
    const SRect box = Model().PlayPauseRect();
    // While running, the box shows red pause bars.
    EXPECT_EQ(Pixel(box.left + 5, 8), qRgb(220, 0, 0)); // pause bars while running
    m_view->SetContinuousScroll(false);
    Paint();
    // While paused, the box shows a green play triangle.
    EXPECT_EQ(Pixel(box.left + 6, 8), qRgb(0, 220, 0)); // play triangle while paused
    const SRect vbar = Model().VBarRect();
    // Both ends of the vertical bar are grey.
    EXPECT_EQ(Pixel(vbar.left + 1, vbar.top + 1), qRgb(164, 164, 164));
    EXPECT_EQ(Pixel(vbar.left + 1, vbar.bottom - 2), qRgb(164, 164, 164));

    // A hundred lines give the scroll bar a thumb whose colour depends on focus.
    AddLines(100);
    Paint();
    const SRect thumb = Model().VThumbRect();
    ASSERT_FALSE(thumb.IsEmpty());
    // Focus events are sent directly, so the check does not depend on the platform's focus
    // handling.
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(m_view, &out);
    Paint();
    // Without focus this chrome pixel is (200, 200, 200) and the thumb is grey; with focus they
    // become (200, 200, 220) and (164, 164, 192).
    EXPECT_EQ(Pixel(5, 8), qRgb(200, 200, 200));
    EXPECT_EQ(Pixel(thumb.left + 1, thumb.top + 1), qRgb(164, 164, 164));
    EXPECT_EQ(Pixel(vbar.left + 1, vbar.top + 15), qRgb(220, 220, 220));
    QFocusEvent in(QEvent::FocusIn);
    QCoreApplication::sendEvent(m_view, &in);
    Paint();
    EXPECT_EQ(Pixel(5, 8), qRgb(200, 200, 220));
    EXPECT_EQ(Pixel(thumb.left + 1, thumb.top + 1), qRgb(164, 164, 192));
}

TEST_F(QuickViewTest, ManyThreadsAddLinesWhileTheGuiPaints)
{
    // Catches any Qt warning, such as one about a widget touched from a worker thread, while the
    // workers run.
    CQtWarningTrap trap;
    constexpr int kThreads = 4;
    constexpr int kLines = 10000;
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kLines; ++i)
                    m_view->AddString((std::to_string(t) + ":" + std::to_string(i)).c_str(), kWhite,
                                      BackFor(t));
                ++finished;
            });
    // A partial line from the GUI thread at the same time, as the terminal does.
    const bool arrived = TestSupport::WaitUntil(
        [&]
        {
            m_view->AddStringAppend("x", kWhite, RGB(1, 2, 3));
            QApplication::processEvents();
            return finished == kThreads && Model().QueuedCount() == 0 && Model().PeekLevel() == eNothingDue;
        },
        60000);
    // The workers are joined before any assert, so no thread still uses the view when the test
    // ends.
    for (auto& w : workers)
        w.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(CQtWarningTrap::Take(), std::vector<std::string>{});
    // next[t] is the index expected from thread t, so the lines of each thread must appear in
    // order.
    std::vector<int> next(kThreads, 0);
    int partial = 0;
    for (int64_t i = 0; i < Model().Count(); ++i)
    {
        const std::string text = Model().History().GetAt(i)->Text();
        // Lines starting with 'x' come from the GUI thread's appends.
        if (text[0] == 'x')
        {
            ++partial;
            continue;
        }
        // The first character is the thread digit; substr(2) skips "t:".
        const int t = text[0] - '0';
        ASSERT_EQ(text.substr(2), std::to_string(next[t])) << "thread " << t;
        ++next[t];
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
    // Every "x" lands in one open line, since nothing ended it.
    EXPECT_EQ(partial, 1);
    // The newest line is on screen.
    m_view->AddString(" last", kWhite, RGB(250, 5, 5));
    EXPECT_TRUE(TestSupport::WaitUntil(
        [&]
        {
            QApplication::processEvents();
            return Model().QueuedCount() == 0 && Pixel(1, RowTop(0) + 1) == qRgb(250, 5, 5);
        }));
}

TEST_F(QuickViewTest, ALineQueuedBeforeAFullRedrawIsShownByIt)
{
    AddLines(2);
    m_view->SetBkgndColour(RGB(0, 0, 90)); // full redraw due, then a line before the paint
    m_view->AddString(" late", kWhite, RGB(250, 250, 0));
    Paint();
    EXPECT_EQ(Pixel(1, RowTop(0) + 1), qRgb(250, 250, 0));
    // With only three lines, row 5 is empty list area, and it shows the new background colour.
    EXPECT_EQ(Pixel(kWidth - 30, RowTop(5)), qRgb(0, 0, 90));
}

TEST_F(QuickViewTest, HiddenViewKeepsItsQueueBoundedAndShowsTheNewestPageAgain)
{
    // A limit below a page is raised to LinesThatFit, which the later count check relies on.
    m_view->SetMaxHistory(kRows);
    m_window->hide();
    QApplication::processEvents();
    // Each pass adds "h" and then the line "s", ended by "\r", so 1000 lines arrive while hidden.
    for (int i = 0; i < 500; ++i)
    {
        m_view->AddString("h", kWhite, BackFor(i));
        m_view->AddStringAppend("s\r", kWhite, BackFor(i));
    }
    // The queue is drained even while the view is hidden, so it cannot grow without bound.
    EXPECT_EQ(Model().QueuedCount(), 0);
    EXPECT_EQ(Model().Count(), Model().LinesThatFit());
    m_view->SetContinuousScroll(true);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    Paint();
    // The newest line, "s" from the last pass, is on the bottom row again.
    EXPECT_EQ(Pixel(1, RowTop(0) + 1), Rgb(BackFor(499)));
}

TEST_F(QuickViewTest, ResizeRaisesTheLimitAndRemakesTheBuffer)
{
    m_view->SetMaxHistory(5);
    // The limit never stays below what one page shows.
    EXPECT_EQ(Model().MaxHistory(), Model().LinesThatFit());
    Resize(kRows + 10);
    Paint();
    // A taller view fits more lines, and the limit rises with it.
    EXPECT_EQ(Model().MaxHistory(), Model().LinesThatFit());
    EXPECT_EQ(Back().size(), m_view->size());
}

TEST_F(QuickViewTest, ClickCtrlClickAndCopyToTheClipboard)
{
    AddLines(8);
    Paint();
    // Maps a line index (0 oldest of 8) to a pixel row inside it.
    auto rowOf = [&](int index) { return RowTop(8 - 1 - index) + 2; };
    // A known clipboard text shows that copying with nothing selected changes nothing.
    QGuiApplication::clipboard()->setText("before");
    m_view->OnEditCopy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before"); // nothing selected
    QTest::mouseClick(m_view, Qt::LeftButton, {}, QPoint(50, rowOf(2)));
    // Ctrl-click adds a line to the selection; any selection pauses scrolling.
    QTest::mouseClick(m_view, Qt::LeftButton, Qt::ControlModifier, QPoint(50, rowOf(5)));
    EXPECT_FALSE(Model().IsContinuous());
    m_view->OnEditCopy();
    // Copied lines keep history order, each ended by "\n".
    EXPECT_EQ(QGuiApplication::clipboard()->text(), " L2\n L5\n");
    // Ctrl-click on a selected line takes it out.
    QTest::mouseClick(m_view, Qt::LeftButton, Qt::ControlModifier, QPoint(50, rowOf(2)));
    m_view->OnEditCopy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), " L5\n");
    // A plain click replaces the selection.
    QTest::mouseClick(m_view, Qt::LeftButton, {}, QPoint(50, rowOf(7)));
    m_view->OnEditCopy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), " L7\n");
    m_view->OnEditselectall();
    m_view->OnEditCopy();
    // Select All copies all 8 lines.
    EXPECT_EQ(QGuiApplication::clipboard()->text().count('\n'), 8);
    m_view->OnEditdeselectall();
    QGuiApplication::clipboard()->setText("kept");
    m_view->OnEditCopy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

TEST_F(QuickViewTest, ContextMenuTextsAndClearAll)
{
    std::unique_ptr<QMenu> menu(Access::Menu(*m_view));
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? "-" : action->text());
    // Separators are written as "-", so the string gives the menu's order.
    EXPECT_EQ(texts.join("|"), "Find...|-|Copy|-|Select All|Deselect All|-|Clear All");
    AddLines(3);
    Paint();
    m_view->SetContinuousScroll(false);
    // The last action is Clear All; it empties the history and resumes continuous scrolling.
    menu->actions().last()->trigger();
    EXPECT_EQ(Model().Count(), 0);
    EXPECT_TRUE(Model().IsContinuous());
}

TEST_F(QuickViewTest, ScrollBarsArrowsRepeatAndWheel)
{
    AddLines(50);
    Paint();
    const SRect vbar = Model().VBarRect();
    // kRows cancels, leaving 50 - LinesThatFit; with 11 rows fitting, the last top index is 39.
    const int64_t last = 50 - kRows - (Model().LinesThatFit() - kRows);
    ASSERT_EQ(Model().TopIndex(), last);
    // A press on the up arrow scrolls one line at once and pauses.
    QTest::mousePress(m_view, Qt::LeftButton, {}, QPoint(vbar.left + 5, vbar.top + 3)); // up arrow
    EXPECT_FALSE(Model().IsContinuous());
    EXPECT_EQ(Model().TopIndex(), last - 1);
    // Each timer tick scrolls one more line: two ticks after the first step gives last - 3.
    Access::Tick(*m_view);
    Access::Tick(*m_view);
    EXPECT_EQ(Model().TopIndex(), last - 3);
    QTest::mouseRelease(m_view, Qt::LeftButton, {}, QPoint(vbar.left + 5, vbar.top + 3));
    Access::Tick(*m_view);
    EXPECT_EQ(Model().TopIndex(), last - 3); // stopped on release

    // Ten steps down from last - 3 would pass the end, but the top stops at the last page.
    QTest::mousePress(m_view, Qt::LeftButton, {}, QPoint(vbar.left + 5, vbar.bottom - 3)); // down arrow
    for (int i = 0; i < 10; ++i)
        Access::Tick(*m_view);
    QTest::mouseRelease(m_view, Qt::LeftButton, {}, QPoint(vbar.left + 5, vbar.bottom - 3));
    EXPECT_EQ(Model().TopIndex(), last); // stops at the last page

    auto wheel = [&](QPoint delta)
    {
        QWheelEvent event(QPointF(50, 50), QPointF(50, 50), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_view, &event);
    };
    m_view->SetContinuousScroll(true);
    // A wheel event with only a horizontal delta leaves scrolling continuous.
    wheel(QPoint(120, 0)); // horizontal only: ignored
    EXPECT_TRUE(Model().IsContinuous());
    // Three notches in one event still scroll only one line.
    wheel(QPoint(0, 360));
    EXPECT_FALSE(Model().IsContinuous());
    EXPECT_EQ(Model().TopIndex(), last - 1); // one line per event
    wheel(QPoint(0, -120));
    EXPECT_EQ(Model().TopIndex(), last);

    // Play/pause box toggles.
    const SRect box = Model().PlayPauseRect();
    // A click inside the play/pause box resumes continuous scrolling.
    QTest::mouseClick(m_view, Qt::LeftButton, {}, QPoint(box.left + 5, 5));
    EXPECT_TRUE(Model().IsContinuous());
}

namespace
{

// Records key code and text of every key press that reaches it; as the view's parent it shows
// which keys the view passes on.
class CKeyRecorder : public QWidget
{
public:
    std::vector<std::pair<int, QString>> m_keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { m_keys.emplace_back(event->key(), event->text()); }
};

} // namespace

TEST_F(QuickViewTest, KeysInBothModes)
{
    // The recorder goes between window and view so that keys forwarded to the parent land in it.
    auto* recorder = new CKeyRecorder;
    recorder->setParent(m_window.get());
    m_view->setParent(recorder);
    recorder->setGeometry(0, 0, kWidth, 30 + kRows * m_lh);
    recorder->show();
    m_view->show();
    m_view->setFocus();
    AddLines(40);
    Paint();

    // Not editable: paging pauses, End resumes, nothing reaches the parent.
    m_view->EnableForwardingOfKeyboardStrokesToMumma(true);
    const int64_t last = Model().TopIndex();
    QTest::keyClick(m_view, Qt::Key_PageUp);
    EXPECT_FALSE(Model().IsContinuous());
    // Page Up moves the top by one visible page.
    EXPECT_EQ(Model().TopIndex(), last - Model().VisibleCount());
    QTest::keyClick(m_view, Qt::Key_PageDown);
    EXPECT_EQ(Model().TopIndex(), last);
    QTest::keyClick(m_view, Qt::Key_End);
    EXPECT_TRUE(Model().IsContinuous());
    QTest::keyClick(m_view, Qt::Key_Q);
    QApplication::processEvents();
    EXPECT_TRUE(recorder->m_keys.empty());

    // Editable: the echo shows the key's own text; the parent gets each key event once, unconverted.
    m_view->SetEditable(true);
    // The last argument 0 is the key delay.
    QTest::keyClick(m_view, Qt::Key_Z, Qt::NoModifier, 0);
    // Shift+Z as a keyboard delivers it: the event's text is the capital.
    QKeyEvent shiftZ(QEvent::KeyPress, Qt::Key_Z, Qt::ShiftModifier, "Z");
    QApplication::sendEvent(m_view, &shiftZ);
    QTest::keyClick(m_view, Qt::Key_Z);
    QTest::keyClick(m_view, Qt::Key_Backspace);
    QTest::keyClick(m_view, Qt::Key_Return);
    QTest::keyClick(m_view, Qt::Key_1);
    Paint();
    // The backspace erased the second lowercase z, so the last line reads "zZ1".
    EXPECT_EQ(Model().History().GetAt(Model().Count() - 1)->Text(), "zZ1");
    QApplication::processEvents();
    std::vector<int> keys;
    for (const auto& key : recorder->m_keys)
        keys.push_back(key.first);
    // Each key reaches the parent once, Backspace and Return included, in the order typed.
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Z, Qt::Key_Z, Qt::Key_Z, Qt::Key_Backspace, Qt::Key_Return,
                                      Qt::Key_1}));
    // With char forwarding off, A does not reach the parent.
    m_view->ForwardCharMessageToParent(false);
    QTest::keyClick(m_view, Qt::Key_A);
    QApplication::processEvents();
    EXPECT_EQ(recorder->m_keys.size(), keys.size());
    // Puts the view back under the window for the fixture.
    m_view->setParent(m_window.get());
}

// The echo shows what the terminal sends for each key: punctuation and Latin-1 letters as typed,
// nothing for keys without text.
TEST_F(QuickViewTest, EchoShowsTheTextOfEachKey)
{
    m_view->show();
    m_view->setFocus();
    m_view->SetEditable(true);
    // Keys with the text a keyboard would give; F1 and Shift have none, and 0x20AC lies outside
    // Latin-1.
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    } keys[] = {
        {Qt::Key_Colon, Qt::ShiftModifier, ":"},
        {Qt::Key_A, Qt::NoModifier, "a"},
        {Qt::Key_B, Qt::ShiftModifier, "B"},
        {Qt::Key_1, Qt::NoModifier, "1"},
        {Qt::Key_Exclam, Qt::ShiftModifier, "!"},
        {Qt::Key_Eacute, Qt::NoModifier, QString(QChar(0xE9))},
        {Qt::Key_F1, Qt::NoModifier, ""},
        {Qt::Key_Shift, Qt::ShiftModifier, ""},
        {Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x20AC))},
    };
    for (const auto& k : keys)
    {
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
        QApplication::sendEvent(m_view, &press);
    }
    Paint();
    // Keys without text and the character outside Latin-1 add nothing; é is stored as the byte
    // 0xE9.
    EXPECT_EQ(Model().History().GetAt(Model().Count() - 1)->Text(), ":aB1!\xe9");
}

TEST_F(QuickViewTest, SearchDialogFindsReportsAndCopesWithABadExpression)
{
    for (const char* t : {"alpha", "beta", "alphabet"})
        m_view->AddString(t, kWhite, RGB(0, 0, 0));
    Paint();
    // Opening the dialog pauses scrolling.
    m_view->OnEditfind();
    CSearchDlg* dialog = Access::Dialog(*m_view);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(Model().IsContinuous());
    EXPECT_EQ(dialog->windowTitle(), "Find Text");
    // The dialog opens with regular expressions on, and case and whole-word matching off.
    EXPECT_TRUE(dialog->m_pRegex->isChecked());
    EXPECT_FALSE(dialog->m_pCaseSensitive->isChecked());
    EXPECT_FALSE(dialog->m_pWholeWords->isChecked());
    m_view->OnEditfind(); // the same dialog again
    EXPECT_EQ(Access::Dialog(*m_view), dialog);

    // Plain text "alpha" matches "alpha" and "alphabet" but not "beta".
    dialog->m_pRegex->setChecked(false);
    dialog->m_pEdit->setText("alpha");
    auto selected = [&]
    {
        const auto text = Model().CopyText();
        return text ? *text : std::string();
    };
    dialog->m_pFind->click();
    EXPECT_EQ(selected(), "alpha\n");
    dialog->m_pFind->click();
    EXPECT_EQ(selected(), "alphabet\n");
    // Past the last match the selection is cleared and the operator is told once.
    dialog->m_pFind->click();
    EXPECT_EQ(selected(), "");
    EXPECT_EQ(m_messages, std::vector<std::string>{"No more matches"});
    dialog->m_pFind->click();
    // The next Find starts again from the first match.
    EXPECT_EQ(selected(), "alpha\n");

    m_messages.clear();
    dialog->m_pRegex->setChecked(true);
    // "(" is not a valid expression; the message is reported.
    dialog->m_pEdit->setText("(");
    dialog->m_pFind->click();
    EXPECT_EQ(m_messages, std::vector<std::string>{"Invalid regular expression"});
    // A line from another thread arrives while the dialog is open; searching must still work
    // afterwards.
    std::thread worker([&] { m_view->AddString("after", kWhite, 0); });
    worker.join();
    // Without case sensitivity, "AL.*T" matches "alphabet" and not "after".
    dialog->m_pEdit->setText("AL.*T");
    dialog->m_pFind->click();
    EXPECT_EQ(selected(), "alphabet\n");
}

TEST_F(QuickViewTest, SearchDialogGoesWithItsView)
{
    m_view->OnEditfind();
    // QPointer becomes null once the dialog is deleted.
    QPointer<CSearchDlg> dialog = Access::Dialog(*m_view);
    ASSERT_TRUE(dialog);
    delete m_view;
    m_view = nullptr;
    // Delivers pending events, so any deferred deletion of the dialog has run before the check.
    QApplication::processEvents();
    EXPECT_FALSE(dialog);
}
