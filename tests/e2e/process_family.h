// The processes of a run: a process and every descendant of it, read from /proc; and the web engine's
// page (renderer) processes among them.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_desktop.h"

namespace e2e {

// A process's command line, its arguments separated by spaces and ended by one.
inline std::string CommandLine(pid_t pid)
{
    std::string text = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

inline pid_t ParentOf(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

inline std::vector<pid_t> Family(pid_t root)
{
    std::map<pid_t, pid_t> parent;
    // Without exceptions: processes come and go while the folder is read (and this runs on watcher
    // threads too).
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::atoi(name.c_str());
        if (const pid_t ppid = ParentOf(pid))
            parent[pid] = ppid;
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

// One of the web engine's zygotes, or a copy a zygote forked of itself.
inline bool IsZygote(pid_t pid)
{
    return CommandLine(pid).find(" --type=zygote ") != std::string::npos;
}

// The web engine's page (renderer) processes among the descendants of `root`: a process whose command
// line holds --type=renderer, or one forked by the sandboxed zygote. That zygote forks itself once, the
// first copy staying on as its sandbox's init, and forks the page processes from the second copy; every
// one of them keeps the zygote's command line, so a page process is the one two zygotes down. The zygotes
// themselves (the unsandboxed one, the init and its copy) are not page processes.
inline std::vector<pid_t> PageProcesses(pid_t root)
{
    std::vector<pid_t> out;
    for (pid_t p : Family(root)) {
        if (p == root)
            continue;
        const pid_t parent = ParentOf(p);
        if (CommandLine(p).find(" --type=renderer ") != std::string::npos ||
            (IsZygote(parent) && IsZygote(ParentOf(parent))))
            out.push_back(p);
    }
    return out;
}

} // namespace e2e
