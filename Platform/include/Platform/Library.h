// Dynamic loading of our own libraries, always by absolute path.
#pragma once

#include <memory>
#include <string>

namespace Platform
{

class CLibrary
{
public:
    ~CLibrary();
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    // Loads by absolute path; a relative path is refused (a search path could redirect it).
    static std::unique_ptr<CLibrary> Load(const std::string& absolutePath, std::string* error = nullptr);
    // Loads "fileName" from the folder that holds the module containing addressInModule
    // (the library that asks), or from the program's folder when that address is null.
    static std::unique_ptr<CLibrary> LoadBeside(const void* addressInModule, const std::string& fileName,
                                                std::string* error = nullptr);

    void* Symbol(const char* name) const;
    const std::string& Path() const { return m_path; }

private:
    CLibrary(void* handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}
    void* m_handle;
    std::string m_path;
};

// The folder of the running program, without a trailing '/'.
std::string ProgramFolder();
// The folder of the library or program that contains the address, without a trailing '/'.
std::string ModuleFolder(const void* addressInModule);

} // namespace Platform
