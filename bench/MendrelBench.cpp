// The line view against a plain text edit holding the same history (batched appends and a block
// limit), and its search against `grep -E -c` on the same lines: whole lines, stream fragments,
// long lines, page redraws, intake from a worker, memory and the search. Run with
// QT_QPA_PLATFORM=offscreen.
#include "QuickViewModel.h"

#include <Mendrel/CQuickView.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

// The view's own queue, for the intake benchmark to know when every line is in.
class CQuickViewTestAccess
{
public:
    static int32_t Queued(CQuickView& view) { return view.m_model->QueuedCount(); }
    // The paint the view asks for after a stream piece, at once (the view itself waits for the
    // next display frame).
    static void PaintPending(CQuickView& view)
    {
        const Mendrel::SRect area = view.m_model->PendingArea();
        view.repaint(QRect(area.left, area.top, area.Width(), area.Height()));
    }
};

namespace
{

constexpr int kWidth = 800;
constexpr int kHeight = 600;

std::string LineText(int64_t i)
{
    return "$GPGGA,123519," + std::to_string(i) + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
}

// Exactly 80 bytes, different in every line.
std::string Line80(int64_t i)
{
    std::string text = LineText(i);
    text.resize(80, 'x');
    return text;
}

void Show(QWidget& widget)
{
    widget.resize(kWidth, kHeight);
    widget.show();
    QApplication::processEvents();
}

// Heap bytes in use (the allocator's own count, so freed memory kept for reuse is not counted).
size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Whole lines into a full 100,000-line history, one paint per batch of 'range(0)' lines.
void BM_QuickViewWholeLines(benchmark::State& state)
{
    CQuickView view;
    Show(view);
    view.SetMaxHistory(100000);
    view.SetContinuousScroll(true);
    for (int64_t i = 0; i < 100000; ++i)
        view.AddString(LineText(i), RGB(255, 255, 255), RGB(0, 0, 0));
    view.repaint();
    int64_t n = 0;
    for (auto _ : state)
    {
        for (int64_t i = 0; i < state.range(0); ++i)
            view.AddString(LineText(n++), RGB(255, 255, 255), RGB(0, 0, 0));
        view.repaint();
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_QuickViewWholeLines)->Arg(1)->Arg(20);

void BM_PlainTextWholeLines(benchmark::State& state)
{
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setMaximumBlockCount(100000);
    Show(edit);
    for (int64_t i = 0; i < 100000; ++i)
        edit.appendPlainText(QString::fromStdString(LineText(i)));
    edit.repaint();
    int64_t n = 0;
    for (auto _ : state)
    {
        QStringList batch;
        for (int64_t i = 0; i < state.range(0); ++i)
            batch << QString::fromStdString(LineText(n++));
        edit.appendPlainText(batch.join('\n'));
        edit.viewport()->repaint();
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_PlainTextWholeLines)->Arg(1)->Arg(20);

// Stream fragments extending the open line, each followed by the paint that the widget asks for
// (the view would join those of one display frame).
void BM_QuickViewFragments(benchmark::State& state)
{
    CQuickView view;
    Show(view);
    view.SetMaxHistory(100000);
    view.SetContinuousScroll(true);
    for (int64_t i = 0; i < 100000; ++i)
        view.AddString(LineText(i), RGB(255, 255, 255), RGB(0, 0, 0));
    view.repaint();
    QApplication::processEvents();
    int64_t n = 0;
    for (auto _ : state)
    {
        view.AddStringAppend((++n % 8 == 0) ? "tail\r" : "frag,", RGB(255, 255, 255), RGB(0, 0, 0));
        CQuickViewTestAccess::PaintPending(view);
        QApplication::processEvents();
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_QuickViewFragments);

void BM_PlainTextFragments(benchmark::State& state)
{
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setMaximumBlockCount(100000);
    Show(edit);
    for (int64_t i = 0; i < 100000; ++i)
        edit.appendPlainText(QString::fromStdString(LineText(i)));
    edit.repaint();
    QApplication::processEvents();
    int64_t n = 0;
    for (auto _ : state)
    {
        QTextCursor cursor(edit.document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText((++n % 8 == 0) ? "tail\n" : "frag,");
        QApplication::processEvents();
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_PlainTextFragments);

// A full page redraw with a short and a very long history.
void BM_QuickViewPageRedraw(benchmark::State& state)
{
    CQuickView view;
    Show(view);
    view.hide(); // lines go straight into the history
    for (int64_t i = 0; i < state.range(0); ++i)
        view.AddString(LineText(i), RGB(255, 255, 255), RGB(0, 0, 0));
    view.show();
    QApplication::processEvents();
    for (auto _ : state)
    {
        view.SetBkgndColour(RGB(0, 0, 0)); // the lines' own back colour, as in a terminal
        view.repaint();
    }
}
BENCHMARK(BM_QuickViewPageRedraw)->Arg(1000)->Arg(1000000);

void BM_PlainTextPageRedraw(benchmark::State& state)
{
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setMaximumBlockCount(static_cast<int>(state.range(0)));
    Show(edit);
    QStringList batch;
    for (int64_t i = 0; i < state.range(0); ++i)
    {
        batch << QString::fromStdString(LineText(i));
        if (batch.size() == 10000)
        {
            edit.appendPlainText(batch.join('\n'));
            batch.clear();
        }
    }
    if (!batch.isEmpty())
        edit.appendPlainText(batch.join('\n'));
    QApplication::processEvents();
    for (auto _ : state)
        edit.viewport()->repaint();
}
BENCHMARK(BM_PlainTextPageRedraw)->Arg(1000)->Arg(1000000);

// A full page redraw when the newest line is 'range(0)' bytes long (0: a page of 80-byte lines
// only, the yardstick).
void BM_QuickViewLongLinePaint(benchmark::State& state)
{
    CQuickView view;
    Show(view);
    view.hide();
    for (int64_t i = 0; i < 100; ++i)
        view.AddString(Line80(i), RGB(255, 255, 255), RGB(0, 0, 0));
    if (state.range(0) > 0)
    {
        std::string text;
        text.reserve(static_cast<size_t>(state.range(0)));
        for (int64_t i = 0; static_cast<int64_t>(text.size()) < state.range(0); ++i)
            text += Line80(i);
        text.resize(static_cast<size_t>(state.range(0)));
        view.AddString(text, RGB(255, 255, 255), RGB(0, 0, 0));
    }
    view.show();
    QApplication::processEvents();
    for (auto _ : state)
    {
        view.SetBkgndColour(RGB(0, 0, 0)); // the lines' own back colour, as in a terminal
        view.repaint();
    }
}
BENCHMARK(BM_QuickViewLongLinePaint)->Arg(0)->Arg(100 * 1024)->Arg(1024 * 1024);

// Lines that end in LF only (no CR, which ends a line): 30 s at 23 KB/s, then each further
// 80-byte piece with its paint.
void BM_QuickViewEndlessLine(benchmark::State& state)
{
    CQuickView view;
    Show(view);
    view.SetContinuousScroll(true);
    int64_t n = 0;
    for (; n < 30 * 23 * 1024 / 80; ++n)
        view.AddStringAppend(Line80(n).substr(0, 79) + "\n", RGB(255, 255, 255), RGB(0, 0, 0));
    view.repaint();
    for (auto _ : state)
    {
        view.AddStringAppend(Line80(n++).substr(0, 79) + "\n", RGB(255, 255, 255), RGB(0, 0, 0));
        view.repaint();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuickViewEndlessLine)->Unit(benchmark::kMillisecond);

// A worker adds 1,000,000 lines as fast as it can while the GUI thread runs its events; the
// longest single event-loop turn is the GUI's worst stall. The rate counts until every line is in
// the history.
void BM_QuickViewWorkerIntake(benchmark::State& state)
{
    for (auto _ : state)
    {
        CQuickView view;
        Show(view);
        view.SetMaxHistory(100000);
        view.SetContinuousScroll(true);
        constexpr int64_t kLines = 1000000;
        std::vector<std::string> texts;
        texts.reserve(1000);
        for (int64_t i = 0; i < 1000; ++i)
            texts.push_back(LineText(i));
        std::atomic<bool> done{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread worker(
            [&]
            {
                for (int64_t i = 0; i < kLines; ++i)
                    view.AddString(texts[static_cast<size_t>(i % 1000)], RGB(255, 255, 255), RGB(0, 0, 0));
                done = true;
            });
        qint64 worst = 0;
        QElapsedTimer turn;
        while (!done)
        {
            turn.start();
            QApplication::processEvents();
            worst = std::max(worst, turn.nsecsElapsed());
        }
        worker.join();
        // The lines still queued, each paint taking what its time allows (bounded wait).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do
        {
            turn.start();
            view.repaint();
            QApplication::processEvents();
            worst = std::max(worst, turn.nsecsElapsed());
        } while (CQuickViewTestAccess::Queued(view) > 0 && std::chrono::steady_clock::now() < deadline);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["lines_per_s"] = static_cast<double>(kLines) / seconds;
        state.counters["worst_stall_ms"] = static_cast<double>(worst) / 1e6;
    }
}
BENCHMARK(BM_QuickViewWorkerIntake)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Counts the paints a widget gets.
class CPaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A stream at an instrument's line rate, handed over as the terminal does (80-byte pieces ending
// in CR on the GUI thread, whatever is due every 2 ms) into a view paused at a 1,000-line history
// (as the terminal's is, so old lines leaving push the page on): paints a second, for 2 s.
void BM_QuickViewPaintsAtLineRate(benchmark::State& state)
{
    const int64_t rate = state.range(0);
    for (auto _ : state)
    {
        CQuickView view;
        Show(view);
        view.SetMaxHistory(1000);
        CPaintCounter counter;
        view.installEventFilter(&counter);
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer batch;
        batch.start();
        int64_t sent = 0;
        while (clock.elapsed() < 2000)
        {
            if (batch.elapsed() >= 2)
            {
                batch.start();
                const int64_t due = rate * clock.elapsed() / 1000;
                for (; sent < due; ++sent)
                    view.AddStringAppend(Line80(sent) + "\r", RGB(255, 255, 255), RGB(0, 0, 0));
            }
            QApplication::processEvents();
        }
        state.counters["paints_per_s"] = counter.paints / 2.0;
        state.counters["lines_per_s"] = static_cast<double>(sent) / 2.0;
    }
}
BENCHMARK(BM_QuickViewPaintsAtLineRate)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Heap per line of a history of 1,000,000 lines of 80 bytes.
void BM_QuickViewMemoryPerLine(benchmark::State& state)
{
    constexpr int64_t kLines = 1000000;
    for (auto _ : state)
    {
        const size_t before = HeapInUse();
        {
            Mendrel::CQuickViewModel model; // not painting: lines go straight into the history
            for (int64_t i = 0; i < kLines; ++i)
                model.AddString(Line80(i), RGB(255, 255, 255), RGB(0, 0, 0));
            state.counters["bytes_per_line"] =
                static_cast<double>(HeapInUse() - before) / static_cast<double>(kLines);
        }
    }
}
BENCHMARK(BM_QuickViewMemoryPerLine)->Unit(benchmark::kMillisecond)->Iterations(1);

// Resident memory of the process, from /proc/self/statm.
size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// How much the process grows per line of a history of 1,000,000 lines of 80 bytes, as the
// terminal fills it (0: stream pieces ending in CR on the GUI thread, a paint every 33 lines, 2,000
// lines a second at 60 frames) and as a worker far ahead of the paints fills it (1). Measured in a child
// process of its own; both the resident size and the allocator's count.
void BM_QuickViewResidentPerLine(benchmark::State& state)
{
    constexpr int64_t kLines = 1000000;
    for (auto _ : state)
    {
        int channel[2];
        if (::pipe(channel) != 0)
        {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0)
        {
            double figures[2] = {0, 0};
            // Memory that earlier benchmarks freed goes back first, so it cannot hide the growth.
            ::malloc_trim(0);
            const size_t residentBefore = ResidentBytes();
            const size_t heapBefore = HeapInUse();
            {
                Mendrel::CQuickViewModel model;
                model.SetClientSize(kWidth, kHeight);
                model.SetLineHeight(16);
                model.SetWillNotPaint(false);
                model.SetPaintIntakeBudget(Mendrel::CQuickViewModel::kPaintIntakeBudget);
                model.SetMaxHistory(static_cast<int>(kLines));
                if (state.range(0) == 0)
                    for (int64_t i = 0; i < kLines; ++i)
                    {
                        std::string piece = Line80(i);
                        piece += '\r';
                        model.AddStringAppend(piece, RGB(255, 255, 255), RGB(0, 0, 0));
                        if (i % 33 == 32)
                            model.PreparePaint(true);
                    }
                else
                {
                    // Whole lines from a worker that runs far ahead of the paints.
                    std::atomic<bool> done{false};
                    std::thread worker(
                        [&]
                        {
                            for (int64_t i = 0; i < kLines; ++i)
                                model.AddString(Line80(i), RGB(255, 255, 255), RGB(0, 0, 0));
                            done = true;
                        });
                    while (!done)
                        model.PreparePaint(true);
                    worker.join();
                }
                while (model.QueuedCount() > 0)
                    model.PreparePaint(true);
                // The freed pages of a backlog go back on a thread of the view's own: give it a
                // moment (bounded) until the size stops falling.
                size_t resident = ResidentBytes();
                for (int settle = 0, steady = 0; settle < 40 && steady < 5; ++settle)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    const size_t now = ResidentBytes();
                    steady = now < resident ? 0 : steady + 1;
                    resident = std::min(resident, now);
                }
                figures[0] =
                    static_cast<double>(ResidentBytes() - residentBefore) / static_cast<double>(kLines);
                figures[1] = static_cast<double>(HeapInUse() - heapBefore) / static_cast<double>(kLines);
                ssize_t written = ::write(channel[1], figures, sizeof figures);
                (void)written;
            }
            ::_exit(0);
        }
        ::close(channel[1]);
        double figures[2] = {0, 0};
        const bool read = child > 0 && ::read(channel[0], figures, sizeof figures) == sizeof figures;
        ::close(channel[0]);
        if (child > 0)
            ::waitpid(child, nullptr, 0);
        if (!read)
        {
            state.SkipWithError("the measuring process failed");
            return;
        }
        state.counters["resident_bytes_per_line"] = figures[0];
        state.counters["heap_bytes_per_line"] = figures[1];
    }
}
BENCHMARK(BM_QuickViewResidentPerLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlainTextMemoryPerLine(benchmark::State& state)
{
    constexpr int64_t kLines = 1000000;
    for (auto _ : state)
    {
        const size_t before = HeapInUse();
        {
            QPlainTextEdit edit;
            edit.setReadOnly(true);
            edit.setMaximumBlockCount(kLines);
            QStringList batch;
            for (int64_t i = 0; i < kLines; ++i)
            {
                batch << QString::fromStdString(Line80(i));
                if (batch.size() == 10000)
                {
                    edit.appendPlainText(batch.join('\n'));
                    batch.clear();
                }
            }
            state.counters["bytes_per_line"] =
                static_cast<double>(HeapInUse() - before) / static_cast<double>(kLines);
        }
    }
}
BENCHMARK(BM_PlainTextMemoryPerLine)->Unit(benchmark::kMillisecond)->Iterations(1);

// The search's patterns: none of them matches a line of LineText, so every line is tried.
struct SPattern
{
    const char* regex;
    bool caseSensitive;
};
const SPattern kPatterns[] = {
    {"0\\.9,545\\.4,Z", false},    // literal only, any case
    {"0\\.9,545\\.4,Z", true},     // literal only
    {"GPGGA,[0-9]+,99999", true},  // a literal, then a class
    {"[0-9]+,4807\\.038,S", true}, // a class, then a literal
    {"M,(46|47)\\.9,X", true},     // a literal around a group
    {"[A-Z]{6},[0-9]{7}", true},   // no literal at all
};

// A regular-expression search that matches nothing, over 100,000 lines.
void BM_ModelRegexSearch(benchmark::State& state)
{
    const SPattern& pattern = kPatterns[state.range(0)];
    Mendrel::CQuickViewModel model;
    for (int64_t i = 0; i < 100000; ++i)
        model.AddString(LineText(i), 0, 0);
    for (auto _ : state)
    {
        model.ResetSearch();
        benchmark::DoNotOptimize(model.FindNext(pattern.regex, pattern.caseSensitive, false, true));
    }
    state.SetLabel(pattern.regex);
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ModelRegexSearch)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// `grep -E -c` over the same lines in a file (the process start included), in bytes as the view
// searches them (the C locale).
void BM_GrepRegexSearch(benchmark::State& state)
{
    const SPattern& pattern = kPatterns[state.range(0)];
    char path[] = "/tmp/mendrel-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
    {
        state.SkipWithError("no temporary file");
        return;
    }
    close(fd);
    {
        std::ofstream file(path, std::ios::binary);
        for (int64_t i = 0; i < 100000; ++i)
            file << LineText(i) << '\n';
    }
    const std::string command = std::string("LC_ALL=C grep -E -c ") + (pattern.caseSensitive ? "" : "-i ") +
                                "'" + pattern.regex + "' " + path + " >/dev/null";
    struct rusage before
    {
    };
    getrusage(RUSAGE_CHILDREN, &before);
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.c_str()));
    struct rusage after
    {
    };
    getrusage(RUSAGE_CHILDREN, &after);
    // The processor time of the shell and grep, which a loaded machine does not stretch.
    const auto micros = [](const timeval& t)
    { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    state.counters["child_cpu_ms"] = (micros(after.ru_utime) + micros(after.ru_stime) -
                                      micros(before.ru_utime) - micros(before.ru_stime)) /
                                     1e3 / static_cast<double>(state.iterations());
    std::remove(path);
    state.SetLabel(pattern.regex);
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_GrepRegexSearch)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTextRegexSearch(benchmark::State& state)
{
    QPlainTextEdit edit;
    QStringList lines;
    for (int64_t i = 0; i < 100000; ++i)
        lines << QString::fromStdString(LineText(i));
    edit.setPlainText(lines.join('\n'));
    const QRegularExpression expression("0\\.9,545\\.4,Z", QRegularExpression::CaseInsensitiveOption);
    for (auto _ : state)
    {
        edit.moveCursor(QTextCursor::Start);
        benchmark::DoNotOptimize(edit.find(expression));
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_PlainTextRegexSearch)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
