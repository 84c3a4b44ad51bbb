// Small readings shared by the SDK's measured runs: the monotonic clock, integer settings from the
// environment, the process's resident memory, its threads' run times and wake-ups.
#pragma once

#include <dirent.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

inline int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline int env_int(const char *name, int fallback)
{
    const char *v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

// VmRSS of this process, in kB.
inline long rss_kb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return atol(line.c_str() + 6);
    return 0;
}

// One thread's time on a CPU (schedstat, in nanoseconds) and its context switches (voluntary and not).
struct ThreadSample
{
    std::string name;
    int64_t run_ns = 0;
    long switches = 0;
};

// Every thread of this process by thread id, but the one named by `skip` (a thread id, or empty).
inline std::map<std::string, ThreadSample> sample_threads(const std::string &skip = std::string())
{
    std::map<std::string, ThreadSample> out;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || skip == e->d_name)
            continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        ThreadSample &t = out[e->d_name];
        std::ifstream(dir + "/comm") >> t.name;
        std::ifstream(dir + "/schedstat") >> t.run_ns;
        std::ifstream f(dir + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.find("ctxt_switches:") != std::string::npos)
                t.switches += atol(line.c_str() + line.find(':') + 1);
    }
    closedir(d);
    return out;
}
