// A whole file as text (empty when it cannot be read): how the desktop tests read back the program's
// log, its data files, the service's request log and /proc.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
