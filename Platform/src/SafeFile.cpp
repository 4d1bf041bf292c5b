/*
 * WriteFileSafely replaces a file as one step. It writes a hidden temporary beside the file with a
 * random name, copies the old mode, syncs, renames it over the target and then syncs the folder.
 * Any failure before the rename has completed removes the temporary. A process-wide probe, set by
 * SetSafeWriteProbe and copied under a lock on each call, can inject an errno value before the
 * create, each write chunk, the sync and the rename. ReadRegularFile reads a whole regular file up
 * to a size cap, refuses every other file type, and reports a missing file apart from other
 * errors.
 */
#include <Platform/SafeFile.h>
#include <Platform/Text.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{

namespace
{

// Written in pieces, so that a disk that fills up half-way is met the same way every time.
constexpr size_t kChunk = 64 * 1024;

// g_probeLock guards g_probe. Each write copies the probe so that it runs without the lock held.
std::mutex g_probeLock;
FSafeWriteProbe g_probe;

std::string ErrnoText(int error)
{
    char buffer[256];
    // Relies on the strerror_r form that returns a char pointer, which need not point into buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

void Tell(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

// A descriptor closed on every way out.
class CFd
{
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd)
    {
        Close();
        m_fd = fd;
    }
    // The result of close(2), which reports late write errors on some file systems.
    int Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int m_fd;
};

// 64 random bits as hex: a name an attacker cannot plant in advance.
std::string RandomTag()
{
    uint64_t bits = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&bits);
    size_t have = 0;
    // Loops over short reads and EINTR. Any other error leaves have short and falls back below.
    while (have < sizeof bits)
    {
        const ssize_t n = getrandom(bytes + have, sizeof bits - have, 0);
        if (n > 0)
            have += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            break;
    }
    if (have < sizeof bits)
    {
        // No entropy source: still unique per attempt; O_EXCL keeps it safe.
        static std::atomic<uint64_t> counter{0};
        bits ^= static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr)) ^ ++counter;
    }
    return StrFormat("%016llx", static_cast<unsigned long long>(bits));
}

} // namespace

void SetSafeWriteProbe(FSafeWriteProbe probe)
{
    std::lock_guard lock(g_probeLock);
    g_probe = std::move(probe);
}

