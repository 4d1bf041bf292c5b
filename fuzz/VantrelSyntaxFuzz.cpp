// The property-string reader on any bytes: every chomp stays inside the text, moves forwards,
// agrees with the non-mutating tokenizer, and an unchomped property reads as before.
#include <Vantrel/VantrelSyntax.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// Traps rather than asserting, so a failed check stops the fuzzer as a crash in any build mode.
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Walks the text one property at a time and checks the in-place chomper against the view
// tokenizer. Because base is where text starts, name - base is the same offset inside original, so
// unchomped text can be compared byte for byte.
void ChompList(char* text, const char* original, const char* base, int depth)
{
    const char* end = text + std::strlen(text);
    for (char* p = text; *p != '\0';)
    {
        const CPropertyToken token = VantrelSyntax::ChompProperty(std::string_view(p, end - p));
        char* name = nullptr;
        char* params = nullptr;
        bool closed = false;
        char* rest = VantrelSyntax::pszChompProperty(p, &name, &params, &closed);
        // Requiring rest > p makes the loop always advance, and rest <= end keeps it inside the
        // string.
        Check(rest > p && rest <= end);
        Check(token.rest.data() == rest && token.rest.size() == static_cast<size_t>(end - rest));
        Check(token.bHasName == (name != nullptr) && token.bHasParams == (params != nullptr));
        Check(token.bClosed == closed);
        if (name != nullptr)
            Check(token.name == std::string_view(name));
        if (params != nullptr)
        {
            Check(token.params == std::string_view(params));
            // The depth limit of 8 stops parameters nested inside parameters from recursing
            // without end.
            if (depth < 8)
            {
                // Parameters may be properties themselves: take them apart on a copy.
                std::string copy(params);
                const std::string pristine = copy;
                ChompList(copy.data(), pristine.c_str(), copy.c_str(), depth + 1);
                // A fresh copy is taken because the recursive walk may have written terminators
                // into copy.
                std::string values(params);
                const char* valuesEnd = values.c_str() + values.size();
                for (char* q = values.data(); *q != '\0';)
                {
                    char* value = nullptr;
                    char* next = VantrelSyntax::pszChompParameter(q, &value);
                    Check(next > q && next <= valuesEnd);
                    q = next;
                }
            }
        }
        if (name != nullptr)
        {
            // Once the separators are restored, the name must match original at the same offset.
            // For example, a name at base + 5 is compared with original + 5.
            VantrelSyntax::vUnChompProperty(name, params, closed);
            const size_t length = std::strlen(name);
            Check(name + length <= end);
            Check(std::memcmp(name, original + (name - base), length) == 0);
        }
        p = rest;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Fuzz bytes carry no terminator, so one is appended. An embedded NUL ends the text early.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const std::vector<char> original = text;
    ChompList(text.data(), original.data(), text.data(), 0);

    // The writers read back as what was written, when the pieces hold no separators.
    std::string written;
    VantrelSyntax::FormProperty(written, false, "Name", std::string_view(original.data()));
    std::vector<char> buffer(written.size() + 1);
    Check(VantrelSyntax::pszFormProperty(buffer.data(), buffer.size(), false, "Name", original.data()) ==
          buffer.data() + written.size());
    Check(written == buffer.data());
    // With the buffer one byte short, the writer must return nullptr, so the terminator counts
    // toward the room it needs.
    Check(VantrelSyntax::pszFormProperty(buffer.data(), buffer.size() - 1, false, "Name", original.data()) ==
          nullptr);
    return 0;
}
