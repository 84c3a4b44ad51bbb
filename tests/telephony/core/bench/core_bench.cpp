/*
 * Times three operations with Google Benchmark: a lookup in a filled configuration store, building
 * and freeing a list, and parsing an address and printing it again. Work before the state loop is
 * not measured.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "config_store.h"
#include "ms_list.h"
#include "ua_address.h"

// A store of the size the core keeps (tens of keys): lookups are linear searches.
static void BM_ConfigLookup(benchmark::State &state)
{
    ConfigStore *store = config_new(nullptr);
    for (int s = 0; s < 6; ++s) {
        for (int k = 0; k < 10; ++k)
            config_set_int(store, ("section" + std::to_string(s)).c_str(),
                           ("key" + std::to_string(k)).c_str(), k);
    }
    // The pair looked up was added last, so a search from the front passes five sections and nine
    // keys first.
    for (auto _ : state)
        benchmark::DoNotOptimize(config_get_int(store, "section5", "key9", 0));
    config_destroy(store);
}
BENCHMARK(BM_ConfigLookup);

static void BM_ListAppendFree(benchmark::State &state)
{
    int data = 0;
    for (auto _ : state) {
        MsList *l = nullptr;
        for (int i = 0; i < state.range(0); ++i)
            l = ms_list_append(l, &data);
        // The nodes all point at a local variable, so just the nodes may be freed, not their data.
        ms_list_free(l);
    }
}
BENCHMARK(BM_ListAppendFree)->Arg(10)->Arg(100);

static void BM_AddressParsePrint(benchmark::State &state)
{
    for (auto _ : state) {
        UaAddress *a = ua_address_new("\"100\" <sip:100@1.2.3.4:5060;transport=udp>;tag=8273645");
        char *text = ua_address_as_string(a);
        benchmark::DoNotOptimize(text);
        free(text);
        ua_address_destroy(a);
    }
}
BENCHMARK(BM_AddressParsePrint);
