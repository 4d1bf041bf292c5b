/*
 * Unix-domain stream sockets for local pipes. A private per-user folder holds the socket files,
 * and CLocalSocket connects, listens, accepts, sends and receives on a non-blocking descriptor.
 * Waits go through the shared FdWait helpers, and Result turns their outcomes into EResult, with
 * Fail storing the error code. A listener records the device and inode of the file it bound, so
 * that Close unlinks only that file.
 */
#include <Platform/LocalSocket.h>

#include "FdWait.h"

#include <Platform/Clock.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

namespace Platform
{

namespace
{

// Hidden in the home folder; the runtime folder is the user's alone anyway.
constexpr const char* kRuntimeFolderName = "brevanto-pipes";
constexpr const char* kHomeFolderName = ".brevanto-pipes";

// Rejects empty names, names too long for sun_path with room for a terminator, and embedded NULs.
// Zeroing sa first leaves the path NUL-terminated.
bool MakeAddress(const std::string& path, sockaddr_un& sa)
{
    sa = sockaddr_un{};
    sa.sun_family = AF_UNIX;
    if (path.empty() || path.size() > MaxLocalSocketPath() || path.find('\0') != std::string::npos)
        return false;
    std::memcpy(sa.sun_path, path.data(), path.size());
    return true;
}

// An absolute folder from the environment, or empty.
std::string AbsoluteFrom(const char* variable)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

} // namespace

// Returns the folder, or an empty string with error set. It uses XDG_RUNTIME_DIR/brevanto-pipes,
// or else HOME/.brevanto-pipes, and gives ENOENT when neither variable holds an absolute path.
std::string GetLocalSocketFolder(int& error)
{
    error = 0;
    std::string base = AbsoluteFrom("XDG_RUNTIME_DIR");
    const char* name = kRuntimeFolderName;
    if (base.empty())
    {
        base = AbsoluteFrom("HOME");
        name = kHomeFolderName;
    }
    if (base.empty())
    {
        error = ENOENT;
        return {};
    }
    // Trailing slashes are cut: HOME=/home/u/ gives /home/u/.brevanto-pipes, and a base of "/"
    // gives /.brevanto-pipes rather than a double slash.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string folder = (base == "/" ? "" : base) + "/" + name;
    // An existing entry is accepted here; the checks below decide whether it may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        error = errno;
        return {};
    }
    struct stat st
    {
    };
    // lstat rather than stat, so a symbolic link is seen as a link and refused below.
    if (::lstat(folder.c_str(), &st) != 0)
    {
        error = errno;
        return {};
    }
    // Someone else's folder, or a link to one, could hand our sockets to another user.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    {
        error = EACCES;
        return {};
    }
    // Group or other permission bits on our own folder are removed rather than refused.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    {
        error = errno;
        return {};
    }
    return folder;
}

size_t MaxLocalSocketPath()
{
    // One byte of sun_path is kept for the terminator.
    return sizeof(sockaddr_un::sun_path) - 1;
}

CLocalSocket::~CLocalSocket()
{
    Close();
}

// Records the code as the last error and always returns eFailed, so callers can return its result
// directly.
CLocalSocket::EResult CLocalSocket::Fail(int error)
{
    m_nLastError.store(error);
    return eFailed;
}

bool CLocalSocket::Open()
{
    // A descriptor already held is closed, along with its bound file, before the new socket
    // replaces it.
    Close();
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return Fail(errno), false;
    return true;
}

bool CLocalSocket::Connect(const std::string& path)
{
    sockaddr_un sa;
    // Every bad name, including an empty one or one with a NUL, is reported as ENAMETOOLONG.
    if (!MakeAddress(path, sa))
        return Fail(ENAMETOOLONG), false;
    if (!Open())
        return false;
    // A local connect completes at once or fails (EAGAIN: the listener's backlog is full).
    int result;
    do
        result = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    while (result != 0 && errno == EINTR);
    if (result != 0)
    {
        const int error = errno;
        Close();
        return Fail(error), false;
    }
    return true;
}