bool WriteFileSafely(const std::string& path, std::string_view contents, std::string* error)
{
    FSafeWriteProbe probe;
    {
        std::lock_guard lock(g_probeLock);
        probe = g_probe;
    }
    auto ask = [&](ESafeWriteStep step, const std::string& temporary, size_t written)
    { return probe ? probe(step, temporary, written) : 0; };

    // Examples: "a/b.txt" splits into "a" and "b.txt", "/x" into "/" and "x", and "x" into "." and
    // "x". For "dir/" the base is empty and the path is rejected.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty())
    {
        Tell(error, "cannot write " + path + ": not a file name");
        return false;
    }

    struct stat old
    {
    };
    // stat follows links. A link to a regular file therefore counts as replacing, and the rename
    // then replaces the link itself.
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode))
    {
        Tell(error, "cannot write " + path + ": it is not a regular file");
        return false;
    }

    // Create the temporary file; a name taken meanwhile (even by a planted link) is skipped.
    std::string temporary;
    CFd fd;
    // Only EEXIST leads to another of the 16 tries; any other open error stops at once.
    for (int attempt = 0; attempt < 16 && fd.Get() < 0; ++attempt)
    {
        // Example: "a/b.txt" gives "a/.b.txt.<16 hex digits>.tmp". The root folder is written as
        // empty to avoid "//".
        temporary = (folder == "/" ? "" : folder) + "/." + base + "." + RandomTag() + ".tmp";
        if (const int e = ask(ESafeWriteStep::Create, temporary, 0))
        {
            Tell(error, "cannot write " + path + ": " + ErrnoText(e));
            return false;
        }
        const int made =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (made >= 0)
            fd.Reset(made);
        else if (errno != EEXIST)
        {
            Tell(error, "cannot write " + path + ": " + ErrnoText(errno));
            return false;
        }
    }
    if (fd.Get() < 0)
    {
        Tell(error, "cannot write " + path + ": no free temporary name in " + folder);
        return false;
    }

    // Callers pass errno as an argument, so it is read before close and unlink can change it.
    auto fail = [&](const std::string& what, int e)
    {
        fd.Close();
        ::unlink(temporary.c_str());
        Tell(error, what + path + ": " + ErrnoText(e));
        return false;
    };

    // The mode is copied only when replacing. A new file gets 0666 less the umask.
    if (replacing && ::fchmod(fd.Get(), old.st_mode & 07777) != 0)
        return fail("cannot write ", errno);
    size_t written = 0;
    while (written < contents.size())
    {
        if (const int e = ask(ESafeWriteStep::Write, temporary, written))
            return fail("cannot write ", e);
        const ssize_t n =
            ::write(fd.Get(), contents.data() + written, std::min(contents.size() - written, kChunk));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 bytes is reported as ENOSPC.
        if (n <= 0)
            return fail("cannot write ", n < 0 ? errno : ENOSPC);
        written += static_cast<size_t>(n);
    }
    if (const int e = ask(ESafeWriteStep::Sync, temporary, written))
        return fail("cannot write ", e);
    if (::fsync(fd.Get()) != 0)
        return fail("cannot write ", errno);
    if (fd.Close() != 0)
        return fail("cannot write ", errno);
    if (const int e = ask(ESafeWriteStep::Rename, temporary, written))
        return fail("cannot replace ", e);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail("cannot replace ", errno);

    // The rename itself lasts only once the folder is on the disk.
    CFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // EINVAL from the directory fsync is tolerated. Any other failure returns false, even though
    // the file has already been replaced.
    if (dir.Get() < 0 || (::fsync(dir.Get()) != 0 && errno != EINVAL))
    {
        Tell(error, path + " was written, but its folder could not be synced: " + ErrnoText(errno));
        return false;
    }
    return true;
}

// text is empty on every result except Read. A file removed between the stat and the open still
// counts as Missing.
EReadFile ReadRegularFile(const std::string& path, size_t maxBytes, std::string& text, std::string* error)
{
    text.clear();
    // Looked at before it is opened, so that no device is ever opened by mistake.
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0)
    {
        if (errno == ENOENT)
            return EReadFile::Missing;
        Tell(error, "cannot read " + path + ": " + ErrnoText(errno));
        return EReadFile::Failed;
    }
    auto notRegular = [&]
    {
        Tell(error, "cannot read " + path + ": it is not a regular file");
        return EReadFile::Failed;
    };
    if (!S_ISREG(st.st_mode))
        return notRegular();
    // Without blocking: should a FIFO take the file's place meanwhile, the open does not wait.
    CFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0)
    {
        if (errno == ENOENT)
            return EReadFile::Missing;
        Tell(error, "cannot read " + path + ": " + ErrnoText(errno));
        return EReadFile::Failed;
    }
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return notRegular();
    auto tooLarge = [&]
    {
        text.clear();
        Tell(error, StrFormat("cannot read %s: it is larger than %zu bytes", path.c_str(), maxBytes));
        return EReadFile::Failed;
    };
    // The size is checked up front. Bytes are counted again while reading, because the file can
    // grow. A maxBytes of 0 accepts only an empty file.
    if (static_cast<uint64_t>(st.st_size) > maxBytes)
        return tooLarge();
    char buffer[8192];
    for (;;)
    {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            text.clear();
            Tell(error, "cannot read " + path + ": " + ErrnoText(errno));
            return EReadFile::Failed;
        }
        if (n == 0)
            return EReadFile::Read;
        if (text.size() + static_cast<size_t>(n) > maxBytes)
            return tooLarge();
        text.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace Platform
