/*
 * Keeps scripts in memory keyed by UID and mirrors each one to its own text file in the folder.
 * The constructor scans the folder once; each file goes through ParseScriptFile, then
 * ValidateScriptFile, and LoadFile registers it, while a refused file keeps its UID reserved in
 * m_unloaded. A new script takes two steps: AddScript(uid) reserves a UID and parks the script in
 * m_pending, then AddScript(uid, script) moves it into m_scripts, after which SaveScript can write
 * it. Every CScript locks the store's single mutex, so script accessors and store calls serialize
 * against each other; SaveScript builds the text under that lock and writes the file outside it.
 */
#include <Pallith/CPallith.h>

#include <Platform/AppName.h>
#include <Platform/SafeFile.h>
#include <Platform/Text.h>
#include <Platform/Trace.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace
{

// Pairs a mode's file name with its code; ScriptModeFromName and ScriptModeName both scan kModes
// in order.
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

// Must be the file's first line exactly, after any CR is stripped; ParseScriptFile refuses a file
// whose first line differs.
constexpr const char* kHeader = "BrevantoScript 1";
// File names are the decimal UID plus this extension, so UID 12 is stored as "12.script" in the
// folder.
constexpr const char* kExtension = ".script";
// Upper bound on UIDs, used both when reading file names in LoadFolder and when AddScript looks
// for a free UID.
constexpr long kMaxUID = INT32_MAX;
// The longest reply wait a script may ask for: what a signed 32-bit millisecond count holds.
constexpr double kMaxTimeoutMs = 2147483647.0;

// Used only when the constructor gets a null or empty folder text.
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
            // Any other control byte or DEL becomes \x with two uppercase hex digits, e.g. byte
            // 0x1B is written "\x1B"; bytes 0x80 and above pass unchanged because c is unsigned
            // char.
            if (c < 0x20 || c == 0x7F)
                out += Platform::StrFormat("\\x%02X", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

// Returns -1 for any non-hex character, which Unescape treats as a malformed escape.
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
        // A backslash at the very end has no escape letter after it, so the whole value is
        // refused.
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
            // \x needs two more characters: for the text "\x4" (size 3) i is 1 at the x, i + 2 is
            // 3, so it is refused.
            if (i + 2 >= text.size())
                return false;
            const int hi = HexDigit(text[i + 1]);
            const int lo = HexDigit(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            // For "\x1B" hi is 1 and lo is 11, giving byte 27; i += 2 skips both digits before the
            // loop's own ++i.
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

// Seventeen significant digits tell any two doubles apart, so a saved Timeout or Interval is not
// rounded in the file.
std::string FormatDouble(double value)
{
    return Platform::StrFormat("%.17g", value);
}

void Trace(const std::string& text)
{
    Platform::OutputDebugString("Pallith: " + text + "\n");
}

// A script file's fields as written, before any check.
struct CScriptFile
{
    std::string name;
    // Same default as CScript::m_nRepeatCount, so a file without a RepeatCount line loads like a
    // new script.
    int repeatCount = 1;
    int hotKeyModifiers = 0;
    int hotKeyCode = 0;
    std::vector<CScriptItem> items;
};

// The lines of a text, without their line ends (LF or CR LF).
class CLines
{
public:
    explicit CLines(std::string_view text) : m_text(text) {}
    bool Next(std::string_view& line)
    {
        // A text ending in "\n" yields no empty last line because m_start then equals the size;
        // "a\n\nb" yields "a", "" and "b".
        if (m_start >= m_text.size())
            return false;
        size_t end = m_text.find('\n', m_start);
        if (end == std::string_view::npos)
            end = m_text.size();
        line = m_text.substr(m_start, end - m_start);
        m_start = end + 1;
        // Strips one CR so files with CR LF ends read the same as LF files.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Counts the lines handed out, starting at 1 for the header, for the trace messages.
        ++m_number;
        return true;
    }
    int Number() const { return m_number; }

private:
    std::string_view m_text;
    size_t m_start = 0;
    int m_number = 0;
};

// Parse, one field: a number that does not read keeps the field's default (false).
bool SetInt(int& field, const std::string& value)
{
    // The parsed value must fit a 32-bit int: "3000000000" is refused and the field keeps its
    // earlier value.
    const auto n = Platform::ParseInt(value);
    if (!n || *n < INT32_MIN || *n > INT32_MAX)
        return false;
    field = static_cast<int>(*n);
    return true;
}

// Only the text is checked here; the ranges of times are left to CheckItem.
bool SetDouble(double& field, const std::string& value)
{
    const auto d = Platform::ParseDouble(value);
    if (d)
        field = *d;
    return d.has_value();
}

// Parse, one key: false for a number that does not read. Unknown keys are ignored.
bool SetField(CScriptFile& file, CScriptItem* item, std::string_view key, std::string& value)
{
    // A null item means no [Item] line has been seen yet, so the key belongs to the script; after
    // the first [Item] a Name line falls into the item branch and is ignored.
    if (!item)
    {
        if (key == "Name")
            file.name = std::move(value);
        else if (key == "RepeatCount")
            return SetInt(file.repeatCount, value);
        else if (key == "HotKeyModifiers")
            return SetInt(file.hotKeyModifiers, value);
        else if (key == "HotKeyCode")
            return SetInt(file.hotKeyCode, value);
        // Unknown script keys return true, so they are skipped without a trace.
        return true;
    }
    // An unknown mode name yields 0 with no trace.
    if (key == "Mode")
        item->m_nMode = ScriptModeFromName(value);
    else if (key == "Command")
        item->m_sCommand = std::move(value);
    else if (key == "Description")
        item->m_sDescription = std::move(value);
    else if (key == "Repeat")
        return SetInt(item->m_nRepeat, value);
    else if (key == "Retries")
        return SetInt(item->m_nRetries, value);
    else if (key == "Timeout")
        return SetDouble(item->m_dTimeout, value);
    else if (key == "Interval")
        return SetDouble(item->m_dInterval, value);
    return true;
}

// Parse: the file's lines into fields. A malformed line, escape or number is traced and leaves
// its field at the default; a file without the tag or with too many items is refused (false,
// with the reason).
bool ParseScriptFile(const std::string& path, std::string_view text, CScriptFile& file, std::string& why)
{
    CLines lines(text);
    std::string_view line;
    // An empty text or a different first line refuses the file.
    if (!lines.Next(line) || line != kHeader)
    {
        why = "not a script file";
        return false;
    }
    auto trace = [&](const char* what)
    { Trace(Platform::StrFormat("%s:%d: %s", path.c_str(), lines.Number(), what)); };
    CScriptItem* item = nullptr;
    while (lines.Next(line))
    {
        // Blank lines, including those SaveScript writes before each [Item], and lines starting
        // with # are skipped.
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "[Item]")
        {
            // Checked before adding, so a file holds at most MAX_ITEMS items; the 10001st [Item]
            // line refuses the whole file.
            if (file.items.size() >= CPallith::MAX_ITEMS)
            {
                why = "too many items";
                return false;
            }
            // emplace_back may move earlier items, but item is replaced right away and only ever
            // points at the last element.
            item = &file.items.emplace_back();
            continue;
        }
        // The key ends at the first '=', so a value may itself contain '='.
        const size_t eq = line.find('=');
        std::string value;
        // The raw length is bounded before unescaping: at most four escaped bytes ("\xHH") make
        // one decoded byte, so four times MAX_TEXT_BYTES admits any value that may decode within
        // the limit, and the decoded size is checked again after.
        if (eq == std::string_view::npos)
            trace("line ignored");
        else if (line.size() - eq - 1 > CPallith::MAX_TEXT_BYTES * 4 ||
                 !Unescape(line.substr(eq + 1), value) || value.size() > CPallith::MAX_TEXT_BYTES)
            trace("value ignored");
        else if (!SetField(file, item, line.substr(0, eq), value))
            trace("bad number ignored");
    }
    // A file reaching its end is accepted even when some of its lines were ignored.
    return true;
}

// Validate: an item whose times no run could keep (a reply wait Stop could not end). Empty when
// the item is sound; `index` counts from 0.
std::string CheckItem(const CScriptItem& item, size_t index)
{
    // A Timeout must be finite and from 0 to kMaxTimeoutMs, so -1 or 3e9 is refused; the message
    // numbers items from 1.
    if (!std::isfinite(item.m_dTimeout) || item.m_dTimeout < 0.0 || item.m_dTimeout > kMaxTimeoutMs)
        return Platform::StrFormat("item %zu: Timeout=%g is not a time-out from 0 to 2147483647 ms",
                                   index + 1, item.m_dTimeout);
    // Interval only has to be finite; a negative interval passes.
    if (!std::isfinite(item.m_dInterval))
        return Platform::StrFormat("item %zu: Interval=%g is not a finite number", index + 1,
                                   item.m_dInterval);
    return {};
}

// Stops at the first bad item with its message in why; why is reassigned for each item, so it ends
// empty on success.
bool ValidateScriptFile(const CScriptFile& file, std::string& why)
{
    for (size_t i = 0; i < file.items.size(); ++i)
        if (why = CheckItem(file.items[i], i); !why.empty())
            return false;
    return true;
}

} // namespace

// Matching ignores case, so "ascii (lf)" gives SCRIPT_MODE_ASCII_LF.
int ScriptModeFromName(std::string_view name)
{
    for (const auto& mode : kModes)
        if (Platform::EqualsNoCase(name, mode.name))
            return mode.code;
    return SCRIPT_MODE_NONE;
}

// Code 0 and unknown codes give "", which SaveScript writes as "Mode=" and which reads back as 0.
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
    // A null name is stored as an empty name.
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

// Returns a raw pointer that outlives a later DeleteAllItems, since that call retires items rather
// than freeing them.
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
    // The moves leave null pointers behind, so the list is emptied after them.
    m_items.clear();
}

