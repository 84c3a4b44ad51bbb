// Measures the installed client's figures on this machine, on the same desktop as the e2e suite:
//   - start to the login pane painted, and a second start handing over to the running copy;
//   - resident memory of the main process logged out, and logged in before and after the web views load;
//   - CPU of every client process (the program and its web engine processes), logged in and idle 60 s;
//   - CPU of every client process during a 60 s call to the echo number 8801 (both CPU periods also
//     list the threads that ran, busiest first);
//   - mouth to ear through 8801: tone bursts written into a pipe source (the microphone) against their
//     arrival at the null sink (the speaker), recorded from the sink's monitor.
// Not a test: scripts/figures.sh builds and runs it and prints one line per figure.
//   e2e_client_figures [seconds of each CPU period]
#include "e2e_desktop.h"
#include "process_family.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {
using namespace e2e;
using Clock = std::chrono::steady_clock;

long long MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// CPU ticks (user + system) of a process.
long long Ticks(pid_t pid)
{
    std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15)
            stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// The short name of a process or thread (its stat's second field).
std::string Comm(const std::string &statPath)
{
    const std::string stat = ReadAll(statPath);
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    return open == std::string::npos || close == std::string::npos ? "?"
                                                                   : stat.substr(open + 1, close - open - 1);
}

// CPU ticks of every thread of the process family, by "process/thread[tid]".
std::map<std::string, long long> ThreadTicks(pid_t root)
{
    std::map<std::string, long long> out;
    for (pid_t p : Family(root)) {
        const std::string dir = "/proc/" + std::to_string(p);
        const std::string process = Comm(dir + "/stat");
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(dir + "/task", ec)) {
            const std::string tid = e.path().filename().string();
            const std::string stat = e.path().string() + "/stat";
            const std::string name = process + "/" + Comm(stat) + "[" + tid + "]";
            const std::string text = ReadAll(stat);
            const std::size_t close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(text.substr(close + 2));
            std::string field;
            long long ticks = 0;
            for (int i = 3; i <= 15 && rest >> field; ++i) {
                if (i == 14 || i == 15)
                    ticks += std::atoll(field.c_str());
            }
            out[name] = ticks;
        }
    }
    return out;
}

// Percent of one core used by the process family over the period; with `threads`, also the threads
// that used any, busiest first.
double CpuPercent(pid_t root, int secondsLong, bool threads = false)
{
    std::map<pid_t, long long> start;
    for (pid_t p : Family(root))
        start[p] = Ticks(p);
    const std::map<std::string, long long> threadStart = ThreadTicks(root);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(seconds(secondsLong));
    long long used = 0;
    for (pid_t p : Family(root))
        used += Ticks(p) - (start.count(p) ? start[p] : 0);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double tick = double(sysconf(_SC_CLK_TCK));
    if (threads) {
        std::vector<std::pair<long long, std::string>> busy;
        for (const auto &[name, ticks] : ThreadTicks(root)) {
            const auto before = threadStart.find(name);
            const long long d = ticks - (before != threadStart.end() ? before->second : 0);
            if (d > 0)
                busy.emplace_back(d, name);
        }
        std::sort(busy.rbegin(), busy.rend());
        for (const auto &[ticks, name] : busy)
            std::printf("    thread %s: %.3f %%\n", name.c_str(), 100.0 * (double(ticks) / tick) / wall);
    }
    return 100.0 * (double(used) / tick) / wall;
}

// The OpenGL drivers mapped into a process (none is expected: the client paints in software). The
// vendor-neutral GL entry libraries Qt's GUI library links to are not drivers and are not counted.
std::string GlLibraries(pid_t pid)
{
    std::istringstream in(ReadAll("/proc/" + std::to_string(pid) + "/maps"));
    std::set<std::string> found;
    for (std::string line; std::getline(in, line);) {
        for (const char *name :
             {"libGLX_", "libEGL_", "libGL.so", "_dri.so", "libgallium", "libLLVM", "libvulkan"}) {
            const std::size_t at = line.find(name);
            if (at != std::string::npos)
                found.insert(line.substr(line.rfind('/') + 1));
        }
    }
    std::string out;
    for (const std::string &f : found)
        out += (out.empty() ? "" : " ") + f;
    return out.empty() ? "none" : out;
}

