// Measured run (not run by CTest): the SDK started and left idle, unregistered. Prints the allocations and
// the CPU time (all threads) over the idle period. Usage: sdk_idle_run [seconds [sound devices]]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "phone_sdk.h"
#include "sdk_test_support.h"

extern "C" void *__libc_malloc(size_t size);

namespace {
std::atomic<long> g_mallocs{0};

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

void ignore(int, int, const char *, int, void *) {}
} // namespace

// Counts every allocation of the process.
extern "C" void *malloc(size_t size)
{
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    sdk_test::use_file_audio_device(argc > 2 ? std::atoi(argv[2]) : 1);
    SP_callback_register(ignore);
    SP_init("windows", "pl", "2.0.1.5");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long mallocs = g_mallocs.load();
    const double cpu = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long mallocs_used = g_mallocs.load() - mallocs;
    const double cpu_used = cpu_seconds() - cpu;
    std::printf("idle %d s: %ld allocations (%.1f per core cycle), CPU %.3f s = %.3f %% of one core\n",
                seconds, mallocs_used, mallocs_used / (seconds * 100.0), cpu_used,
                cpu_used * 100.0 / seconds);
    SP_destroy();
    return 0;
}
