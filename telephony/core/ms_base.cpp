/*
 * Keeps the process-wide media settings and the handles of loaded plugins. Payload size and CPU
 * count are separate atomics, so threads can read and set them without a lock. A plugin passes
 * from the folder search through dlopen and its init routine into g_plugins, from which ms_exit
 * closes it.
 */
#include "ms_base.h"

#include <dlfcn.h>
#include <glob.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ua_log.h"

namespace {

const int kDefaultPayloadMaxSize = 1440;

std::atomic<int> g_payload_max_size{kDefaultPayloadMaxSize};
std::atomic<int> g_cpu_count{1};

std::mutex g_plugins_lock;
// Handles from dlopen, added only after the plugin's init routine has run; guarded by
// g_plugins_lock.
std::vector<void *> g_plugins;

// "foo-1.2.so" gives "foo"; "bar.so" gives "bar".
std::string plugin_name(const char *file_name)
{
    const char *dash = strchr(file_name, '-');
    if (dash != nullptr)
        return std::string(file_name, dash);
    std::string name(file_name);
    if (name.size() >= 3)
        name.resize(name.size() - 3);
    return name;
}

} // namespace

extern "C" {

void ms_init(void)
{
    ua_message("ms_init() done");
}

void ms_exit(void)
{
    std::lock_guard<std::mutex> lock(g_plugins_lock);
    for (void *handle : g_plugins)
        dlclose(handle);
    // Without this a second ms_exit would close the same handles again.
    g_plugins.clear();
}

int ms_load_plugins(const char *folder)
{
    std::string pattern = std::string(folder) + "/*.so";
    glob_t found;
    memset(&found, 0, sizeof found);
    int rc = glob(pattern.c_str(), 0, nullptr, &found);
    if (rc == GLOB_NOMATCH || (rc == 0 && found.gl_pathc == 0)) {
        ua_warning("no plugin (*.so) found in %s.", folder);
        globfree(&found);
        return 0;
    }
    if (rc != 0) {
        ua_error("couldn't find next plugin dll.");
        globfree(&found);
        return 0;
    }
    int count = 0;
    for (size_t i = 0; i < found.gl_pathc; ++i) {
        const char *path = found.gl_pathv[i];
        const char *slash = strrchr(path, '/');
        const char *file_name = slash != nullptr ? slash + 1 : path;
        // RTLD_NOW resolves the plugin's symbols here, so a missing function shows as a load
        // failure and not as a crash at its first call. RTLD_LOCAL keeps its names from serving
        // libraries loaded later.
        void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ua_warning("Fail to load plugin %s: %s", path, dlerror());
            continue;
        }
        std::string name = plugin_name(file_name);
        std::string init_name = name + "_init";
        void *symbol = dlsym(handle, init_name.c_str());
        if (symbol == nullptr) {
            ua_warning("Could not locate init routine of plugin %s. Should be %s", file_name,
                       init_name.c_str());
            dlclose(handle);
            continue;
        }
        // Runs before g_plugins_lock is taken, so an init routine that itself loads plugins does
        // not block on the lock.
        reinterpret_cast<void (*)(void)>(symbol)();
        ua_message("Plugin loaded (%s)", path);
        {
            std::lock_guard<std::mutex> lock(g_plugins_lock);
            g_plugins.push_back(handle);
        }
        ++count;
    }
    // path and file_name point into this result, so it can be released only after the loop.
    globfree(&found);
    return count;
}

int ms_get_cpu_count(void)
{
    return g_cpu_count.load();
}

void ms_set_cpu_count(int count)
{
    ua_message("CPU count set to %d", count);
    g_cpu_count.store(count);
}

int ms_get_payload_max_size(void)
{
    return g_payload_max_size.load();
}

int ms_set_payload_max_size(int size)
{
    if (size <= 0)
        size = kDefaultPayloadMaxSize;
    g_payload_max_size.store(size);
    return size;
}

} // extern "C"
