// Measures the installed client's figures on this machine, on the same desktop as the e2e suite, and
// prints each as the median of its runs (the runs' values follow it):
//   - start to the login pane painted, a second start handing over, and the logged-out main process
//     (RSS, PSS), over 5 starts;
//   - then, over 5 log-ins of a fresh client each: PSS (and USS, its own memory) of every process of the
//     client (the program, the web engine's zygotes where it has them, and its page processes) and their
//     sum, and the count of page processes, with the pages made at log-in (the bottom strip), with the
//     server message's bubble and the floating strip shown, and with the promotions tab opened as well;
//     CPU and wake-ups (context switches) of every process and thread, logged in and idle, and during a
//     call to the echo number 8801 with the sound server's share (the PulseAudio daemon the client plays
//     into); mouth to ear through 8801 after the call's CPU period (tone bursts written into a pipe
//     source, the microphone, against their arrival at the null sink, the speaker, recorded from its
//     monitor); the page processes left after the log-out;
//   - last, the weight table: one row per figure of the client's weight, each the median of the runs.
// With PL_FIGURES_COMPARE_BUILD naming another build folder, that build's client is installed too and
// the log-ins alternate between the two clients on the same desktop, sound server and service (each
// client gets the number of log-ins asked for; the other client's rows carry " [compared]"), and a last
// table sets the two side by side: a change's before and after in one run, under the same load.
// Not a test: scripts/figures.sh builds and runs it.
//   e2e_client_figures [seconds of each CPU period, default 60] [log-ins, default 5]
#include "e2e_desktop.h"
#include "process_family.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// The short name of a process or thread (its stat's second field).
std::string Comm(const std::string &statPath)
{
    const std::string stat = ReadAll(statPath);
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    return open == std::string::npos || close == std::string::npos ? "?"
                                                                   : stat.substr(open + 1, close - open - 1);
}

// Time on a CPU of a process or thread, in ns (its schedstat's first field: finer than the stat's ticks).
long long RunNs(const std::string &taskPath)
{
    return std::atoll(ReadAll(taskPath + "/schedstat").c_str());
}

// Wake-ups of a process or thread: the times it slept and was woken (its voluntary context switches;
// the involuntary ones count what other load took from it).
long long WakeUps(const std::string &taskPath)
{
    std::istringstream in(ReadAll(taskPath + "/status"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::atoll(line.c_str() + line.find(':') + 1);
    }
    return 0;
}

long StatusKb(pid_t pid, const char *key, const char *file = "status")
{
    std::istringstream in(ReadAll("/proc/" + std::to_string(pid) + "/" + file));
    const std::string k = std::string(key) + ":";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(k, 0) == 0)
            return std::atol(line.c_str() + k.size());
    }
    return -1;
}
long RssKb(pid_t pid)
{
    return StatusKb(pid, "VmRSS");
}
long PssKb(pid_t pid)
{
    return StatusKb(pid, "Pss", "smaps_rollup");
}
// The memory only this process holds (PSS also shares out the library pages it maps with every other
// process of the machine that maps them, other programs' web engines too).
long UssKb(pid_t pid)
{
    return std::max(0L, StatusKb(pid, "Private_Clean", "smaps_rollup")) +
           std::max(0L, StatusKb(pid, "Private_Dirty", "smaps_rollup"));
}

// The processes of the client by their part: "main", "zygote" and "zygote (its sandboxed copy)" (the
// sandboxed zygote stays on as its sandbox's init and forks the page processes from a copy of itself),
// "zygote (unsandboxed)", "page process 1" ... (in start order); with the sound server when given.
std::vector<std::pair<std::string, pid_t>> Parts(pid_t client, pid_t soundServer = 0)
{
    std::vector<std::pair<std::string, pid_t>> out;
    const std::vector<pid_t> pages = PageProcesses(client);
    int page = 0;
    for (pid_t p : Family(client)) {
        const std::string cmd = CommandLine(p);
        std::string name = Comm("/proc/" + std::to_string(p) + "/stat");
        if (p == client)
            name = "main";
        else if (std::find(pages.begin(), pages.end(), p) != pages.end())
            name = "page process " + std::to_string(++page);
        else if (IsZygote(p))
            name = cmd.find(" --no-zygote-sandbox ") != std::string::npos ? "zygote (unsandboxed)"
                   : IsZygote(ParentOf(p))                                ? "zygote (its sandboxed copy)"
                                                                          : "zygote";
        out.emplace_back(name, p);
    }
    if (soundServer > 0)
        out.emplace_back("sound server", soundServer);
    return out;
}