long RssKb(pid_t pid)
{
    std::istringstream in(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}
long FamilyRssKb(pid_t pid)
{
    long sum = 0;
    for (pid_t p : Family(pid))
        sum += std::max(0L, RssKb(p));
    return sum;
}

// A PulseAudio daemon whose microphone is a pipe this program writes tone bursts into, and whose
// speaker is a null sink recorded from its monitor, both with a monotonic time stamp per 10 ms.
class MouthEar
{
  public:
    static constexpr int kRate = 16000, kBlock = 160;
    std::string Start(const std::string &folder)
    {
        fs::create_directories(folder);
        m_server = "unix:" + folder + "/native";
        const std::string cmd =
            "PULSE_RUNTIME_PATH='" + folder + "/run' PULSE_STATE_PATH='" + folder +
            "/state' pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=no "
            "--disable-shm=yes --log-target=stderr --log-level=error "
            "'--load=module-native-protocol-unix auth-anonymous=1 socket=" +
            folder + "/native' '--load=module-null-sink sink_name=speaker rate=16000 channels=1' " +
            "'--load=module-pipe-source source_name=mic file=" + folder +
            "/mic format=s16le rate=16000 channels=1' 2>/dev/null";
        std::system(cmd.c_str());
        if (!XvfbSession::WaitUntil([&] { return Pactl("info") == 0; }, seconds(15)))
            return "no PulseAudio daemon";
        Pactl("set-default-sink speaker");
        Pactl("set-default-source mic");
        setenv("PULSE_SERVER", m_server.c_str(), 1);
        m_feeder = std::thread([this, folder] { Feed(folder + "/mic"); });
        m_recorder = std::thread([this] { Record(); });
        return {};
    }
    ~MouthEar()
    {
        m_stop = true;
        if (m_feeder.joinable())
            m_feeder.join();
        if (m_rec != nullptr)
            pclose(m_rec); // parec ends with the daemon below
        if (m_recorder.joinable())
            m_recorder.join();
        Pactl("exit"); // the daemon may exit: it was started without --disallow-exit
    }
    void Bursts(bool on) { m_bursts = on; }
    // Delays from each burst written to its onset at the speaker, in ms.
    std::vector<double> Delays()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        std::vector<double> out;
        for (long long w : m_written) {
            for (long long h : m_heard) {
                if (h > w && h - w < 1000) {
                    out.push_back(double(h - w));
                    break;
                }
            }
        }
        return out;
    }

  private:
    int Pactl(const std::string &what) const
    {
        return std::system(("pactl -s " + m_server + " " + what + " >/dev/null 2>&1").c_str());
    }
    // 300 ms bursts of 700 Hz every 2 s while on; silence otherwise.
    void Feed(const std::string &fifo)
    {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return;
        // The pipe stays non-blocking: once the daemon stops reading at the end, a write must not hold
        // this thread (and the daemon's exit) forever. A block the daemon has no room for is dropped.
        int16_t chunk[kBlock];
        long n = 0;
        auto next = Clock::now();
        while (!m_stop) {
            const long inPeriod = n % (2 * kRate);
            const bool tone = m_bursts && inPeriod < kRate * 3 / 10;
            if (m_bursts && inPeriod == 0) {
                std::lock_guard<std::mutex> lk(m_lock);
                m_written.push_back(MonotonicMs());
            }
            for (int i = 0; i < kBlock; ++i, ++n)
                chunk[i] = tone ? static_cast<int16_t>(9000 * std::sin(2 * M_PI * 700.0 * n / kRate)) : 0;
            if (write(fd, chunk, sizeof chunk) < 0 && errno != EAGAIN)
                break;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        close(fd);
    }
    void Record()
    {
        m_rec = popen(("parec -s " + m_server +
                       " -d speaker.monitor --raw --format=s16le --rate=16000 --channels=1 --latency-msec=10")
                          .c_str(),
                      "r");
        if (m_rec == nullptr)
            return;
        int16_t block[kBlock];
        int quiet = 0;
        while (!m_stop && std::fread(block, sizeof block, 1, m_rec) == 1) {
            double sum = 0;
            for (int16_t s : block)
                sum += double(s) * s;
            const bool loud = std::sqrt(sum / kBlock) > 300;
            if (loud && quiet >= 50) {
                std::lock_guard<std::mutex> lk(m_lock);
                m_heard.push_back(MonotonicMs() - 10); // the block's first sample
            }
            quiet = loud ? 0 : quiet + 1;
        }
    }
    std::string m_server;
    std::thread m_feeder, m_recorder;
    std::atomic<bool> m_stop{false}, m_bursts{false};
    FILE *m_rec = nullptr;
    std::mutex m_lock;
    std::vector<long long> m_written, m_heard;
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long long Timing(const std::string &file, const std::string &name)
{
    std::istringstream in(ReadAll(file));
    const std::string key = "PL_TIMING " + name + " ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + key.size());
    }
    return -1;
}

long long PaintedAt(const std::string &file)
{
    return Timing(file, "login_pane_painted");
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0); // children started below must not inherit buffered lines
    const int period = argc > 1 ? std::atoi(argv[1]) : 60;
    char folder[] = "/tmp/pl_figures_XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    struct RemoveAtEnd
    {
        std::string path;
        ~RemoveAtEnd()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } scratch{folder}; // after the sound daemon below has been asked to exit through its socket there
    MouthEar audio;
    if (const std::string why = audio.Start(std::string(folder) + "/pulse"); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    Desktop d;
    if (const std::string why = d.Start(OwnLoopback(7)); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    std::printf("installed client: %s\n", d.Program().c_str());
    std::printf("load average at the start: %s", ReadAll("/proc/loadavg").c_str());

    // Starts, each on a fresh data folder's state of the same home (logged out, nothing saved).
    std::vector<double> starts, handovers;
    std::vector<long> rssOut;
    std::string glOut;
    for (int i = 0; i < 5; ++i) {
        const std::string err = d.Home().Path() + "/start" + std::to_string(i) + ".err";
        auto env = d.Env();
        env.push_back({"PL_STARTUP_TIMING", "1"});
        const long long t0 = MonotonicMs();
        ChildProcess first({d.Program()}, env, err);
        long long painted = -1;
        XvfbSession::WaitUntil([&] { return (painted = PaintedAt(err)) >= 0; }, seconds(20));
        if (painted < 0)
            continue;
        starts.push_back(double(painted - t0));
        std::this_thread::sleep_for(seconds(3));
        rssOut.push_back(RssKb(first.Pid()));
        glOut = GlLibraries(first.Pid());
        const auto h0 = Clock::now();
        ChildProcess second({d.Program()}, d.Env());
        if (second.Wait(seconds(10)) == 0)
            handovers.push_back(std::chrono::duration<double, std::milli>(Clock::now() - h0).count());
        first.Signal(SIGTERM);
        first.Wait(seconds(6));
    }
    std::printf("start to login pane painted: median %.0f ms over %zu runs\n", Median(starts), starts.size());
    std::printf("second start handing over: median %.0f ms over %zu runs\n", Median(handovers),
                handovers.size());
    std::vector<double> outMb;
    for (long kb : rssOut)
        outMb.push_back(kb / 1024.0);
    std::printf("RSS logged out: median %.1f MB (OpenGL drivers mapped: %s)\n", Median(outMb), glOut.c_str());

    // Logged in.
    const std::string clientErr = d.Home().Path() + "/client.err";
    auto env = d.Env();
    env.push_back({"PL_STARTUP_TIMING", "1"});
    auto client = std::make_unique<ChildProcess>(std::vector<std::string>{d.Program()}, env, clientErr);
    std::string main;
    if (!XvfbSession::WaitUntil([&] { return !(main = d.X().FindWindow("帕洛网络电话")).empty(); },
                                seconds(30)))
        return 1;
    const std::size_t logBefore = d.Log().size();
    d.TypeLogIn(main, "123456");
    // The moment the log-in ends, before the main pane's web views load (they wait for its first paint).
    const auto in0 = Clock::now();
    while (Timing(clientErr, "logged_in") < 0 && Clock::now() - in0 < seconds(40))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const long rssIn = RssKb(client->Pid());
    const std::size_t webBefore = Family(client->Pid()).size();
    if (!XvfbSession::WaitUntil(
            [&] { return d.Log().find("taskname=GetUserInfo", logBefore) != std::string::npos; },
            seconds(40)))
        return 1;
    std::this_thread::sleep_for(seconds(15)); // the bottom view and the server's page loaded
    const long rssWeb = RssKb(client->Pid());
    const long long loggedIn = Timing(clientErr, "logged_in"),
                    painted = Timing(clientErr, "main_pane_painted");
    std::printf("log-in to the main pane painted: %lld ms\n",
                loggedIn < 0 || painted < 0 ? -1 : painted - loggedIn);
    const std::string mainAfter = d.X().FindWindow("帕洛网络电话");
    std::printf("main window's X id before log-in %s, after the pages loaded %s (%s)\n", main.c_str(),
                mainAfter.c_str(), main == mainAfter ? "the same window" : "recreated");
    std::printf("OpenGL drivers mapped, logged in with the pages loaded: %s\n",
                GlLibraries(client->Pid()).c_str());
    std::printf("RSS logged in, before the web views load: %.1f MB (processes %zu)\n", rssIn / 1024.0,
                webBefore);
    std::printf("RSS logged in, after the web views load: %.1f MB main, %.1f MB all %zu processes\n",
                rssWeb / 1024.0, FamilyRssKb(client->Pid()) / 1024.0, Family(client->Pid()).size());
    // The server's message bubble closes by itself and its page is torn down about 18 s after log-in;
    // the idle period starts once that is over, 30 s after log-in.
    std::this_thread::sleep_for(seconds(15));
    std::printf("CPU logged in and idle, %d s, all processes (threads that ran below it):\n", period);
    const double idle = CpuPercent(client->Pid(), period, true);
    std::printf("CPU logged in and idle, %d s, all processes: %.3f %% of one core\n", period, idle);
    std::printf("load average after the idle period: %s", ReadAll("/proc/loadavg").c_str());

    // A call to 8801 with the microphone's bursts.
    d.Click(main, 1 + 35, 28 + 74 + 17);
    d.Click(main, 136, 271);
    d.Type("8801");
    d.Key("Return");
    if (!d.WaitService("to 8801 answered", seconds(30)))
        return 1;
    std::this_thread::sleep_for(seconds(2));
    audio.Bursts(true);
    std::printf("CPU during a call to 8801, %d s, all processes (threads that ran below it):\n", period);
    const double talking = CpuPercent(client->Pid(), period, true);
    std::printf("CPU during a call to 8801, %d s, all processes: %.3f %% of one core\n", period, talking);
    std::printf("load average after the call: %s", ReadAll("/proc/loadavg").c_str());
    audio.Bursts(false);
    const std::vector<double> delays = audio.Delays();
    std::printf("mouth to ear through 8801 (round trip): median %.0f ms over %zu bursts\n", Median(delays),
                delays.size());
    d.Key("Escape");
    d.WaitService("to 8801 ended", seconds(10));
    client->Signal(SIGTERM);
    client->Wait(seconds(10));
    return 0;
}