long CScript::AddItem(const char* mode, const char* command, const int& repeat, const double& timeout,
                      const double& interval, const int& retries, const char* description, const bool&)
{
    // The item is built before the lock is taken, so the lock is held only for the push_back.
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
    // The first item added returns 1.
    return static_cast<long>(m_items.size());
}

void CScript::SetHotKey(const int& modifiers, const int& key)
{
    // Both fields change under one lock, so Snapshot sees the pair together.
    std::lock_guard lock(m_lock);
    m_nHotKeyModifiers = modifiers;
    m_nHotKeyCode = key;
}

CScriptSnapshot CScript::Snapshot() const
{
    // Items are copied by value, so a later DeleteAllItems or AddItem leaves the copy as it was.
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
    // Trailing slashes go but a lone "/" stays; "/data/scripts//" becomes "/data/scripts", so
    // FileFor joins with a single slash.
    while (m_sFolder.size() > 1 && m_sFolder.back() == '/')
        m_sFolder.pop_back();
    // Runs without the lock: no other thread can reach the store before the constructor returns.
    LoadFolder();
}

CPallith::~CPallith() = default;

std::string CPallith::FileFor(long uid) const
{
    // For folder "/data/scripts" and UID 7 this gives "/data/scripts/7.script".
    return m_sFolder + "/" + std::to_string(uid) + kExtension;
}