// Run time and wake-ups of a thread so far.
struct Use
{
    long long ns = 0, wakeUps = 0;
};

// A thread of the client's processes (or of the sound server): its id with its start time (clock ticks
// after boot, its stat's 22nd field), so that a thread id the system gives again later is another thread.
using TaskId = std::pair<pid_t, unsigned long long>;
unsigned long long StartTicks(const std::string &taskPath)
{
    const std::string stat = ReadAll(taskPath + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 2)); // from the 3rd field, the state
    std::string field;
    for (int i = 3; i < 22 && rest >> field; ++i) {
    }
    unsigned long long ticks = 0;
    rest >> ticks;
    return ticks;
}

// One reading of a thread: what it is counted under (its part, "<part>/<thread name>", and the sums of
// the client's processes, with and without the sound server) and its use so far.
struct TaskReading
{
    std::vector<std::string> keys;
    Use use;
};
std::map<TaskId, TaskReading> ReadTasks(const std::vector<std::pair<std::string, pid_t>> &parts)
{
    std::map<TaskId, TaskReading> out;
    for (const auto &[part, pid] : parts) {
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string task = it->path().string();
            const unsigned long long start = StartTicks(task);
            if (start == 0)
                continue; // ended while the folder was read
            TaskReading r;
            r.use = {RunNs(task), WakeUps(task)};
            r.keys = {"the client's processes with the sound server", part,
                      part + "/" + Comm(task + "/stat")};
            if (part != "sound server")
                r.keys.push_back("the client's processes");
            out[{std::atoi(it->path().filename().c_str()), start}] = r;
        }
    }
    return out;
}

// The use of every part and thread over a period of `length`, summed by key, and the period's length in
// seconds. The threads are read at its start and then every half second: a thread (or a whole process,
// a page process the engine replaces) that appears within the period counts all its use, from nothing;
// one that ends within it counts its use up to its last reading (what it used in its last half second
// is not seen). A thread's use is always its own last reading less its own first one.
std::map<std::string, Use> PeriodUse(pid_t client, pid_t soundServer, seconds length, double &wall)
{
    const auto t0 = Clock::now();
    const std::map<TaskId, TaskReading> first = ReadTasks(Parts(client, soundServer));
    std::map<TaskId, TaskReading> last = first;
    for (auto next = t0 + std::chrono::milliseconds(500); next < t0 + length;
         next += std::chrono::milliseconds(500)) {
        std::this_thread::sleep_until(next);
        for (auto &[id, reading] : ReadTasks(Parts(client, soundServer)))
            last[id] = std::move(reading);
    }
    std::this_thread::sleep_until(t0 + length);
    for (auto &[id, reading] : ReadTasks(Parts(client, soundServer)))
        last[id] = std::move(reading);
    wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::map<std::string, Use> out;
    for (const auto &[id, reading] : last) {
        const auto was = first.find(id);
        const Use from = was != first.end() ? was->second.use : Use{};
        for (const std::string &key : reading.keys) {
            out[key].ns += reading.use.ns - from.ns;
            out[key].wakeUps += reading.use.wakeUps - from.wakeUps;
        }
    }
    return out;
}

