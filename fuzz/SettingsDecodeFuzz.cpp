// The decoding of stored settings: any bytes of any stored type under any path text, read back
// through every kind of registry value the program keeps (text, number, rectangle, pair), and the
// path text split and mapped to a settings-file key. Stored values are outside input: a settings
// file can be edited by hand.
#include "Registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // A store of its own per input, so nothing piles up over a long run.
    const auto memory = std::make_shared<CMemoryRegistry>();
    SetRegistryBackend(memory);
    const auto type = static_cast<ERegistryType>(data[0] % 3);
    // The rest: "<path>\n<stored bytes>" (without a line end the whole rest is stored under "V").
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = rest.find('\n');
    const std::string path = cut == std::string::npos ? "V" : rest.substr(0, cut);
    const std::string stored = cut == std::string::npos ? rest : rest.substr(cut + 1);

    std::string key, name, stdKey, stdName;
    SplitRegistryPath(path, key, name);
    SplitRegistryPathStd(path, stdKey, stdName);
    (void)CQSettingsRegistry::SettingsKey(ERegistryHive::CurrentUser, key, name);
    (void)CQSettingsRegistry::SettingsKey(static_cast<ERegistryHive>(data[0] / 3 % 4), stdKey, stdName);
    memory->Put(ERegistryHive::CurrentUser, key, name, type, stored);
    memory->Put(ERegistryHive::CurrentUser, stdKey, stdName, type, stored);

    const std::string text = CRegistryString(path, "fallback").Get();
    if (text.size() > stored.size() && text != "fallback")
        std::abort(); // text is never read past the stored bytes
    (void)CRegistryDword(path, 7).Get();
    (void)CRegistryRect(path, {}).Get();
    (void)CRegistryPair(path, {}).Get();
    (void)CRegistryStdString(path, "").Get();
    (void)CRegistryStdDword(path, 0).Get();
    return 0;
}
