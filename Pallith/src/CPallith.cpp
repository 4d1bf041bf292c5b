#include <Pallith/CPallith.h>

#include <Platform/AppName.h>
#include <Platform/Text.h>
#include <Platform/Trace.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace
{

struct CModeName
{
    const char* name;
    int code;
};

constexpr std::array<CModeName, 7> kModes = {{
    {"Ascii", SCRIPT_MODE_ASCII},
    {"ByteStuffed", SCRIPT_MODE_BYTESTUFFED},
    {"Raw", SCRIPT_MODE_RAW},
    {"Ascii (LFCR)", SCRIPT_MODE_ASCII_LFCR},
    {"Ascii (LF)", SCRIPT_MODE_ASCII_LF},
    {"Ascii (CR)", SCRIPT_MODE_ASCII_CR},
    {"Port", SCRIPT_MODE_PORT},
}};

constexpr const char* kHeader = "BrevantoScript 1";
constexpr const char* kExtension = ".script";
constexpr long kMaxUID = INT32_MAX;

std::string DefaultFolder()
{
    return Platform::GetUserDataFolder("Scripts");
}

// Values are one line each: backslash, CR, LF, TAB and the other control bytes are escaped.
std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text)
    {
        switch (c)
        {
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += Platform::StrFormat("\\x%02X", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// False for a malformed escape.
bool Unescape(std::string_view text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\')
        {
            out += text[i];
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i])
        {
        case '\\':
            out += '\\';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'x':
        {
            if (i + 2 >= text.size())
                return false;
            const int hi = HexDigit(text[i + 1]);
            const int lo = HexDigit(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

std::string FormatDouble(double value)
{
    return Platform::StrFormat("%.17g", value);
}

void Trace(const std::string& text)
{
    Platform::OutputDebugString("Pallith: " + text + "\n");
}

} // namespace

int ScriptModeFromName(std::string_view name)
{
    for (const auto& mode : kModes)
        if (Platform::EqualsNoCase(name, mode.name))
            return mode.code;
    return SCRIPT_MODE_NONE;
}

const char* ScriptModeName(int mode)
{
    for (const auto& entry : kModes)
        if (entry.code == mode)
            return entry.name;
    return "";
}

// ---------------------------------------------------------------------------------------------
// CScript

std::string CScript::GetScriptName() const
{
    std::lock_guard lock(m_lock);
    return m_sName;
}

void CScript::SetScriptName(const char* name)
{
    std::lock_guard lock(m_lock);
    m_sName = name ? name : "";
}

int CScript::GetRepeatCount() const
{
    std::lock_guard lock(m_lock);
    return m_nRepeatCount;
}

void CScript::SetRepeatCount(const int& count)
{
    std::lock_guard lock(m_lock);
    m_nRepeatCount = count;
}

long CScript::GetCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<long>(m_items.size());
}

CScriptItem* CScript::GetItem(const int& index) const
{
    std::lock_guard lock(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_items.size())
        return nullptr;
    return m_items[static_cast<size_t>(index)].get();
}

void CScript::DeleteAllItems()
{
    std::lock_guard lock(m_lock);
    // A running script may still hold these; they go with the store.
    for (auto& item : m_items)
        m_retired.push_back(std::move(item));
    m_items.clear();
}

long CScript::AddItem(const char* mode, const char* command, const int& repeat, const double& timeout,
                      const double& interval, const int& retries, const char* description, const bool&)
{
    auto item = std::make_shared<CScriptItem>();
    item->m_nMode = ScriptModeFromName(mode ? mode : "");
    item->m_sCommand = command ? command : "";
    item->m_nRepeat = repeat;
    item->m_dTimeout = timeout;
    item->m_dInterval = interval;
    item->m_nRetries = retries;
    item->m_sDescription = description ? description : "";
    std::lock_guard lock(m_lock);
    m_items.push_back(std::move(item));
    return static_cast<long>(m_items.size());
}

void CScript::SetHotKey(const int& modifiers, const int& key)
{
    std::lock_guard lock(m_lock);
    m_nHotKeyModifiers = modifiers;
    m_nHotKeyCode = key;
}

CScriptSnapshot CScript::Snapshot() const
{
    std::lock_guard lock(m_lock);
    CScriptSnapshot copy;
    copy.m_nUID = m_nUID;
    copy.m_sName = m_sName;
    copy.m_nRepeatCount = m_nRepeatCount;
    copy.m_nHotKeyModifiers = m_nHotKeyModifiers;
    copy.m_nHotKeyCode = m_nHotKeyCode;
    copy.m_items.reserve(m_items.size());
    for (const auto& item : m_items)
        copy.m_items.push_back(*item);
    return copy;
}

// ---------------------------------------------------------------------------------------------
// CPallith

CPallith::CPallith(const char* folder) : m_sFolder(folder && *folder ? folder : DefaultFolder())
{
    while (m_sFolder.size() > 1 && m_sFolder.back() == '/')
        m_sFolder.pop_back();
    LoadFolder();
}

CPallith::~CPallith() = default;

std::string CPallith::FileFor(long uid) const
{
    return m_sFolder + "/" + std::to_string(uid) + kExtension;
}

void CPallith::LoadFolder()
{
    std::error_code ec;
    fs::directory_iterator it(m_sFolder, ec);
    if (ec)
        return; // a missing folder holds no scripts yet
    for (const fs::directory_iterator end; it != end; it.increment(ec))
    {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        if (name.size() <= std::strlen(kExtension) || !name.ends_with(kExtension))
            continue;
        const std::string digits = name.substr(0, name.size() - std::strlen(kExtension));
        const auto uid = Platform::ParseInt(digits);
        if (!uid || *uid <= 0 || *uid > kMaxUID || digits[0] == '0' || digits[0] == '+')
            continue;
        if (LoadFile(it->path().string(), static_cast<long>(*uid)))
            m_nNextUID = std::max(m_nNextUID, static_cast<long>(*uid) + 1);
    }
}

bool CPallith::LoadFile(const std::string& path, long uid)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > MAX_FILE_BYTES)
    {
        Trace("skipped " + path + ": not readable or too large");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    if (!std::getline(in, line) || (line != kHeader && line != std::string(kHeader) + "\r"))
    {
        Trace("skipped " + path + ": not a script file");
        return false;
    }

    auto script = std::unique_ptr<CScript>(new CScript(m_lock, uid));
    CScriptItem* item = nullptr;
    int lineNo = 1;
    while (std::getline(in, line))
    {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "[Item]")
        {
            if (script->m_items.size() >= MAX_ITEMS)
            {
                Trace("skipped " + path + ": too many items");
                return false;
            }
            script->m_items.push_back(std::make_shared<CScriptItem>());
            item = script->m_items.back().get();
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
        {
            Trace(Platform::StrFormat("%s:%d: line ignored", path.c_str(), lineNo));
            continue;
        }
        const std::string key = line.substr(0, eq);
        std::string value;
        if (line.size() - eq - 1 > MAX_TEXT_BYTES * 4 ||
            !Unescape(std::string_view(line).substr(eq + 1), value) || value.size() > MAX_TEXT_BYTES)
        {
            Trace(Platform::StrFormat("%s:%d: value ignored", path.c_str(), lineNo));
            continue;
        }
        auto toInt = [&](int& field)
        {
            const auto n = Platform::ParseInt(value);
            if (n && *n >= INT32_MIN && *n <= INT32_MAX)
                field = static_cast<int>(*n);
            else
                Trace(Platform::StrFormat("%s:%d: bad number ignored", path.c_str(), lineNo));
        };
        auto toDouble = [&](double& field)
        {
            const auto d = Platform::ParseDouble(value);
            if (d)
                field = *d;
            else
                Trace(Platform::StrFormat("%s:%d: bad number ignored", path.c_str(), lineNo));
        };
        if (!item)
        {
            if (key == "Name")
                script->m_sName = value;
            else if (key == "RepeatCount")
                toInt(script->m_nRepeatCount);
            else if (key == "HotKeyModifiers")
                toInt(script->m_nHotKeyModifiers);
            else if (key == "HotKeyCode")
                toInt(script->m_nHotKeyCode);
        }
        else
        {
            if (key == "Mode")
                item->m_nMode = ScriptModeFromName(value);
            else if (key == "Command")
                item->m_sCommand = value;
            else if (key == "Description")
                item->m_sDescription = value;
            else if (key == "Repeat")
                toInt(item->m_nRepeat);
            else if (key == "Retries")
                toInt(item->m_nRetries);
            else if (key == "Timeout")
                toDouble(item->m_dTimeout);
            else if (key == "Interval")
                toDouble(item->m_dInterval);
        }
    }
    m_scripts[uid] = std::move(script);
    return true;
}

long CPallith::GetCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<long>(m_scripts.size());
}

std::vector<long> CPallith::GetScriptUIDs() const
{
    std::lock_guard lock(m_lock);
    std::vector<long> uids;
    uids.reserve(m_scripts.size());
    for (const auto& [uid, script] : m_scripts)
        uids.push_back(uid);
    return uids;
}

long CPallith::GetScriptUIDS(long* out, long capacity) const
{
    std::lock_guard lock(m_lock);
    long written = 0;
    for (auto it = m_scripts.begin(); out && it != m_scripts.end() && written < capacity; ++it)
        out[written++] = it->first;
    return written;
}

CScript* CPallith::FindScript(const long& uid) const
{
    std::lock_guard lock(m_lock);
    if (auto it = m_scripts.find(uid); it != m_scripts.end())
        return it->second.get();
    if (auto it = m_pending.find(uid); it != m_pending.end())
        return it->second.get();
    return nullptr;
}

long CPallith::GetScriptUIDFromHotKey(const int& modifiers, const long& key) const
{
    std::lock_guard lock(m_lock);
    if (key == 0)
        return 0; // a script without a hot key has key 0
    for (const auto& [uid, script] : m_scripts)
        if (script->m_nHotKeyModifiers == modifiers && script->m_nHotKeyCode == key)
            return uid;
    return 0;
}

bool CPallith::ScriptExists(const char* name) const
{
    const std::string_view wanted = name ? name : "";
    std::lock_guard lock(m_lock);
    for (const auto& [uid, script] : m_scripts)
        if (Platform::EqualsNoCase(script->m_sName, wanted))
            return true;
    return false;
}

CScript* CPallith::AddScript(long& uid)
{
    std::lock_guard lock(m_lock);
    if (m_nNextUID > kMaxUID)
    {
        m_sLastError = "no free script UID";
        uid = 0;
        return nullptr;
    }
    uid = m_nNextUID++;
    auto script = std::unique_ptr<CScript>(new CScript(m_lock, uid));
    CScript* result = script.get();
    m_pending[uid] = std::move(script);
    return result;
}

long CPallith::AddScript(const long& uid, CScript* script)
{
    std::lock_guard lock(m_lock);
    if (auto it = m_scripts.find(uid); it != m_scripts.end())
        return it->second.get() == script ? 0 : -1;
    auto it = m_pending.find(uid);
    if (it == m_pending.end() || it->second.get() != script)
    {
        m_sLastError = "unknown script";
        return -1;
    }
    m_scripts[uid] = std::move(it->second);
    m_pending.erase(it);
    return 0;
}

long CPallith::SaveScript(const long& uid)
{
    std::string text;
    {
        std::lock_guard lock(m_lock);
        auto it = m_scripts.find(uid);
        if (it == m_scripts.end())
        {
            m_sLastError = "no registered script with UID " + std::to_string(uid);
            return -1;
        }
        const CScript& s = *it->second;
        text = std::string(kHeader) + "\n";
        text += "Name=" + Escape(s.m_sName) + "\n";
        text += "RepeatCount=" + std::to_string(s.m_nRepeatCount) + "\n";
        text += "HotKeyModifiers=" + std::to_string(s.m_nHotKeyModifiers) + "\n";
        text += "HotKeyCode=" + std::to_string(s.m_nHotKeyCode) + "\n";
        for (const auto& item : s.m_items)
        {
            text += "\n[Item]\n";
            text += std::string("Mode=") + ScriptModeName(item->m_nMode) + "\n";
            text += "Command=" + Escape(item->m_sCommand) + "\n";
            text += "Repeat=" + std::to_string(item->m_nRepeat) + "\n";
            text += "Retries=" + std::to_string(item->m_nRetries) + "\n";
            text += "Timeout=" + FormatDouble(item->m_dTimeout) + "\n";
            text += "Interval=" + FormatDouble(item->m_dInterval) + "\n";
            text += "Description=" + Escape(item->m_sDescription) + "\n";
        }
    }

    auto fail = [&](const std::string& why)
    {
        std::lock_guard lock(m_lock);
        m_sLastError = why;
        Trace(why);
        return -1L;
    };
    std::error_code ec;
    fs::create_directories(m_sFolder, ec);
    const std::string target = FileFor(uid);
    const std::string temp = target + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return fail("cannot write " + temp + ": " + std::strerror(errno));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out)
            return fail("cannot write " + temp);
    }
    // Replaced in one step, so a failed save never leaves half a script behind.
    fs::rename(temp, target, ec);
    if (ec)
    {
        fs::remove(temp, ec);
        return fail("cannot save " + target);
    }
    return 0;
}

std::string CPallith::GetLastError() const
{
    std::lock_guard lock(m_lock);
    return m_sLastError;
}
