// Reading a whole file in tests (log files, script files).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace TestSupport
{

// The file's bytes, or an empty text when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace TestSupport