// The figures of every run by name, printed in the order first added: the median, then each run's value.
class Rows
{
  public:
    void Add(const std::string &name, double value)
    {
        if (m_values.find(name) == m_values.end())
            m_order.push_back(name);
        m_values[name].push_back(value);
    }
    void Print(const std::string &prefix, const char *format) const
    {
        for (const std::string &name : m_order) {
            if (name.rfind(prefix, 0) != 0)
                continue;
            std::vector<double> v = m_values.at(name);
            std::printf("%s: median ", name.c_str());
            std::printf(format, Median(v));
            std::printf(" (");
            for (std::size_t i = 0; i < v.size(); ++i) {
                std::printf(i == 0 ? "" : " ");
                std::printf(format, v[i]);
            }
            std::printf(")\n");
        }
    }
    // The median of a figure; -1 when it was never taken.
    double MedianOf(const std::string &name) const
    {
        const auto it = m_values.find(name);
        return it == m_values.end() ? -1 : Median(it->second);
    }
    // The figures whose names begin with `prefix` and end with `suffix`, in the order first added.
    std::vector<std::string> Names(const std::string &prefix, const std::string &suffix = {}) const
    {
        std::vector<std::string> out;
        for (const std::string &name : m_order) {
            if (name.rfind(prefix, 0) == 0 && name.size() >= prefix.size() + suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(name);
        }
        return out;
    }
    static double Median(std::vector<double> v)
    {
        if (v.empty())
            return -1;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

  private:
    std::vector<std::string> m_order;
    std::map<std::string, std::vector<double>> m_values;
};

// PSS and USS of each part and their sums, in MB, and the count of processes and page processes, under
// `state`.
void AddMemory(Rows &rows, const std::string &state, pid_t client)
{
    double pss = 0, uss = 0;
    for (const auto &[part, pid] : Parts(client)) {
        const double mb = std::max(0L, PssKb(pid)) / 1024.0, own = UssKb(pid) / 1024.0;
        pss += mb;
        uss += own;
        rows.Add("PSS " + state + ", " + part, mb);
        rows.Add("USS " + state + ", " + part, own);
    }
    rows.Add("PSS " + state + ", all processes", pss);
    rows.Add("USS " + state + ", all processes", uss);
    rows.Add("page processes " + state, double(PageProcesses(client).size()));
    rows.Add("processes " + state, double(Family(client).size()));
}

// Percent of one core and wake-ups per second of each part and thread over the period; the percents by
// part are returned.
std::map<std::string, double> AddUse(Rows &rows, const std::string &period, pid_t client, pid_t soundServer,
                                     int secondsLong)
{
    double wall = 0;
    const std::map<std::string, Use> used = PeriodUse(client, soundServer, seconds(secondsLong), wall);
    std::map<std::string, double> percents;
    for (const auto &[key, use] : used) {
        const double percent = 100.0 * (double(use.ns) / 1e9) / wall;
        percents[key] = percent;
        rows.Add("CPU % " + period + ", " + key, percent);
        rows.Add("wake-ups/s " + period + ", " + key, double(use.wakeUps) / wall);
    }
    return percents;
}

// The figures in the rows of the weight table (memory by process and in all, the count of page
// processes, CPU of the client's processes idle and in a call), each the median of the runs.
void PrintWeightTable(const Rows &rows)
{
    auto memory = [&](const std::string &state) {
        std::string parts;
        char text[160];
        for (const std::string &name : rows.Names("PSS " + state + ", ")) {
            const std::string part = name.substr(("PSS " + state + ", ").size());
            if (part == "all processes")
                continue;
            std::snprintf(text, sizeof text, "%s%s %.1f", parts.empty() ? "" : ", ", part.c_str(),
                          rows.MedianOf(name));
            parts += text;
        }
        std::snprintf(text, sizeof text, "PSS %.1f MB (USS %.1f MB); %.0f page process(es), %.0f processes: ",
                      rows.MedianOf("PSS " + state + ", all processes"),
                      rows.MedianOf("USS " + state + ", all processes"),
                      rows.MedianOf("page processes " + state), rows.MedianOf("processes " + state));
        return text + parts;
    };
    std::printf("\n| figure | median |\n|---|---|\n");
    std::printf("| logged out, main process | RSS %.1f MB, PSS %.1f MB |\n",
                rows.MedianOf("logged out, main process: RSS MB"),
                rows.MedianOf("logged out, main process: PSS MB"));
    std::printf("| logged in, pages after log-in made | %s |\n",
                memory("pages after log-in made (the bubble gone)").c_str());
    std::printf("| with the server-message bubble and the floating strip shown | %s |\n",
                memory("with the bubble and the floating strip").c_str());
    std::printf("| the promotion tab opened as well | %s |\n",
                memory("with the promotions tab as well").c_str());
    std::printf("| after the log-out | PSS %.1f MB; %.0f page process(es) |\n",
                rows.MedianOf("PSS after the log-out, all processes"),
                rows.MedianOf("page processes after the log-out"));
    std::printf("| idle logged in, all processes | %.4f %% |\n",
                rows.MedianOf("CPU % idle logged in, the client's processes"));
    std::printf("| call to 8801, the client's processes | %.3f %% |\n",
                rows.MedianOf("CPU % call to 8801, the client's processes"));
    std::printf(
        "| the same plus the sound server's share | %.3f %% |\n",
        rows.MedianOf(
            "CPU % call to 8801, the client's processes with the sound server's share over its idle"));
}

// The mark of the compared build's rows.
constexpr const char *kComparedTag = " [compared]";

// This build's client against the compared build's, measured in turns in the same run.
void PrintComparison(const Rows &rows, const std::vector<double> &delays, const std::vector<double> &compared)
{
    const std::string tag = kComparedTag;
    std::printf(
        "\n| figure (median of the log-ins, in turns) | compared build | this build |\n|---|---|---|\n");
    for (const std::string period : {"idle logged in", "call to 8801"}) {
        for (const std::string part : {"the client's processes", "sound server"}) {
            std::printf("| CPU %% %s, %s | %.3f %% | %.3f %% |\n", period.c_str(), part.c_str(),
                        rows.MedianOf("CPU % " + period + tag + ", " + part),
                        rows.MedianOf("CPU % " + period + ", " + part));
        }
    }
    const std::string share = ", the client's processes with the sound server's share over its idle";
    std::printf("| CPU %% call to 8801%s | %.3f %% | %.3f %% |\n", share.c_str(),
                rows.MedianOf("CPU % call to 8801" + tag + share),
                rows.MedianOf("CPU % call to 8801" + share));
    std::printf("| mouth to ear through 8801 | %.0f ms (%zu bursts) | %.0f ms (%zu bursts) |\n",
                Rows::Median(compared), compared.size(), Rows::Median(delays), delays.size());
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

// A PulseAudio daemon whose microphone is a pipe this program writes tone bursts into, and whose
// speaker is a null sink recorded from its monitor while mouth to ear is measured. The room's own streams
// are kept from the sound server's figures: the microphone is written in 20 ms blocks, the fragment the
// client records in (a sound card's source would hand it the same), and the speaker's recorder runs only
// in the measuring of mouth to ear, outside the CPU periods (its 10 ms blocks set the null sink's pace).
class MouthEar
{
  public:
    static constexpr int kRate = 16000, kFeedBlock = kRate / 50, kHearBlock = kRate / 100;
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
        return {};
    }
    ~MouthEar()
    {
        Listen(false);
        m_stop = true;
        if (m_feeder.joinable())
            m_feeder.join();
        Pactl("exit"); // the daemon may exit: it was started without --disallow-exit
    }
    void Bursts(bool on) { m_bursts = on; }
    // The speaker's recorder on or off; the bursts written while it is on are timed.
    void Listen(bool on)
    {
        if (on == (m_parec > 0))
            return;
        if (!on) {
            m_listening = false;
            kill(m_parec, SIGTERM);
            if (m_recorder.joinable())
                m_recorder.join();
            waitpid(m_parec, nullptr, 0);
            m_parec = 0;
            return;
        }
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::vector<std::string> args = {"parec",           "-s",
                                               m_server,          "-d",
                                               "speaker.monitor", "--raw",
                                               "--format=s16le",  "--rate=16000",
                                               "--channels=1",    "--latency-msec=10"};
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        const bool spawned = posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (!spawned) {
            close(out[0]);
            return;
        }
        m_parec = pid;
        m_listening = true;
        m_recorder = std::thread([this, fd = out[0]] { Record(fd); });
    }
    // The streams the daemon serves now: playback (sink inputs) and record (source outputs).
    int Streams() const
    {
        int n = 0;
        for (const char *kind : {"sink-inputs", "source-outputs"}) {
            FILE *list =
                popen(("pactl -s " + m_server + " list short " + kind + " 2>/dev/null").c_str(), "r");
            if (list == nullptr)
                continue;
            for (int c; (c = std::fgetc(list)) != EOF;)
                n += c == '\n';
            pclose(list);
        }
        return n;
    }
    // The daemon's process (0 when it is not found).
    pid_t Pid() const
    {
        const std::string socket = "socket=" + m_server.substr(std::strlen("unix:")) + " ";
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = std::atoi(name.c_str());
            if (Comm("/proc/" + name + "/stat") == "pulseaudio" &&
                CommandLine(pid).find(socket) != std::string::npos)
                return pid;
        }
        return 0;
    }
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
        int16_t chunk[kFeedBlock];
        long n = 0;
        auto next = Clock::now();
        while (!m_stop) {
            const long inPeriod = n % (2 * kRate);
            const bool tone = m_bursts && inPeriod < kRate * 3 / 10;
            if (m_bursts && m_listening && inPeriod == 0) {
                std::lock_guard<std::mutex> lk(m_lock);
                m_written.push_back(MonotonicMs());
            }
            for (int i = 0; i < kFeedBlock; ++i, ++n)
                chunk[i] = tone ? static_cast<int16_t>(9000 * std::sin(2 * M_PI * 700.0 * n / kRate)) : 0;
            if (write(fd, chunk, sizeof chunk) < 0 && errno != EAGAIN)
                break;
            next += std::chrono::milliseconds(1000 * kFeedBlock / kRate);
            std::this_thread::sleep_until(next);
        }
        close(fd);
    }
    // The speaker's monitor in 10 ms blocks, until parec ends.
    void Record(int fd)
    {
        FILE *rec = fdopen(fd, "r");
        if (rec == nullptr) {
            close(fd);
            return;
        }
        int16_t block[kHearBlock];
        int quiet = 0;
        while (std::fread(block, sizeof block, 1, rec) == 1) {
            double sum = 0;
            for (int16_t s : block)
                sum += double(s) * s;
            const bool loud = std::sqrt(sum / kHearBlock) > 300;
            if (loud && quiet >= 50) {
                std::lock_guard<std::mutex> lk(m_lock);
                m_heard.push_back(MonotonicMs() - 10); // the block's first sample
            }
            quiet = loud ? 0 : quiet + 1;
        }
        std::fclose(rec);
    }
    std::string m_server;
    std::thread m_feeder, m_recorder;
    std::atomic<bool> m_stop{false}, m_bursts{false}, m_listening{false};
    pid_t m_parec = 0;
    std::mutex m_lock;
    std::vector<long long> m_written, m_heard;
};

