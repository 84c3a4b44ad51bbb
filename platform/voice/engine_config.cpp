/*
 * Holds the process-wide engine configuration, which is replaced and read as whole copies under
 * one mutex, and supplies the monotonic system clock.
 */
#include "voe/engine_config.h"

#include <chrono>
#include <mutex>

namespace voe {

namespace {
std::mutex g_configMutex;
EngineConfig g_config;
} // namespace

int64_t SystemClock::NowMs() const
{
    using namespace std::chrono;
    // Only differences between readings mean anything, since the epoch is arbitrary.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SetEngineConfig(EngineConfig config)
{
    std::lock_guard<std::mutex> lock(g_configMutex);
    g_config = std::move(config);
}

void ResetEngineConfig()
{
    SetEngineConfig(EngineConfig{});
}

EngineConfig GetEngineConfig()
{
    std::lock_guard<std::mutex> lock(g_configMutex);
    return g_config;
}

} // namespace voe
