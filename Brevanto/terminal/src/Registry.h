// Registry-backed values: a small object that mirrors one stored value, built from one path text
// that names key and value together ("SOFTWARE\...\Folders\LogFilePath"). It reads the store when
// it is built, keeps the last value read or written, and writes only when the value changes
// (or always, with the force flag).
//
// The store is a backend: QSettings (organisation "Thalvex International Ltd", application
// "Brevanto") in the program, an in-memory one in tests. Values are never read during static
// start-up: every user builds its value when it needs it, after the application exists and after a
// test has pointed QSettings at a temporary folder.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

enum class ERegistryHive
{
    CurrentUser,
    LocalMachine,
    ClassesRoot,
    Users,
};

enum class ERegistryType
{
    Sz,
    Dword,
    Binary,
};

// The full path texts of the two folders the terminal keeps.
inline constexpr const char* REGISTRY_SCRIPT_PATH =
    "SOFTWARE\\Thalvex International Ltd\\Brevanto\\Folders\\ScriptPath";
inline constexpr const char* REGISTRY_LOG_FILE_PATH =
    "SOFTWARE\\Thalvex International Ltd\\Brevanto\\Folders\\LogFilePath";

class IRegistryBackend
{
public:
    virtual ~IRegistryBackend() = default;
    // False when the value (or its key) does not exist or cannot be read.
    virtual bool Read(ERegistryHive hive, const std::string& key, const std::string& name,
                      ERegistryType& type, std::string& data) = 0;
    // Creates the key when needed. False when the value could not be stored.
    virtual bool Write(ERegistryHive hive, const std::string& key, const std::string& name,
                       ERegistryType type, const std::string& data) = 0;
};

// The backend every registry value uses; QSettings unless a test installs another (null restores).
std::shared_ptr<IRegistryBackend> GetRegistryBackend();
void SetRegistryBackend(std::shared_ptr<IRegistryBackend> backend);

// QSettings("Thalvex International Ltd", "Brevanto"), one instance per call (safe from any thread).
// Keys of the current user under "SOFTWARE\Thalvex International Ltd\Brevanto" map to the same
// groups of that file ("Folders/ScriptPath"); any other key goes under a group named after its hive
// ("HKEY_CURRENT_USER/SOFTWARE/Other/Value"). Text is stored as text (UTF-8), numbers as numbers,
// binary values as byte arrays.
class CQSettingsRegistry final : public IRegistryBackend
{
public:
    bool Read(ERegistryHive hive, const std::string& key, const std::string& name, ERegistryType& type,
              std::string& data) override;
    bool Write(ERegistryHive hive, const std::string& key, const std::string& name, ERegistryType type,
               const std::string& data) override;
    static std::string SettingsKey(ERegistryHive hive, const std::string& key, const std::string& name);
};

// Looks at the settings files QSettings would read for the program (the user's and the system's,
// the application's and the organisation's) without opening them: Qt opens them blocking, so a
// FIFO or a device there would hang the program. When one exists and is not a regular file (a
// symbolic link to one is fine), the values are kept in memory for this run (nothing read from or
// written to the settings files) and the operator's message is returned; "" when all is well.
std::string GuardSettingsFiles();

// Keeps typed values in memory exactly as written; counts reads and writes, and can refuse writes.
class CMemoryRegistry final : public IRegistryBackend
{
public:
    bool Read(ERegistryHive hive, const std::string& key, const std::string& name, ERegistryType& type,
              std::string& data) override;
    bool Write(ERegistryHive hive, const std::string& key, const std::string& name, ERegistryType type,
               const std::string& data) override;
    void Put(ERegistryHive hive, const std::string& key, const std::string& name, ERegistryType type,
             const std::string& data);

    int m_nReads = 0;
    int m_nWrites = 0;
    bool m_bRefuseWrites = false;

private:
    std::mutex m_lock;
    std::map<std::tuple<ERegistryHive, std::string, std::string>, std::pair<ERegistryType, std::string>>
        m_values;
};

// Path splitting. The first form trims backslashes (leading from the path, trailing from the key);
// the second splits at the last backslash and trims nothing.
void SplitRegistryPath(const std::string& path, std::string& key, std::string& name);
void SplitRegistryPathStd(const std::string& path, std::string& key, std::string& name);

