// A whole file as text (empty when it cannot be opened): how the desktop tests read back the program's
// log, its data files, the service's request log and /proc. A read that fails part way (a /proc file
// whose process ends while it is read) gives what was read so far; it never throws.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    return text.str();
}
