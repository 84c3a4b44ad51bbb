// The seam in front of mkdir(): see folder_seam.h.
#include "folder_seam.h"

#include <errno.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>

extern "C" int __real_mkdir(const char *path, mode_t mode);

namespace folderseam {
namespace {

std::mutex g_lock;
// Read and written under g_lock; the counter is atomic, so refused() needs no lock.
std::string g_root; // empty: not confined
std::atomic<int> g_refused{0};

bool inside(const char *path, const std::string &root)
{
    const std::size_t n = root.size();
    // The character after the root has to end the path or be a slash; otherwise a root /tmp/a
    // would also admit /tmp/ab.
    if (std::strncmp(path, root.c_str(), n) != 0 || (path[n] != '\0' && path[n] != '/'))
        return false;
    // A step counts as climbing only when the two dots are the whole name, so /..x is let through.
    for (const char *p = path + n; (p = std::strstr(p, "/..")) != nullptr; p += 3) {
        if (p[3] == '\0' || p[3] == '/')
            return false;
    }
    return true;
}

} // namespace

void confine(const std::string &root)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_root = root;
    // Closing slashes are cut because inside() expects the slash right after the root.
    while (g_root.size() > 1 && g_root.back() == '/')
        g_root.pop_back();
    g_refused.store(0);
}

void release()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_root.clear();
}

int refused()
{
    return g_refused.load();
}

} // namespace folderseam

extern "C" int __wrap_mkdir(const char *path, mode_t mode)
{
    {
        std::lock_guard<std::mutex> hold(folderseam::g_lock);
        if (!folderseam::g_root.empty() && (!path || !folderseam::inside(path, folderseam::g_root))) {
            folderseam::g_refused.fetch_add(1);
            errno = EACCES;
            return -1;
        }
    }
    return __real_mkdir(path, mode);
}
