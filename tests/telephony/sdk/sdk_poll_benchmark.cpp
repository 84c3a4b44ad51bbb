// The cost of the SDK's two polls when there is nothing to do: one step of the event thread on an empty
// queue, and one idle core cycle of the iterate thread (started SDK, no account, no call).
#include <benchmark/benchmark.h>

#include "phone_internal.h"
#include "phone_sdk.h"
#include "sdk_test_support.h"

namespace {

void ignore(int, int, const char *, int, void *) {}

void BM_EmptyEventPump(benchmark::State &state)
{
    for (auto _ : state)
        phone_pump_event();
}
BENCHMARK(BM_EmptyEventPump);

void BM_IdleCoreCycle(benchmark::State &state)
{
    sdk_test::use_file_audio_device(0);
    SP_callback_register(ignore);
    SP_init("windows", "pl", "2.0.1.5");
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(phone_sdk_lock());
        ua_core_iterate(phone_core());
    }
    SP_destroy();
}
BENCHMARK(BM_IdleCoreCycle)->Iterations(20000);

} // namespace