void CPallith::LoadFolder()
{
    std::error_code ec;
    // The error_code overloads keep an unreadable or missing folder from throwing.
    fs::directory_iterator it(m_sFolder, ec);
    if (ec)
        return; // a missing folder holds no scripts yet
    // An error while iterating ends the scan; scripts already loaded stay.
    for (const fs::directory_iterator end; it != end; it.increment(ec))
    {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        // A name must be longer than the extension, so a file called only ".script" is skipped.
        if (name.size() <= std::strlen(kExtension) || !name.ends_with(kExtension))
            continue;
        const std::string digits = name.substr(0, name.size() - std::strlen(kExtension));
        const auto uid = Platform::ParseInt(digits);
        // Only plain decimal names are taken: "007.script" and "+7.script" are skipped so no two
        // file names map to one UID, and "0.script" is skipped as well.
        if (!uid || *uid <= 0 || *uid > kMaxUID || digits[0] == '0' || digits[0] == '+')
            continue;
        std::string why;
        if (!LoadFile(it->path().string(), static_cast<long>(*uid), why))
        {
            // The file stays, and so does its UID: a new script must never be saved over it.
            m_unloaded.insert(static_cast<long>(*uid));
            m_loadErrors.push_back(it->path().string() + ": " + why);
            Trace("skipped " + m_loadErrors.back());
        }
    }
}