struct CRegistryRectValue
{
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const CRegistryRectValue&) const = default;
};
struct CRegistryPairValue
{
    int32_t first = 0, second = 0;
    bool operator==(const CRegistryPairValue&) const = default;
};

// How each value type is stored and read back.
struct CRegistryTextCodec
{
    using Value = std::string;
    static constexpr ERegistryType Type = ERegistryType::Sz;
    static std::string Encode(const Value& v) { return v + '\0'; } // length + 1, with the NUL
    static bool Decode(ERegistryType type, const std::string& data, Value& out);
};
struct CRegistryDwordCodec
{
    using Value = uint32_t;
    static constexpr ERegistryType Type = ERegistryType::Dword;
    static std::string Encode(const Value& v);
    static bool Decode(ERegistryType type, const std::string& data, Value& out);
};
template <class T, size_t N>
struct CRegistryBinaryCodec
{
    using Value = T;
    static constexpr ERegistryType Type = ERegistryType::Binary;
    static_assert(sizeof(T) == N);
    static std::string Encode(const Value& v)
    {
        std::string data(N, '\0');
        std::memcpy(data.data(), &v, N);
        return data;
    }
    static bool Decode(ERegistryType, const std::string& data, Value& out)
    {
        if (data.size() < N)
            return false; // a shorter value is not this type
        std::memcpy(&out, data.data(), N);
        return true;
    }
};

template <class Codec, bool StdSplit>
class CRegistryValue
{
public:
    using Value = typename Codec::Value;

    // Touches no store.
    CRegistryValue() = default;
    CRegistryValue(const std::string& path, const Value& defaultValue, int32_t force = 0,
                   ERegistryHive hive = ERegistryHive::CurrentUser)
        : m_hive(hive), m_default(defaultValue), m_nForce(force)
    {
        if (StdSplit)
            SplitRegistryPathStd(path, m_sKey, m_sName);
        else
            SplitRegistryPath(path, m_sKey, m_sName);
        Read();
    }
    virtual ~CRegistryValue() = default;

    // Reads the store now: what it holds, or the default (cache and read flag then unchanged).
    Value Read()
    {
        ERegistryType type = Codec::Type;
        std::string data;
        Value value{};
        auto backend = GetRegistryBackend();
        if (!backend || !backend->Read(m_hive, m_sKey, m_sName, type, data) ||
            !Codec::Decode(type, data, value))
            return m_default;
        m_cache = value;
        m_nRead = 1;
        return m_cache;
    }
    // Stores the cached value now; sets the read flag on success. A failure is silent.
    void Write()
    {
        auto backend = GetRegistryBackend();
        if (backend && backend->Write(m_hive, m_sKey, m_sName, Codec::Type, Codec::Encode(m_cache)))
            m_nRead = 1;
    }
    Value Get()
    {
        if (m_nRead && !m_nForce)
            return m_cache;
        return Read();
    }
    void Set(const Value& value)
    {
        if (value == m_cache && !m_nForce)
            return;
        m_cache = value;
        Write();
    }

    const std::string& GetKeyPath() const { return m_sKey; }
    const std::string& GetValueName() const { return m_sName; }
    bool IsRead() const { return m_nRead != 0; }

protected:
    ERegistryHive m_hive = ERegistryHive::CurrentUser;
    std::string m_sName;
    std::string m_sKey;
    Value m_cache{};
    Value m_default{};
    int32_t m_nRead = 0;
    int32_t m_nForce = 0;
};

using CRegistryDword = CRegistryValue<CRegistryDwordCodec, false>;
using CRegistryString = CRegistryValue<CRegistryTextCodec, false>;
using CRegistryRect = CRegistryValue<CRegistryBinaryCodec<CRegistryRectValue, 16>, false>;
using CRegistryPair = CRegistryValue<CRegistryBinaryCodec<CRegistryPairValue, 8>, false>;

class CRegistryStdString : public CRegistryValue<CRegistryTextCodec, true>
{
public:
    using CRegistryValue::CRegistryValue;
    // The cached text itself, after a Get.
    const std::string* GetPtr()
    {
        Get();
        return &m_cache;
    }
};

class CRegistryStdDword : public CRegistryValue<CRegistryDwordCodec, true>
{
public:
    using CRegistryValue::CRegistryValue;

private:
    using CRegistryValue::Set; // read-only
};

// The folders, read from the store at the time of the call.
std::string ReadScriptPath();
std::string ReadLogFilePath();
