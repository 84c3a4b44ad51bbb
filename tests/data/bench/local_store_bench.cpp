// Loading and saving 10 000 contacts and 10 000 history records, and pinyin initials.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "data/gbk_text.h"
#include "data/local_store.h"
#include "data/pinyin.h"
#include "temp_folder.h"

namespace {

constexpr int kRecords = 10000;

// Points the documents folder at a temporary one for the benchmark. Each benchmark declares it
// before its store, so the store is destroyed first, while the folder is still there.
class Folder
{
  public:
    Folder() { setenv("XDG_DOCUMENTS_DIR", m_folder.Path().c_str(), 1); }
    std::string File(const char *name) const { return m_folder.File(name); }

  private:
    TempFolder m_folder{"pl_data_bench."};
};

// Loads both files from the new folder first, which gives the store the paths that its later saves
// use, then adds the records in memory.
void Fill(CLocalStore &store, const Folder &folder)
{
    store.LoadContacts(folder.File("contact.dat"));
    store.LoadHistory(folder.File("history.dat"));
    const std::string name = Utf8ToGbk("欧阳娜娜");
    for (int i = 0; i < kRecords; ++i) {
        ContactRecord c;
        std::memset(&c, 0, sizeof c);
        SetTextField(c.name, name + std::to_string(i));
        // Adding i to 10000000 keeps each number at 11 digits: i = 42 gives 13810000042.
        SetTextField(c.mobile, "138" + std::to_string(10000000 + i));
        store.AddContact(c);
        HistoryRecord h;
        std::memset(&h, 0, sizeof h);
        h.id = kRecords - i; // newest first, as AddHistory numbers them
        // AddContact sets c.id, so the history record has to be built after that call.
        h.contactId = c.id;
        h.numberKind = 1;
        SetTextField(h.number, "138" + std::to_string(10000000 + i));
        store.history.push_back(h); // AddHistory inserts at the front; the order does not matter here
    }
}

void BM_SaveContacts(benchmark::State &state)
{
    Folder folder;
    CLocalStore store;
    Fill(store, folder);
    ContactRecord edited = store.contacts[1];
    for (auto _ : state) {
        // A change each time: a save that finds nothing changed writes nothing.
        state.PauseTiming();
        SetTextField(edited.remark, std::to_string(state.iterations()));
        store.UpdateContact(edited);
        // The update runs while the timer is paused, so the result covers the save call alone.
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.SaveContacts());
    }
}
BENCHMARK(BM_SaveContacts)->Unit(benchmark::kMillisecond);

// A search keystroke while the store's worker saves 10 000 contacts again and again: the walk of the
// list under the store's lock, as the contacts pane filters it, waits at most for a save's copy.
void BM_SearchWhileSaving(benchmark::State &state)
{
    Folder folder;
    CLocalStore store;
    Fill(store, folder);
    std::atomic<bool> done{false};
    std::thread changes([&] {
        ContactRecord edited = store.Contacts()[1];
        for (int i = 0; !done; ++i) {
            SetTextField(edited.remark, std::to_string(i));
            store.UpdateContact(edited);
            // Waiting here lets one save end before the next change, so saves follow each other
            // instead of piling up.
            store.WaitForSaves();
        }
    });
    double longest = 0;
    for (auto _ : state) {
        // The time is taken before the lock is asked for, so that waiting for a save counts as
        // part of the keystroke.
        auto start = std::chrono::steady_clock::now();
        std::size_t found = 0;
        {
            auto lk = store.Lock();
            // OYNN are the initials of the name Fill gives its contacts, so the search matches
            // throughout the list and walks all of it.
            for (const ContactRecord &c : store.contacts)
                found += std::strstr(c.initials, "OYNN") != nullptr;
        }
        benchmark::DoNotOptimize(found);
        // The average would hide a rare long wait, so the worst pass is kept and reported as a
        // counter.
        longest = std::max(
            longest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // The flag has to be set before the join, or the thread would loop for ever. The join has to
    // come before the function returns, since the thread uses the store and the flag by reference.
    done = true;
    changes.join();
    state.counters["longest_ms"] = longest;
}
// The count is fixed because a maximum tends to grow with the number of passes; with 300 each
// time, runs can be compared.
BENCHMARK(BM_SearchWhileSaving)->Unit(benchmark::kMillisecond)->Iterations(300);

// A save that finds nothing changed: right after the file was written it compares the file's bytes
// (argument 0), once the file's times have settled it only looks at its stamp (argument 1).
void BM_SaveContactsUnchanged(benchmark::State &state)
{
    Folder folder;
    CLocalStore store;
    Fill(store, folder);
    // Saves that Fill set off are finished first, so that the worker does not write during the
    // measurement.
    store.WaitForSaves();
    const bool settled = state.range(0) == 1;
    if (settled) {
        store.SaveContacts();
        // The wait for the file's times lies before the loop and is not measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    ContactRecord edited = store.contacts[1];
    for (auto _ : state) {
        if (!settled) {
            state.PauseTiming();
            SetTextField(edited.remark, std::to_string(state.iterations()));
            store.UpdateContact(edited);
            store.SaveContacts();
            // The worker is idle again before the timer resumes, leaving just the second save in
            // the result.
            store.WaitForSaves();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(store.SaveContacts());
    }
}
BENCHMARK(BM_SaveContactsUnchanged)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LoadContacts(benchmark::State &state)
{
    Folder folder;
    CLocalStore store;
    Fill(store, folder);
    store.SaveContacts();
    for (auto _ : state) {
        // A new store for each pass makes every load start from nothing; its construction and
        // destruction are timed too.
        CLocalStore s;
        benchmark::DoNotOptimize(s.LoadContacts(folder.File("contact.dat")));
        // A loaded list holds one entry besides those in the file, hence 10001. The check keeps a
        // load that stopped early from passing as a fast one.
        if (s.contacts.size() != kRecords + 1)
            state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_LoadContacts)->Unit(benchmark::kMillisecond);

void BM_SaveHistory(benchmark::State &state)
{
    Folder folder;
    CLocalStore store;
    Fill(store, folder);
    HistoryRecord edited = store.history[0];
    for (auto _ : state) {
        state.PauseTiming();
        SetTextField(edited.duration, std::to_string(state.iterations()));
        store.UpdateHistory(edited);
        state.ResumeTiming();
        benchmark::DoNotOptimize(store.SaveHistory());
    }
}
BENCHMARK(BM_SaveHistory)->Unit(benchmark::kMillisecond);

void BM_LoadHistory(benchmark::State &state)
{
    Folder folder;
    CLocalStore store;
    Fill(store, folder);
    store.SaveHistory();
    for (auto _ : state) {
        CLocalStore s;
        benchmark::DoNotOptimize(s.LoadHistory(folder.File("history.dat")));
        // History has no such additional entry: 10000 records saved are 10000 loaded.
        if (s.history.size() != kRecords)
            state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_LoadHistory)->Unit(benchmark::kMillisecond);

void BM_PinyinInitials(benchmark::State &state)
{
    // The last three characters each have more than one reading. The conversion to GBK is done
    // once, outside the timed loop.
    const std::string name = Utf8ToGbk("欧阳娜娜长曾单");
    std::string out;
    for (auto _ : state) {
        GetPinyinInitials(name, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PinyinInitials);

} // namespace
