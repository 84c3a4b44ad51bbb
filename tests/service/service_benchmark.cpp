// Measured runs: a detection of 20 servers that all answer, the CPU cost of a request apart from the
// network, and the merge of a large contact backup.
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "data/local_store.h"
#include "data/session_info.h"
#include "fake_sink.h"
#include "scripted_server.h"
#include "service/request_run.h"
#include "service/server_detector.h"
#include "service/service_endpoints.h"
#include "service/service_messages.h"
#include "service/service_queries.h"

namespace {
std::string Addr(int i)
{
    return "127.0.77." + std::to_string(10 + i);
}

// "pong" from port 40844 of each of the 20 addresses.
struct PongResponders
{
    std::vector<int> fds;
    std::vector<std::thread> threads;
    explicit PongResponders(int n)
    {
        for (int i = 0; i < n; ++i) {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(40844);
            inet_pton(AF_INET, Addr(i).c_str(), &sa.sin_addr);
            bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
            fds.push_back(fd);
            threads.emplace_back([fd] {
                char buf[256];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                while (recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len) > 0)
                    sendto(fd, "pong", 4, 0, reinterpret_cast<sockaddr *>(&from), len);
            });
        }
    }
    ~PongResponders()
    {
        for (int fd : fds)
            shutdown(fd, SHUT_RDWR);
        for (auto &t : threads)
            t.join();
        for (int fd : fds)
            close(fd);
    }
};
} // namespace

static void BM_Detect20Servers(benchmark::State &state)
{
    if (geteuid() != 0) {
        state.SkipWithError("raw ICMP needs root");
        return;
    }
    ServiceTestEnv env;
    PongResponders pong(20);
    CServerDetector detector; // the product's timing: five echoes 500 ms apart, 1000 ms waits
    for (int i = 0; i < 20; ++i)
        detector.AddServer(Addr(i));
    for (auto _ : state) {
        env.sink->Clear();
        detector.Start(1);
        env.sink->WaitCount(1, 30000);
        if (env.sink->Entries().empty() || env.sink->Entries()[0].notice.lParam != 0)
            state.SkipWithError("detection failed");
    }
    WaitUntil([] { return DetectThreadsAlive() == 0; });
    state.counters["elapsed_ms"] = detector.Elapsed();
}
BENCHMARK(BM_Detect20Servers)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_SignOnDocument(benchmark::State &state)
{
    for (auto _ : state) {
        std::string body =
            MessageBody(BuildMessage("sign-on", "00-11-22-33-44-55-1234", [](pugi::xml_node b) {
                b.append_child("ver").text().set("1.2.2.0");
                pugi::xml_node env = b.append_child("env");
                env.append_child("os").text().set("Debian GNU/Linux 12 (bookworm)");
                env.append_child("browser").text().set("firefox");
                env.append_child("screen").text().set("1280*800");
            }));
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_SignOnDocument);

static void BM_ValidateAnswer(benchmark::State &state)
{
    const std::string answer =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><minisvr-msg><head><rsp-code>0</rsp-code></head><body>"
        "<server-address>127.0.0.1</server-address><server-address>127.0.0.2</server-address>"
        "<balance>AB12CD</balance><session-key>S000001</session-key><level>1</level><uid>10001</uid>"
        "<mobile>13800000000</mobile><mobile-disnumber>true</mobile-disnumber><email>a@b.cn</email>"
        "<email-active>true</email-active></body></minisvr-msg>";
    for (auto _ : state) {
        RequestRun run;
        run.recvData = answer;
        benchmark::DoNotOptimize(run.ParseRspCode());
        benchmark::DoNotOptimize(ApplyValidateAnswer(run, "C42BAA0B08E7B455"));
    }
}
BENCHMARK(BM_ValidateAnswer);

// One whole balance query on the calling thread against a loopback server: client-side CPU per request.
static void BM_BalanceQueryCpu(benchmark::State &state)
{
    ServiceTestEnv env;
    ScriptedServer server(
        "HTTP/1.0 200 OK\r\n\r\n{\"code\":\"0\",\"balance\":\"AB12\",\"basicbalance\":\"CD\","
        "\"giftbalance\":\"EF\"}");
    SetServiceEndpoints({"127.0.0.1", server.Port(), "127.0.0.1", server.Port()});
    g_session.uid = "10001";
    g_session.password = "123456";
    g_session.workKey = "C42BAA0B08E7B455";
    for (auto _ : state) {
        RequestRun run;
        benchmark::DoNotOptimize(BalanceStep(run));
    }
}
BENCHMARK(BM_BalanceQueryCpu)->Unit(benchmark::kMicrosecond);

namespace {
// A backup of `count` contacts as the download query answers it: distinct mobiles, every tenth entry
// with a phone only, and one entry in twenty repeating an earlier mobile.
std::string Backup(int count)
{
    std::string text = "{\"code\":\"0\",\"contactlist\":[";
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        int n = (i % 20 == 19) ? i - 7 : i;
        std::string number = std::to_string(13900000000LL + n);
        text += "{\"nickname\":\"欧阳 娜娜," + std::to_string(i) + "\",";
        text += (i % 10 == 3) ? "\"phoneGeneral\":[\"0" + number + "\"]"
                              : "\"mobileGeneral\":[\"" + number + "\"]";
        text += ",\"qqGeneral\":[\"12345\"],\"company\":\"帕洛\",\"remark\":\"r\"}";
    }
    return text + "]}";
}
} // namespace

// The merge of a downloaded backup into the store (the answer already parsed), first into a store that
// holds only the built-in contact, then again into the filled store (every entry a repeat). Meanwhile a
// reader, as the user-interface thread, takes the store's lock every millisecond; max_lock_wait_ms is
// the longest it waited.
static void BM_MergeContactBackup(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const bool again = state.range(1) != 0;
    RequestRun run;
    run.recvData = Backup(count);
    if (run.ParseJsonResult() != 0) {
        state.SkipWithError("backup not parsed");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> maxWaitUs{0};
    std::thread reader([&] {
        while (!stop) {
            auto t0 = std::chrono::steady_clock::now();
            {
                auto lk = g_localStore.Lock();
                benchmark::DoNotOptimize(g_localStore.contacts.size());
            }
            auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                    .count();
            if (us > maxWaitUs)
                maxWaitUs = us;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::size_t added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto lk = g_localStore.Lock();
            g_localStore.contacts.assign(1, ServiceContact());
        }
        if (again)
            ApplyContactList(run);
        std::size_t before = g_localStore.Contacts().size();
        maxWaitUs = 0;
        state.ResumeTiming();
        ApplyContactList(run);
        state.PauseTiming();
        added = g_localStore.Contacts().size() - before;
        state.ResumeTiming();
    }
    stop = true;
    reader.join();
    state.counters["added"] = static_cast<double>(added);
    state.counters["max_lock_wait_ms"] = static_cast<double>(maxWaitUs.load()) / 1000.0;
}
BENCHMARK(BM_MergeContactBackup)
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->Args({53500, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
