/*
 * Keeps the set of files whose last save failed, so that only the first failure in a row is
 * logged, while the handler hears of each one.
 */
#include "data/save_failures.h"

#include <cstring>
#include <mutex>
#include <set>

#include "data/logger.h"

namespace {

std::mutex g_lock;
SaveFailureHandler g_handler;
std::set<std::string, std::less<>> g_failing; // files whose last save failed

} // namespace

void SetSaveFailureHandler(SaveFailureHandler handler)
{
    std::lock_guard lk(g_lock);
    g_handler = std::move(handler);
}

void NoteSaveFailure(std::string_view path, int error, bool log)
{
    bool first;
    SaveFailureHandler handler;
    {
        std::lock_guard lk(g_lock);
        first = g_failing.emplace(path).second;
        // Copied so that logging and the handler run without g_lock; g_logger.Write itself ends in
        // NoteSaveSuccess or NoteSaveFailure, which would otherwise deadlock.
        handler = g_handler;
    }
    if (first && log) {
        char text[128];
        const char *reason = strerror_r(error, text, sizeof text);
        g_logger.Write("SaveFailed: %.*s (%s)", static_cast<int>(path.size()), path.data(), reason);
    }
    if (handler)
        handler(std::string(path), error);
}

void NoteSaveSuccess(std::string_view path)
{
    std::lock_guard lk(g_lock);
    if (!g_failing.empty()) {
        auto it = g_failing.find(path);
        if (it != g_failing.end())
            g_failing.erase(it);
    }
}
