// A script file as the store reads it from the script folder: whatever the file holds, loading
// ends, stays in bounds, and every script that loads can be snapshotted whole.
#include <Pallith/CPallith.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace
{

const std::string& Folder()
{
    static const std::string folder = []
    {
        char pattern[] = "/tmp/PallithScriptFuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        return std::string(made);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = Folder() + "/1.script";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CPallith store(Folder().c_str());
    for (long uid : store.GetScriptUIDs())
    {
        CScript* script = store.FindScript(uid);
        if (script == nullptr)
            std::abort();
        const CScriptSnapshot snapshot = script->Snapshot();
        if (static_cast<long>(snapshot.m_items.size()) != script->GetCount())
            std::abort();
        for (int i = 0; i < script->GetCount(); ++i)
        {
            if (script->GetItem(i) == nullptr)
                std::abort();
        }
    }
    return 0;
}
