// Loading and saving 10 000 contacts and 10 000 history records, and pinyin initials.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "data/gbk_text.h"
#include "data/local_store.h"
#include "data/pinyin.h"

namespace {

constexpr int kRecords = 10000;

class Folder
{
  public:
    Folder()
    {
        char tmpl[] = "/tmp/pl_data_bench.XXXXXX";
        m_path = mkdtemp(tmpl);
        setenv("XDG_DOCUMENTS_DIR", m_path.c_str(), 1);
    }
    ~Folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const char *name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

void Fill(CLocalStore &store, const Folder &folder)
{
    store.LoadContacts(folder.File("contact.dat"));
    store.LoadHistory(folder.File("history.dat"));
    const std::string name = Utf8ToGbk("欧阳娜娜");
    for (int i = 0; i < kRecords; ++i) {
        ContactRecord c;
        std::memset(&c, 0, sizeof c);
        SetTextField(c.name, name + std::to_string(i));
        SetTextField(c.mobile, "138" + std::to_string(10000000 + i));
        store.AddContact(c);
        HistoryRecord h;
        std::memset(&h, 0, sizeof h);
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
    for (auto _ : state)
        benchmark::DoNotOptimize(store.SaveContacts());
}
BENCHMARK(BM_SaveContacts)->Unit(benchmark::kMillisecond);

void BM_LoadContacts(benchmark::State &state)
{
    Folder folder;
    CLocalStore store;
    Fill(store, folder);
    store.SaveContacts();
    for (auto _ : state) {
        CLocalStore s;
        benchmark::DoNotOptimize(s.LoadContacts(folder.File("contact.dat")));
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
    for (auto _ : state)
        benchmark::DoNotOptimize(store.SaveHistory());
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
        if (s.history.size() != kRecords)
            state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_LoadHistory)->Unit(benchmark::kMillisecond);

void BM_PinyinInitials(benchmark::State &state)
{
    const std::string name = Utf8ToGbk("欧阳娜娜长曾单");
    std::string out;
    for (auto _ : state) {
        GetPinyinInitials(name, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PinyinInitials);

} // namespace
