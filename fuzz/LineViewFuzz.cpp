// The line view's intake and field layout, on its pixel-free model: received bytes cut into
// pieces as the port hands them over (AddStringAppend), lines drained into a small history, and
// every line laid out in columns with tab positions and separators taken from the input.
#include "QuickViewModel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    Mendrel::CQuickViewModel model;
    model.SetClientSize(400, 300);
    model.SetLineHeight(12);
    model.SetMaxHistory(1 + data[0] % 16);
    // Up to four tab positions (any value, negative and huge ones too) and one or two separators.
    for (int i = 0; i < data[1] % 5; ++i)
        model.SetTab(static_cast<int8_t>(data[2]) * (i + 1) * 37, "T");
    model.SetTabbingString(data[3] % 2 ? std::string("\t") : std::string("\t,"));
    const std::string_view stream(reinterpret_cast<const char*>(data) + 4, size - 4);
    const size_t step = 1 + data[2] % 17;
    for (size_t at = 0; at < stream.size(); at += step)
    {
        const std::string_view piece = stream.substr(at, step);
        model.AddStringAppend(piece, 0x00FF00, 0);
        for (const Mendrel::SField& field : model.LayoutFields(piece))
            if (field.text.size() > piece.size() ||
                field.text.size() > static_cast<size_t>(Mendrel::CQuickViewModel::kMaxFieldChars))
                std::abort(); // a field is a cut of its line, and never longer than a column may be
        model.DrainQueue();
    }
    if (model.Count() > model.MaxHistory())
        std::abort(); // the history keeps its limit
    model.PreparePaint(false);
    return 0;
}
