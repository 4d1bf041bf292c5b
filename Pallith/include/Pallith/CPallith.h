// The script store: named scripts with a repeat count, a hot key and a list of commands, one
// file per script in the script folder.
//
// Scripts and items handed out stay alive as long as the store: a running script holds
// pointers to them while the editor rewrites the same script on the GUI thread. Items are
// never changed after they are added; DeleteAllItems retires them instead of freeing them.
// A script runner should still prefer Snapshot(), which copies the script under the lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Mode codes of script items, as the script runner acts on them.
enum EScriptMode
{
    SCRIPT_MODE_NONE = 0, // unknown name or the editor's placeholder row: sent unchanged, type 0
    SCRIPT_MODE_ASCII = 1,
    SCRIPT_MODE_BYTESTUFFED = 2,
    SCRIPT_MODE_RAW = 67,
    SCRIPT_MODE_ASCII_LFCR = 996,
    SCRIPT_MODE_ASCII_LF = 997,
    SCRIPT_MODE_ASCII_CR = 998,
    SCRIPT_MODE_PORT = 999,
};

// "Ascii" 1, "ByteStuffed" 2, "Raw" 67, "Ascii (LFCR)" 996, "Ascii (LF)" 997, "Ascii (CR)" 998,
// "Port" 999, matched without regard to case; any other name gives 0.
int ScriptModeFromName(std::string_view name);
// The name of a mode code; "" for 0 and unknown codes.
const char* ScriptModeName(int mode);

// One command of a script. Never changed once added, so it may be read without a lock.
class CScriptItem
{
public:
    int m_nRepeat = 0;
    int m_nRetries = 0;
    int m_nMode = SCRIPT_MODE_NONE;
    double m_dTimeout = 0.0;  // milliseconds
    double m_dInterval = 0.0; // milliseconds
    std::string m_sCommand;
    std::string m_sDescription;
};

// A copy of a script taken under the store's lock, for a runner that must not see the editor's
// changes half-way.
struct CScriptSnapshot
{
    long m_nUID = 0;
    std::string m_sName;
    int m_nRepeatCount = 0;
    int m_nHotKeyModifiers = 0;
    int m_nHotKeyCode = 0;
    std::vector<CScriptItem> m_items;
};

class CPallith;

class CScript
{
public:
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    // A copy: the name may change on the GUI thread while another thread reads it.
    std::string GetScriptName() const;
    void SetScriptName(const char* name);
    int GetRepeatCount() const;
    void SetRepeatCount(const int& count);

    long GetCount() const;
    // Index from 0; null when out of range. The item stays valid while the store exists.
    CScriptItem* GetItem(const int& index) const;
    void DeleteAllItems();
    // Appends an item; the mode is given by name. Returns the new item count. The flag is
    // accepted for the callers' sake and has no meaning here.
    long AddItem(const char* mode, const char* command, const int& repeat, const double& timeout,
                 const double& interval, const int& retries, const char* description, const bool& flag);

    // Modifier bits: 1 Control, 2 Shift, 4 Alt, 8 Caps Lock, 16 function key.
    void SetHotKey(const int& modifiers, const int& key);

    CScriptSnapshot Snapshot() const;

    // Read on the GUI thread only (the hot-key lookup and the editor); written by SetHotKey.
    int m_nHotKeyModifiers = 0;
    int m_nHotKeyCode = 0;

private:
    friend class CPallith;
    CScript(std::mutex& lock, long uid) : m_lock(lock), m_nUID(uid) {}

    std::mutex& m_lock; // the store's
    long m_nUID;
    std::string m_sName;
    int m_nRepeatCount = 1;
    std::vector<std::shared_ptr<CScriptItem>> m_items;
    std::vector<std::shared_ptr<CScriptItem>> m_retired; // freed with the store
};

class CPallith
{
public:
    // The script folder; an empty text means the application's data folder, Scripts below it
    // (Platform::GetUserDataFolder: $XDG_DATA_HOME/Brevanto/Scripts, or
    // ~/.local/share/Brevanto/Scripts in the terminal). Scripts saved there
    // earlier are loaded with their UIDs. A missing folder is created on the first save.
    explicit CPallith(const char* folder);
    ~CPallith();
    CPallith(const CPallith&) = delete;
    CPallith& operator=(const CPallith&) = delete;

    const std::string& GetFolder() const { return m_sFolder; }

    long GetCount() const;
    // Every UID in ascending order.
    std::vector<long> GetScriptUIDs() const;
    // Writes at most `capacity` UIDs; returns the number written.
    long GetScriptUIDS(long* out, long capacity) const;

    CScript* FindScript(const long& uid) const;
    // The UID of the first script with this hot key, or 0 (which FindScript never knows).
    long GetScriptUIDFromHotKey(const int& modifiers, const long& key) const;
    // Names are compared without regard to case.
    bool ScriptExists(const char* name) const;

    // A new empty script with the lowest free UID (never one of a file in the folder, loaded or
    // not). It is listed once registered with AddScript(uid, script). Null, uid 0 and
    // GetLastError set when every UID is taken.
    CScript* AddScript(long& uid);
    // Registers a script that AddScript(uid) made. 0 on success, -1 for a UID or script this
    // store did not make (GetLastError tells why).
    long AddScript(const long& uid, CScript* script);
    // Writes the script's file safely (see Platform/SafeFile.h). 0 on success, -1 on failure
    // (GetLastError tells why: a disk error, or an item time the store would refuse to read).
    long SaveScript(const long& uid);

    // The reason of the last failed call, for the operator.
    std::string GetLastError() const;
    // The script files of the folder that were not loaded, each "<path>: <reason>".
    std::vector<std::string> GetLoadErrors() const;

    // Limits on what a script file may hold; a file beyond them is not loaded.
    static constexpr size_t MAX_FILE_BYTES = 4u * 1024u * 1024u;
    static constexpr size_t MAX_ITEMS = 10000;
    static constexpr size_t MAX_TEXT_BYTES = 64u * 1024u;

private:
    void LoadFolder();
    // Reads, checks and registers one file; false with the reason when it is refused.
    bool LoadFile(const std::string& path, long uid, std::string& why);
    std::string FileFor(long uid) const;

    std::string m_sFolder;
    mutable std::mutex m_lock;
    std::map<long, std::unique_ptr<CScript>> m_scripts; // registered
    std::map<long, std::unique_ptr<CScript>> m_pending; // made, not yet registered
    std::set<long> m_unloaded;                          // UIDs of files in the folder that were refused
    long m_nNextUID = 1;                                // no UID below it is free
    std::string m_sLastError;
    std::vector<std::string> m_loadErrors;
};
