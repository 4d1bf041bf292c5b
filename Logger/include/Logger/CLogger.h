// Writes one log file at a time: the terminal log of a view or the script log of a document.
//
// Lines go, unchanged and in call order, to "<folder>/<name><yyyy-MM-dd HH-mm-ss>.log" (UTC);
// the name part is cleaned first so that no port, controller or script name can leave the
// folder. Each line goes straight to the file (no buffer). Lines written while no file is configured
// are dropped. Every call may come from any thread.
//
// A write that fails (a full or read-only disk) loses nothing silently: the bytes not written are
// counted, the failure handler is told once per file, and when a write succeeds again a line torn
// by the failure is ended and one marker line "<n> bytes not logged" stands for the gap.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

class CLogger
{
public:
    // (level, prefix, unused, lines per file, unused): the terminal builds every logger with
    // (5, "", false, 100000, true). After `maxLinesPerFile` lines the logger goes on in a new
    // file with the same name part, so no file grows without end; 0 or less means no limit.
    CLogger(int level = 5, const std::string& prefix = "", bool unused1 = false, int maxLinesPerFile = 100000,
            bool unused2 = true);
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // Reports failures (folder not made, file not opened) as trace lines.
    void SetDebugTrace(bool on);

    // Told, on the writing thread and without the logger's lock, the first time a configured file
    // cannot be written (again after each ConfigureFilePath): the operator's message.
    using FailureHandler = std::function<void(const std::string& message)>;
    void SetFailureHandler(FailureHandler handler);
    // Test hook: the write(2) every byte goes through (null restores it).
    using WriteFunction = std::function<long(int fd, const char* data, size_t size)>;
    void SetWriteFunction(WriteFunction write);
    // Bytes lost since the last successful write (0 when none are waiting for their marker).
    uint64_t GetLostBytes() const;

    // Closes the current file and opens a new one in `folder` whose name begins with the cleaned
    // `name`. An empty folder means the application's data folder, Logs below it
    // (Platform::GetUserDataFolder: $XDG_DATA_HOME/Brevanto/Logs or ~/.local/share/Brevanto/Logs in
    // the terminal). A missing folder is created. False when no file could be
    // opened; later lines are then dropped.
    bool ConfigureFilePath(const std::string& folder, const std::string& name);

    // One printf-formatted write in the "C" locale. Never pass outside data as the format.
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes the bytes as they are (NUL bytes included), counted as one line.
    void write(std::string_view text);
    // Writes many lines, each ending in '\n', as they are: in one write while the file takes them
    // all, else split where the line limit starts the next file. What a write cannot place is
    // counted and marked as for write().
    void WriteLines(std::string_view lines);

    void CloseLogFile();

    // The file being written ("" when none).
    std::string GetFilePath() const;

    // The name part as it goes into a file name: '/', '\\', ':', NUL and the other control bytes
    // become '_'; cut to 160 bytes.
    static std::string CleanName(std::string_view name);
    static std::string DefaultFolder();

private:
    bool OpenLocked();
    void CloseLocked();
    void Trace(const std::string& text) const;
    // Writes as much as the file takes; the count written. Keeps m_bTorn up to date.
    size_t WriteLocked(std::string_view bytes);
    // Counts lost bytes; the operator's message when this is the file's first failure.
    std::string FailLocked(size_t lost, int error);
    // Writes `text` as `lines` lines into the current file (opening a new one when due); the
    // operator's message when it failed for the first time.
    std::string WriteCountedLocked(std::string_view text, long lines);

    mutable std::mutex m_lock;
    int m_fd = -1;
    bool m_bOpen = false; // configured and not closed: the lines are wanted
    int m_nError = 0;     // errno of the last failed open or write
    FailureHandler m_fnFailure;
    WriteFunction m_fnWrite;
    uint64_t m_nLost = 0;
    bool m_bTorn = false; // the last bytes written end inside a line
    bool m_bTold = false; // the operator has heard of this file's failure
    std::string m_sFolder;
    std::string m_sName;
    std::string m_sPath;
    long m_nLines = 0;
    const int m_nMaxLines;
    bool m_bTrace = false;
};
