/*
 * Loads shared libraries through dlopen, from absolute paths only, and finds the folder of the
 * program or of a loaded module, so a library can be loaded from beside the code that asks for it.
 * CLibrary owns the handle and closes it when destroyed.
 */
#include <Platform/Library.h>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace Platform
{

namespace
{

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // The root keeps its slash: "/x" gives "/", "/usr/lib/a.so" gives "/usr/lib", and a bare name
    // gives an empty string.
    return path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

CLibrary::~CLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

std::unique_ptr<CLibrary> CLibrary::Load(const std::string& absolutePath, std::string* error)
{
    if (absolutePath.empty() || absolutePath.front() != '/')
    {
        if (error)
            *error = "not an absolute path: " + absolutePath;
        return nullptr;
    }
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at its first
    // call. RTLD_LOCAL keeps the library's symbols out of later lookups made for other libraries.
    void* handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        if (error)
        {
            // dlerror returns the text of the latest error, so it is read right away.
            const char* text = dlerror();
            *error = text ? text : "dlopen failed";
        }
        return nullptr;
    }
    return std::unique_ptr<CLibrary>(new CLibrary(handle, absolutePath));
}

std::unique_ptr<CLibrary> CLibrary::LoadBeside(const void* addressInModule, const std::string& fileName,
                                               std::string* error)
{
    if (fileName.empty() || fileName.find('/') != std::string::npos)
    {
        if (error)
            *error = "not a plain file name: " + fileName;
        return nullptr;
    }
    // A null address stands for the main program's folder.
    const std::string folder = addressInModule ? ModuleFolder(addressInModule) : ProgramFolder();
    if (folder.empty())
    {
        if (error)
            *error = "cannot tell the module's folder";
        return nullptr;
    }
    return Load(folder + "/" + fileName, error);
}

void* CLibrary::Symbol(const char* name) const
{
    return m_handle ? dlsym(m_handle, name) : nullptr;
}

std::string ProgramFolder()
{
    char buffer[PATH_MAX];
    // One byte is held back; readlink writes no terminator, so n is used as the length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    return FolderOf(std::string(buffer, static_cast<size_t>(n)));
}

std::string ModuleFolder(const void* addressInModule)
{
    Dl_info info{};
    if (dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    // dladdr can report a relative name, and realpath makes it absolute.
    if (path.empty() || path.front() != '/')
    {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) == nullptr)
            return {};
        path = resolved;
    }
    return FolderOf(path);
}

} // namespace Platform
