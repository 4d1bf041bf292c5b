// The line view against a plain text edit holding the same history: whole lines, stream
// fragments, page redraws and the search. Run with QT_QPA_PLATFORM=offscreen.
#include "QuickViewModel.h"

#include <Mendrel/CQuickView.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

namespace
{

constexpr int kWidth = 800;
constexpr int kHeight = 600;

std::string LineText(int64_t i)
{
    return "$GPGGA,123519," + std::to_string(i) + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
}

void Show(QWidget& widget)
{
    widget.resize(kWidth, kHeight);
    widget.show();
    QApplication::processEvents();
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
        for (int64_t i = 0; i < state.range(0); ++i)
            edit.appendPlainText(QString::fromStdString(LineText(n++)));
        edit.viewport()->repaint();
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_PlainTextWholeLines)->Arg(1)->Arg(20);

// Stream fragments extending the open line, each followed by a paint.
void BM_QuickViewFragments(benchmark::State& state)
{
    CQuickView view;
    Show(view);
    view.SetMaxHistory(100000);
    view.SetContinuousScroll(true);
    int64_t n = 0;
    for (auto _ : state)
    {
        view.AddStringAppend((++n % 8 == 0) ? "tail\r" : "frag,", RGB(255, 255, 255), RGB(0, 0, 0));
        view.repaint();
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
    int64_t n = 0;
    for (auto _ : state)
    {
        QTextCursor cursor(edit.document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText((++n % 8 == 0) ? "tail\n" : "frag,");
        edit.viewport()->repaint();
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
    bool dark = false;
    for (auto _ : state)
    {
        view.SetBkgndColour((dark = !dark) ? RGB(0, 0, 0) : RGB(0, 0, 1));
        view.repaint();
    }
}
BENCHMARK(BM_QuickViewPageRedraw)->Arg(1000)->Arg(1000000);

void BM_PlainTextPageRedraw(benchmark::State& state)
{
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    Show(edit);
    QStringList lines;
    for (int64_t i = 0; i < state.range(0); ++i)
        lines << QString::fromStdString(LineText(i));
    edit.setPlainText(lines.join('\n'));
    QApplication::processEvents();
    for (auto _ : state)
        edit.viewport()->repaint();
}
BENCHMARK(BM_PlainTextPageRedraw)->Arg(1000)->Arg(1000000);

// A regular-expression search that matches nothing, over 100,000 lines.
void BM_ModelRegexSearch(benchmark::State& state)
{
    Mendrel::CQuickViewModel model;
    for (int64_t i = 0; i < 100000; ++i)
        model.AddString(LineText(i), 0, 0);
    for (auto _ : state)
    {
        model.ResetSearch();
        benchmark::DoNotOptimize(model.FindNext("0\\.9,545\\.4,Z", false, false, true));
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_ModelRegexSearch)->Unit(benchmark::kMillisecond);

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