// The call's CPU period (the room's microphone on, its speaker's recorder off), with the sound server's
// share: what it uses beyond the idle period, where it serves no stream at all.
void AddCallUse(Rows &rows, const MouthEar &audio, pid_t client, pid_t soundServer, int secondsLong,
                const std::map<std::string, double> &idle, const std::string &tag)
{
    // The client's voice device (one playback, one record stream) and nothing else: the call sounds'
    // player holds no stream while it is silent.
    rows.Add("streams of the sound server during the call to 8801" + tag, double(audio.Streams()));
    std::map<std::string, double> call = AddUse(rows, "call to 8801" + tag, client, soundServer, secondsLong);
    rows.Add("CPU % call to 8801" + tag +
                 ", the client's processes with the sound server's share over its idle",
             call["the client's processes"] + call["sound server"] - idle.at("sound server"));
}

// Mouth to ear after the CPU period, with the speaker's recorder on: six bursts.
void MeasureMouthToEar(MouthEar &audio)
{
    audio.Listen(true);
    std::this_thread::sleep_for(seconds(12) + std::chrono::milliseconds(500));
    audio.Listen(false);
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

// The client's environment on the desktop, with the web engine's sandbox left to the client, as on a
// user's machine: as root it turns the sandbox off itself (and starts no zygote), a normal user keeps the
// sandbox and its zygote. (The e2e flows turn it off for every run.)
EnvList ClientOwnEnv(const Desktop &d)
{
    EnvList env = d.Env();
    std::erase_if(env, [](const auto &v) { return v.first == "QTWEBENGINE_DISABLE_SANDBOX"; });
    return env;
}

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0); // children started below must not inherit buffered lines
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");  // nor a sandbox choice of this program's caller
    const int period = argc > 1 ? std::atoi(argv[1]) : 60;
    const int logins = argc > 2 ? std::atoi(argv[2]) : 5;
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
    const pid_t soundServer = audio.Pid();
    Rows rows;

    // Starts, each on a fresh data folder's state of the same home (logged out, nothing saved).
    std::string glOut;
    for (int i = 0; i < 5; ++i) {
        const std::string err = d.Home().Path() + "/start" + std::to_string(i) + ".err";
        auto env = ClientOwnEnv(d);
        env.push_back({"PL_STARTUP_TIMING", "1"});
        const long long t0 = MonotonicMs();
        ChildProcess first({d.Program()}, env, err);
        long long painted = -1;
        XvfbSession::WaitUntil([&] { return (painted = PaintedAt(err)) >= 0; }, seconds(20));
        if (painted < 0)
            continue;
        rows.Add("start to login pane painted, ms", double(painted - t0));
        std::this_thread::sleep_for(seconds(3));
        rows.Add("logged out, main process: RSS MB", RssKb(first.Pid()) / 1024.0);
        rows.Add("logged out, main process: PSS MB", PssKb(first.Pid()) / 1024.0);
        rows.Add("logged out, main process: processes", double(Family(first.Pid()).size()));
        glOut = GlLibraries(first.Pid());
        const auto h0 = Clock::now();
        ChildProcess second({d.Program()}, ClientOwnEnv(d));
        if (second.Wait(seconds(10)) == 0)
            rows.Add("second start handing over, ms",
                     std::chrono::duration<double, std::milli>(Clock::now() - h0).count());
        first.Signal(SIGTERM);
        first.Wait(seconds(6));
    }
    std::printf("OpenGL drivers mapped, logged out: %s\n", glOut.c_str());
    rows.Print("start", "%.0f");
    rows.Print("second", "%.0f");
    rows.Print("logged out", "%.1f");

    // Another build's client, for a before and after in the same run.
    std::string comparedProgram;
    if (const char *other = std::getenv("PL_FIGURES_COMPARE_BUILD"); other != nullptr && *other != 0) {
        const std::string prefix = InstallClient(d.Home().Path() + "/prefix-compared", other);
        if (prefix.empty()) {
            std::fprintf(stderr, "the client of %s could not be installed\n", other);
            return 1;
        }
        comparedProgram = prefix + "/bin/parlo";
        std::printf("compared client: %s (of %s), in turns with this build's\n", comparedProgram.c_str(),
                    other);
    }

    // Log-ins, each of a fresh client (in turns with the compared build's client, that one first).
    std::vector<double> delays, comparedDelays;
    std::string glIn, sameWindow;
    const int turns = comparedProgram.empty() ? logins : 2 * logins;
    for (int run = 0; run < turns; ++run) {
        const bool compared = !comparedProgram.empty() && run % 2 == 0;
        const std::string tag = compared ? kComparedTag : "";
        std::printf("log-in %d of %d%s, load average %s", run + 1, turns, tag.c_str(),
                    ReadAll("/proc/loadavg").c_str());
        const std::string clientErr = d.Home().Path() + "/client" + std::to_string(run) + ".err";
        auto env = ClientOwnEnv(d);
        env.push_back({"PL_STARTUP_TIMING", "1"});
        const std::size_t delaysFrom = audio.Delays().size();
        ChildProcess client(std::vector<std::string>{compared ? comparedProgram : d.Program()}, env,
                            clientErr);
        const pid_t pid = client.Pid();
        std::string main;
        if (!XvfbSession::WaitUntil([&] { return !(main = d.X().FindWindow("帕洛网络电话")).empty(); },
                                    seconds(30)))
            return 1;
        const std::size_t logFrom = d.Log().size(), serviceFrom = d.Service().RequestLog().size();
        auto served = [&](const std::string &text, seconds limit) {
            return XvfbSession::WaitUntil(
                [&] { return d.Service().RequestLog().find(text, serviceFrom) != std::string::npos; }, limit);
        };
        d.TypeLogIn(main, "123456");
        // The moment the log-in ends, before the main pane's web views load (they wait for its first paint).
        const auto in0 = Clock::now();
        while (Timing(clientErr, "logged_in") < 0 && Clock::now() - in0 < seconds(40))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        rows.Add("logged in, before the web views load" + tag + ": RSS MB", RssKb(pid) / 1024.0);
        if (!XvfbSession::WaitUntil(
                [&] { return d.Log().find("taskname=GetUserInfo", logFrom) != std::string::npos; },
                seconds(40)))
            return 1;
        const long long loggedIn = Timing(clientErr, "logged_in"),
                        painted = Timing(clientErr, "main_pane_painted");
        rows.Add("log-in to the main pane painted" + tag + ", ms",
                 double(loggedIn < 0 || painted < 0 ? -1 : painted - loggedIn));
        // The server message's bubble (3 s after the log-in, 15 s long) and the floating strip (5 s after).
        served(" GET /msg/bubble.htm", seconds(30));
        XvfbSession::WaitUntil([&] { return d.FloatingStripShown(main); }, seconds(20));
        std::this_thread::sleep_for(seconds(3)); // the bubble's page painted
        AddMemory(rows, "with the bubble and the floating strip" + tag, pid);
        // The bubble gone: what is left of the pages made at log-in (the bottom strip).
        XvfbSession::WaitUntil([&] { return d.Windows().size() == 1; }, seconds(30));
        std::this_thread::sleep_for(seconds(3)); // its page torn down
        AddMemory(rows, "pages after log-in made (the bubble gone)" + tag, pid);
        // The promotions tab.
        d.Click(main, 1 + 71 * 3 + 35, 28 + 74 + 17);
        served(" GET /yhhd.htm", seconds(30));
        std::this_thread::sleep_for(seconds(3));
        AddMemory(rows, "with the promotions tab as well" + tag, pid);
        const std::string mainAfter = d.X().FindWindow("帕洛网络电话");
        sameWindow = main == mainAfter ? "the same window" : "recreated";
        glIn = GlLibraries(pid);
        d.Click(main, 1 + 35, 28 + 74 + 17); // back to the call tab
        std::this_thread::sleep_for(seconds(2));
        const std::map<std::string, double> idle =
            AddUse(rows, "idle logged in" + tag, pid, soundServer, period);

        // A call to 8801 with the microphone's bursts.
        d.Click(main, 136, 271);
        d.Type("8801");
        d.Key("Return");
        if (!served("to 8801 answered", seconds(30)))
            return 1;
        std::this_thread::sleep_for(seconds(2));
        audio.Bursts(true);
        AddCallUse(rows, audio, pid, soundServer, period, idle, tag);
        MeasureMouthToEar(audio);
        const std::vector<double> heard = audio.Delays();
        std::vector<double> &mine = compared ? comparedDelays : delays;
        mine.insert(mine.end(), heard.begin() + static_cast<std::ptrdiff_t>(delaysFrom), heard.end());
        audio.Bursts(false);
        d.X().Run("xdotool windowactivate --sync " + main);
        d.Key("Escape");
        served("to 8801 ended", seconds(10));

        // "更改账号" logs out.
        d.MenuCommand(main, Desktop::Downs(10),
                      [&] { return d.Log().find("Logout!", logFrom) != std::string::npos; });
        XvfbSession::WaitUntil([&] { return PageProcesses(pid).empty(); }, seconds(30));
        rows.Add("page processes after the log-out" + tag, double(PageProcesses(pid).size()));
        double sum = 0;
        for (const auto &part : Parts(pid))
            sum += std::max(0L, PssKb(part.second)) / 1024.0;
        rows.Add("PSS after the log-out" + tag + ", all processes", sum);
        client.Signal(SIGTERM);
        client.Wait(seconds(10));
    }

    std::printf("main window's X id after the pages loaded: %s\n", sameWindow.c_str());
    std::printf("OpenGL drivers mapped, logged in with the pages loaded: %s\n", glIn.c_str());
    rows.Print("log-in", "%.0f");
    rows.Print("logged in", "%.1f");
    rows.Print("PSS", "%.1f");
    rows.Print("USS", "%.1f");
    rows.Print("processes", "%.0f");
    rows.Print("page processes", "%.0f");
    rows.Print("CPU % idle", "%.4f");
    rows.Print("streams", "%.0f");
    rows.Print("CPU % call", "%.3f");
    std::printf(
        "(idle, the sound server serves no stream: its microphone is read only while the client records)\n");
    rows.Print("wake-ups/s", "%.1f");
    std::printf("mouth to ear through 8801 (round trip): median %.0f ms over %zu bursts\n",
                Rows::Median(delays), delays.size());
    PrintWeightTable(rows);
    if (!comparedProgram.empty())
        PrintComparison(rows, delays, comparedDelays);
    std::printf("load average at the end: %s", ReadAll("/proc/loadavg").c_str());
    return 0;
}