bool CPallith::LoadFile(const std::string& path, long uid, std::string& why)
{
    std::string text;
    // At most MAX_FILE_BYTES are read; on Failed, why keeps the reason ReadRegularFile gave.
    switch (Platform::ReadRegularFile(path, MAX_FILE_BYTES, text, &why))
    {
    case Platform::EReadFile::Read:
        break;
    case Platform::EReadFile::Missing:
        why = "gone while the folder was read";
        return false;
    case Platform::EReadFile::Failed:
        return false;
    }
    CScriptFile file;
    if (!ParseScriptFile(path, text, file, why) || !ValidateScriptFile(file, why))
        return false;

    // The new script shares the store's mutex; only CPallith, as a friend, can call this
    // constructor.
    auto script = std::unique_ptr<CScript>(new CScript(m_lock, uid));
    script->m_sName = std::move(file.name);
    script->m_nRepeatCount = file.repeatCount;
    script->m_nHotKeyModifiers = file.hotKeyModifiers;
    script->m_nHotKeyCode = file.hotKeyCode;
    script->m_items.reserve(file.items.size());
    for (auto& item : file.items)
        script->m_items.push_back(std::make_shared<CScriptItem>(std::move(item)));
    // Each UID comes from one file name, so no loaded script replaces another here.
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

// A null out or a capacity of 0 or less writes nothing and returns 0; UIDs come in ascending order
// because m_scripts is a std::map.
long CPallith::GetScriptUIDS(long* out, long capacity) const
{
    std::lock_guard lock(m_lock);
    long written = 0;
    for (auto it = m_scripts.begin(); out && it != m_scripts.end() && written < capacity; ++it)
        out[written++] = it->first;
    return written;
}

// Pending scripts are found too, so an editor can fill a new script before it is registered.
CScript* CPallith::FindScript(const long& uid) const
{
    std::lock_guard lock(m_lock);
    if (auto it = m_scripts.find(uid); it != m_scripts.end())
        return it->second.get();
    if (auto it = m_pending.find(uid); it != m_pending.end())
        return it->second.get();
    return nullptr;
}

// When several scripts share a hot key the lowest UID wins; pending scripts are not searched.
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

// Only registered scripts count; their names are read directly under the store's lock.
bool CPallith::ScriptExists(const char* name) const
{
    const std::string_view wanted = name ? name : "";
    std::lock_guard lock(m_lock);
    for (const auto& [uid, script] : m_scripts)
        if (Platform::EqualsNoCase(script->m_sName, wanted))
            return true;
    return false;
}

// With files 1 and 2 loaded and 3 refused, the first call skips 1, 2 and 3, returns 4 and leaves
// m_nNextUID at 5.
CScript* CPallith::AddScript(long& uid)
{
    std::lock_guard lock(m_lock);
    // UIDs are never given back while the store lives, so the lowest free one only grows.
    while (m_nNextUID <= kMaxUID &&
           (m_scripts.count(m_nNextUID) || m_pending.count(m_nNextUID) || m_unloaded.count(m_nNextUID)))
        ++m_nNextUID;
    if (m_nNextUID > kMaxUID)
    {
        m_sLastError = "no free script UID: every UID from 1 to 2147483647 is taken";
        uid = 0;
        return nullptr;
    }
    uid = m_nNextUID++;
    auto script = std::unique_ptr<CScript>(new CScript(m_lock, uid));
    CScript* result = script.get();
    m_pending[uid] = std::move(script);
    return result;
}

// Registering a script that is already registered under this UID succeeds again with 0.
long CPallith::AddScript(const long& uid, CScript* script)
{
    std::lock_guard lock(m_lock);
    if (auto it = m_scripts.find(uid); it != m_scripts.end())
    {
        if (it->second.get() == script)
            return 0;
        m_sLastError = "UID " + std::to_string(uid) + " belongs to another script";
        return -1;
    }
    auto it = m_pending.find(uid);
    if (it == m_pending.end() || it->second.get() != script)
    {
        m_sLastError = "UID " + std::to_string(uid) + " was not made for this script";
        return -1;
    }
    // Ownership moves from m_pending to m_scripts; the script's address does not change, so
    // pointers held by callers stay valid.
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
        // s is used only while the lock is held.
        const CScript& s = *it->second;
        // What the store would refuse to read is not written either.
        for (size_t i = 0; i < s.m_items.size(); ++i)
            if (const std::string why = CheckItem(*s.m_items[i], i); !why.empty())
            {
                m_sLastError = "script \"" + s.m_sName + "\" not saved: " + why;
                Trace(m_sLastError);
                return -1;
            }
        // Header line, four script keys, then for each item a blank line, [Item] and seven keys,
        // the layout ParseScriptFile reads back.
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

    std::error_code ec;
    // Creates the folder and any missing parents on the first save; an existing folder is not an
    // error.
    fs::create_directories(m_sFolder, ec);
    // A unique temporary file renamed over the old one: concurrent saves each publish a whole
    // file, and a failed save leaves the old one as it was.
    std::string why;
    if (!Platform::WriteFileSafely(FileFor(uid), text, &why))
    {
        // The lock is taken again only to record the reason.
        std::lock_guard lock(m_lock);
        m_sLastError = why;
        Trace(why);
        return -1;
    }
    return 0;
}

// Returns a copy, so the caller may read it without the lock.
std::vector<std::string> CPallith::GetLoadErrors() const
{
    std::lock_guard lock(m_lock);
    return m_loadErrors;
}

std::string CPallith::GetLastError() const
{
    std::lock_guard lock(m_lock);
    return m_sLastError;
}
