/*
 * Implements the registry-value store: a process-wide backend pointer, the QSettings and in-memory
 * backends, the text and DWORD codecs and the path splitters. A value's path is split into key and
 * name. The QSettings backend maps hive, key and name to a slash-separated settings key and hands
 * back typed bytes for the codecs to decode. GuardSettingsFiles can swap the backend to memory,
 * and values read before that swap came from the files.
 */
#include "Registry.h"

#include <Platform/Text.h>

#include <sys/stat.h>

#include <QByteArray>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

namespace
{

// GetRegistryBackend returns a copy of the shared_ptr, so a backend replaced meanwhile stays alive
// while a caller still holds it.
std::mutex g_backendLock;
std::shared_ptr<IRegistryBackend> g_backend;

constexpr const char* kOwnKey = "SOFTWARE\\Thalvex International Ltd\\Brevanto";

const char* HiveName(ERegistryHive hive)
{
    switch (hive)
    {
    case ERegistryHive::CurrentUser:
        return "HKEY_CURRENT_USER";
    case ERegistryHive::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case ERegistryHive::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    case ERegistryHive::Users:
        return "HKEY_USERS";
    }
    return "HKEY_CURRENT_USER";
}

std::string Slashes(std::string text)
{
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

QString FromBytes(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

std::shared_ptr<IRegistryBackend> GetRegistryBackend()
{
    std::lock_guard lock(g_backendLock);
    // Built on first use, so no QSettings is touched during static start-up; after
    // SetRegistryBackend(nullptr) the next call builds a fresh QSettings backend.
    if (!g_backend)
        g_backend = std::make_shared<CQSettingsRegistry>();
    return g_backend;
}

void SetRegistryBackend(std::shared_ptr<IRegistryBackend> backend)
{
    std::lock_guard lock(g_backendLock);
    g_backend = std::move(backend);
}

void SplitRegistryPath(const std::string& path, std::string& key, std::string& name)
{
    // Example: "\SOFTWARE\X\\Name" gives key "SOFTWARE\X" and name "Name"; a path of backslashes
    // only gives an empty key and name; "Dir\" gives key "Dir" and an empty name.
    const size_t start = path.find_first_not_of('\\');
    const std::string trimmed = start == std::string::npos ? std::string() : path.substr(start);
    const size_t last = trimmed.rfind('\\');
    if (last == std::string::npos)
    {
        key.clear();
        name = trimmed;
        return;
    }
    key = trimmed.substr(0, last);
    while (!key.empty() && key.back() == '\\')
        key.pop_back();
    name = trimmed.substr(last + 1);
}

void SplitRegistryPathStd(const std::string& path, std::string& key, std::string& name)
{
    // Unlike SplitRegistryPath, "\A\\B" gives key "\A\" and name "B".
    const size_t last = path.rfind('\\');
    if (last == std::string::npos)
    {
        key.clear();
        name = path;
        return;
    }
    key = path.substr(0, last);
    name = path.substr(last + 1);
}

std::string GuardSettingsFiles()
{
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    folders.prepend(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    for (const QString& folder : folders)
    {
        for (const char* file :
             {"/Thalvex International Ltd/Brevanto.conf", "/Thalvex International Ltd.conf"})
        {
            const QByteArray path = (folder + QLatin1String(file)).toLocal8Bit();
            struct stat info
            {
            };
            // stat never opens the file, so it cannot block on a FIFO; it follows links.
            if (::stat(path.constData(), &info) != 0 || S_ISREG(info.st_mode))
                continue;
            // The first file that is not regular ends the scan; every later Read and Write goes to
            // memory, while values already cached keep what they read.
            SetRegistryBackend(std::make_shared<CMemoryRegistry>());
            return Platform::StrFormat("The settings file %s is not a regular file.\n"
                                       "Settings are neither read from it nor saved in this session.",
                                       path.constData());
        }
    }
    return {};
}

// Accepts text under any stored type; data with no NUL is taken whole, and "ab\0cd" gives "ab".
bool CRegistryTextCodec::Decode(ERegistryType, const std::string& data, Value& out)
{
    // Up to the first NUL, never past the data.
    const size_t nul = data.find('\0');
    out = data.substr(0, nul);
    return true;
}

// Little-endian on any host: 0x01020304 becomes the bytes 04 03 02 01.
std::string CRegistryDwordCodec::Encode(const Value& v)
{
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return data;
}

bool CRegistryDwordCodec::Decode(ERegistryType type, const std::string& data, Value& out)
{
    if (type == ERegistryType::Sz)
    {
        // QSettings files keep numbers as text.
        const auto n = Platform::ParseInt(data.substr(0, data.find('\0')));
        // Only 0 to 0xFFFFFFFF is accepted, so a parsed "-1" or "4294967296" is refused here
        // instead of wrapping.
        if (!n || *n < 0 || *n > 0xFFFFFFFFLL)
            return false;
        out = static_cast<Value>(*n);
        return true;
    }
    if (data.size() > 4)
        return false; // too large for the 4-byte buffer
    // Fewer than four bytes are zero-extended: bytes 01 02 read as 0x0201, and empty data reads as
    // 0.
    out = 0;
    for (size_t i = 0; i < data.size(); ++i)
        out |= static_cast<Value>(static_cast<unsigned char>(data[i])) << (8 * i);
    return true;
}

std::string CQSettingsRegistry::SettingsKey(ERegistryHive hive, const std::string& key,
                                            const std::string& name)
{
    const size_t own = std::char_traits<char>::length(kOwnKey);
    // The own key matches without regard to case and only up to a backslash:
    // "...\Brevanto\Folders" qualifies, while "...\BrevantoX" goes under the HKEY_CURRENT_USER
    // group.
    if (hive == ERegistryHive::CurrentUser && key.size() >= own &&
        Platform::EqualsNoCase(std::string_view(key).substr(0, own), kOwnKey) &&
        (key.size() == own || key[own] == '\\'))
    {
        // A key equal to the own key puts the name at the top level ("Geometry");
        // "...\Brevanto\Folders" with "ScriptPath" gives "Folders/ScriptPath".
        const std::string rest = key.size() > own ? Slashes(key.substr(own + 1)) + "/" : std::string();
        return rest + Slashes(name);
    }
    std::string full = std::string(HiveName(hive)) + "/";
    if (!key.empty())
        full += Slashes(key) + "/";
    return full + Slashes(name);
}

bool CQSettingsRegistry::Read(ERegistryHive hive, const std::string& key, const std::string& name,
                              ERegistryType& type, std::string& data)
{
    QSettings settings("Thalvex International Ltd", "Brevanto");
    const QVariant value = settings.value(FromBytes(SettingsKey(hive, key, name)));
    if (!value.isValid())
        return false;
    // Only byte arrays come back as binary; every other value that converts to text, numbers
    // included, is reported as Sz, which the DWORD codec parses.
    if (value.typeId() == QMetaType::QByteArray)
    {
        const QByteArray bytes = value.toByteArray();
        type = ERegistryType::Binary;
        data.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
        return true;
    }
    if (!value.canConvert<QString>())
        return false;
    const QByteArray utf8 = value.toString().toUtf8();
    type = ERegistryType::Sz;
    data.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    return true;
}

bool CQSettingsRegistry::Write(ERegistryHive hive, const std::string& key, const std::string& name,
                               ERegistryType type, const std::string& data)
{
    QSettings settings("Thalvex International Ltd", "Brevanto");
    const QString settingsKey = FromBytes(SettingsKey(hive, key, name));
    switch (type)
    {
    case ERegistryType::Sz:
    {
        std::string text = data;
        // The text codec appends one NUL, and dropping just that one keeps the stored text equal
        // to the value.
        if (!text.empty() && text.back() == '\0')
            text.pop_back();
        settings.setValue(settingsKey, FromBytes(text));
        break;
    }
    case ERegistryType::Dword:
    {
        CRegistryDwordCodec::Value v = 0;
        if (!CRegistryDwordCodec::Decode(type, data, v))
            return false;
        settings.setValue(settingsKey, static_cast<quint32>(v));
        break;
    }
    case ERegistryType::Binary:
        settings.setValue(settingsKey, QByteArray(data.data(), static_cast<qsizetype>(data.size())));
        break;
    }
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool CMemoryRegistry::Read(ERegistryHive hive, const std::string& key, const std::string& name,
                           ERegistryType& type, std::string& data)
{
    std::lock_guard lock(m_lock);
    ++m_nReads;
    auto it = m_values.find({hive, key, name});
    if (it == m_values.end())
        return false;
    type = it->second.first;
    data = it->second.second;
    return true;
}

bool CMemoryRegistry::Write(ERegistryHive hive, const std::string& key, const std::string& name,
                            ERegistryType type, const std::string& data)
{
    std::lock_guard lock(m_lock);
    ++m_nWrites;
    // A refused write is still counted and stores nothing.
    if (m_bRefuseWrites)
        return false;
    m_values[{hive, key, name}] = {type, data};
    return true;
}

void CMemoryRegistry::Put(ERegistryHive hive, const std::string& key, const std::string& name,
                          ERegistryType type, const std::string& data)
{
    std::lock_guard lock(m_lock);
    // Seeds a value without counting it and without regard to m_bRefuseWrites.
    m_values[{hive, key, name}] = {type, data};
}

std::string ReadScriptPath()
{
    // A fresh object per call reads the current backend every time; a missing or undecodable value
    // gives "".
    return CRegistryString(REGISTRY_SCRIPT_PATH, "").Read();
}

std::string ReadLogFilePath()
{
    return CRegistryString(REGISTRY_LOG_FILE_PATH, "").Read();
}
