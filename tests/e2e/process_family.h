// The processes of a run: a process and every descendant of it, read from /proc.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_desktop.h"

namespace e2e {

inline std::vector<pid_t> Family(pid_t root)
{
    std::map<pid_t, pid_t> parent;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadAll("/proc/" + name + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parent[std::atoi(name.c_str())] = ppid;
    }
    std::vector<pid_t> out = {root};
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (const auto &[pid, pp] : parent) {
            if (pp == out[i])
                out.push_back(pid);
        }
    }
    return out;
}

// The web engine's page processes of a client: those a process of the web engine forks (its zygote's).
inline std::vector<pid_t> PageProcesses(pid_t client)
{
    std::vector<pid_t> pages;
    for (pid_t pid : Family(client)) {
        const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (pid == client || close == std::string::npos)
            continue;
        const pid_t parent = std::atoi(stat.c_str() + close + 4);
        if (ReadAll("/proc/" + std::to_string(parent) + "/cmdline").find("QtWebEngineProcess") !=
            std::string::npos)
            pages.push_back(pid);
    }
    return pages;
}

} // namespace e2e