bool CLocalSocket::Listen(const std::string& path, int backlog)
{
    sockaddr_un sa;
    if (!MakeAddress(path, sa))
        return Fail(ENAMETOOLONG), false;
    struct stat st
    {
    };
    // A leftover socket file is removed so that bind can reuse the name; any other kind of file at
    // the path is left alone and refused with EEXIST.
    if (::lstat(path.c_str(), &st) == 0)
    {
        if (!S_ISSOCK(st.st_mode))
            return Fail(EEXIST), false;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return Fail(errno), false;
    }
    if (!Open())
        return false;
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_fd, backlog) != 0)
    {
        const int error = errno;
        Close();
        return Fail(error), false;
    }
    // If lstat fails here, no identity is recorded, and Close will unlink nothing.
    if (::lstat(path.c_str(), &st) == 0)
    {
        m_sBoundPath = path;
        m_nBoundDev = st.st_dev;
        m_nBoundIno = st.st_ino;
    }
    return true;
}

CLocalSocket::EResult CLocalSocket::Wait(short events, uint32_t timeoutMs, const HEvent& stop)
{
    if (m_fd < 0)
        return Fail(EBADF);
    return Result(Detail::WaitFd(m_fd, events, timeoutMs, stop));
}

CLocalSocket::EResult CLocalSocket::Result(Detail::EFdWait result)
{
    return Detail::ToResult<EResult>(result, [this](int error) { return Fail(error); });
}

CLocalSocket::EResult CLocalSocket::WaitReadable(uint32_t timeoutMs, const HEvent& stop)
{
    return Wait(POLLIN, timeoutMs, stop);
}

CLocalSocket::EResult CLocalSocket::Accept(CLocalSocket& connection, uint32_t timeoutMs, const HEvent& stop)
{
    if (m_fd < 0)
        return Fail(EBADF);
    int fd = -1;
    // On any result other than eDone, the target connection is left untouched.
    const EResult result = Result(Detail::AcceptFd(m_fd, fd, timeoutMs, stop));
    if (result == eDone)
    {
        // The target's old descriptor is closed before it takes the new one.
        connection.Close();
        connection.m_fd = fd;
    }
    return result;
}

CLocalSocket::EResult CLocalSocket::SendAll(std::string_view data, uint32_t timeoutMs, const HEvent& stop)
{
    if (m_fd < 0)
        return Fail(EBADF);
    size_t sent = 0;
    // The count in sent is not passed on; a partial send shows only as the failed, timed-out or
    // stopped result.
    return Result(Detail::SendAllFd(m_fd, data, sent, timeoutMs, stop));
}

CLocalSocket::EResult CLocalSocket::Receive(char* buffer, size_t size, size_t& received)
{
    received = 0;
    if (m_fd < 0)
        return Fail(EBADF);
    for (;;)
    {
        const ssize_t n = ::recv(m_fd, buffer, size, 0);
        if (n > 0)
        {
            received = static_cast<size_t>(n);
            return eDone;
        }
        // recv returns 0 both at end of stream and for a zero-size buffer; only end of stream is
        // eClosed.
        if (n == 0)
            return size == 0 ? eDone : eClosed;
        if (errno == EINTR)
            continue;
        // When the non-blocking socket has no data at the moment, the result is eTimedOut rather
        // than a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return eTimedOut;
        return Fail(errno);
    }
}

void CLocalSocket::Close()
{
    if (m_fd < 0)
        return;
    if (!m_sBoundPath.empty())
    {
        // A later listener may have taken the name over: remove only the file bound here.
        struct stat st
        {
        };
        if (::lstat(m_sBoundPath.c_str(), &st) == 0 && st.st_dev == m_nBoundDev && st.st_ino == m_nBoundIno)
            ::unlink(m_sBoundPath.c_str());
        m_sBoundPath.clear();
    }
    ::close(m_fd);
    // Marks the socket closed, so a second Close, or the destructor, does nothing.
    m_fd = -1;
}

} // namespace Platform
