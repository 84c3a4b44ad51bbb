// The contacts and history panes with 10 000 contacts and 10 000 call records, offscreen: a tab switch
// (the list rebuilt and painted), one keystroke of a search (rebuilt and painted) and one scroll step
// (painted). Targets: under 30 ms for the first two, under 8 ms for a step.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include "data/gbk_text.h"
#include "data/local_store.h"
#include "platform/window/platform.h"
#include "temp_folder.h"
#include "ui/pan_contact.h"
#include "ui/pan_history.h"

namespace {

constexpr int kRecords = 10000;

const char *const kSurnames[] = {"张", "王", "李", "赵", "钱", "孙", "周", "吴", "郑", "欧阳"};
const char *const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳"};

// Fills the store once per process: contacts with Chinese names and numbers, and calls to them.
void FillStore()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const TempFolder folder("pl_contacts_bench_"); // the store stays in memory, its files go
    const std::string &dir = folder.Path();
    g_localStore.LoadContacts(dir + "/contact.dat");
    g_localStore.LoadHistory(dir + "/history.dat");
    for (int i = 0; i < kRecords; ++i) {
        ContactRecord c;
        std::memset(&c, 0, sizeof c);
        const std::string name = std::string(kSurnames[i % 10]) + kGiven[i % 12] + kGiven[(i / 12) % 12];
        SetTextField(c.name, Utf8ToGbk(name));
        SetTextField(c.mobile, std::to_string(13800000000LL + i * 7));
        if (i % 3 == 0)
            SetTextField(c.phone, "0755" + std::to_string(20000000 + i));
        SetTextField(c.remark, Utf8ToGbk("备注 " + std::to_string(i)));
        g_localStore.AddContact(c);
    }
    const auto contacts = g_localStore.Contacts();
    for (int i = 0; i < kRecords; ++i) {
        const ContactRecord &c = contacts[1 + (i * 37) % kRecords];
        HistoryRecord h;
        std::memset(&h, 0, sizeof h);
        if (i % 4 != 0) {
            h.contactId = c.id;
            h.numberKind = NUMBER_KIND_MOBILE;
            std::memcpy(h.initials, c.initials, sizeof h.initials);
            std::memcpy(h.name, c.name, sizeof h.name);
        }
        std::memcpy(h.number, c.mobile, sizeof h.number);
        SetTextField(h.callTime, Utf8ToGbk("12月01日10:00"));
        SetTextField(h.duration, "00:01:05");
        g_localStore.AddHistory(h);
    }
}

// The slowest single round, in milliseconds, beside the mean that the benchmark reports.
class Slowest
{
  public:
    void Start() { m_start = std::chrono::steady_clock::now(); }
    void Stop()
    {
        const std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - m_start;
        m_max = std::max(m_max, d.count());
    }
    void Report(benchmark::State &state) const { state.counters["max_ms"] = m_max; }

  private:
    std::chrono::steady_clock::time_point m_start;
    double m_max = 0;
};

// A pane made as the main pane makes it, painted once.
template <typename Pane> struct Placed
{
    Placed()
    {
        FillStore();
        host.resize(282, 484);
        host.show();
        pane.m_rcPane = RECT{0, 109, 282, 484};
        pane.Create(&host);
        pane.RefreshList();
        // The window is exposed once the loop has run: only then does a repaint paint.
        QApplication::processEvents();
        pane.m_list.repaint();
        if (pane.m_rows.empty() || pane.m_rows[0].row.bottom == 0)
            fprintf(stderr, "the list did not paint: the figures below mean nothing\n");
    }
    QWidget host;
    Pane pane;
};

template <typename Pane> void TabSwitch(benchmark::State &state)
{
    Placed<Pane> p;
    Slowest slowest;
    for (auto _ : state) {
        slowest.Start();
        p.pane.RefreshList();
        p.pane.m_list.repaint();
        slowest.Stop();
    }
    slowest.Report(state);
    state.counters["rows"] = static_cast<double>(p.pane.m_rows.size());
}

// Typing "1", "13", "138", then a name, initials, a text that matches nothing and back to all.
template <typename Pane> void SearchKeystroke(benchmark::State &state)
{
    Placed<Pane> p;
    const QString texts[] = {
        "1", "13", "138", QString::fromUtf8("张"), QString::fromUtf8("张伟"), "z", "zw", "zwf", "99999", ""};
    std::size_t i = 0;
    Slowest slowest;
    for (auto _ : state) {
        slowest.Start();
        p.pane.m_search.setText(texts[i++ % std::size(texts)]);
        p.pane.m_list.repaint();
        slowest.Stop();
    }
    slowest.Report(state);
}

// One page down per step, back to the top at the end.
template <typename Pane> void ScrollStep(benchmark::State &state)
{
    Placed<Pane> p;
    p.pane.m_list.m_nSelected = 3;
    p.pane.m_list.repaint();
    Slowest slowest;
    for (auto _ : state) {
        slowest.Start();
        const int before = p.pane.m_list.m_nOffset;
        p.pane.m_list.OnVScroll(SB_LINEDOWN, 0);
        if (p.pane.m_list.m_nOffset == before)
            p.pane.m_list.OnVScroll(SB_TOP, 0);
        p.pane.m_list.repaint();
        slowest.Stop();
    }
    slowest.Report(state);
}

BENCHMARK_TEMPLATE(TabSwitch, CPanContact)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(TabSwitch, CPanHistory)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(SearchKeystroke, CPanContact)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(SearchKeystroke, CPanHistory)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(ScrollStep, CPanContact)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(ScrollStep, CPanHistory)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareWindowPlatform();
    QApplication app(argc, argv);
    InitWindowLayer();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
