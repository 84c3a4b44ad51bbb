// What the sound server device's two streams cost on their own, on a PulseAudio daemon of this run with a
// 16 kHz null sink and null source (the source clocked at the fragment the device asks for, as a sound
// card's would be): the device runs with a callback that only hands the microphone back as playout, and
// every thread of this process and of the daemon is watched for the period (its run time from the
// scheduler's statistics, its sleeps and the times it was pre-empted). No RTP, no ports: it can run beside
// anything. Not a test: run by hand to compare the streams' settings side by side.
//   pl_voice_stream_measure [seconds, default 20] [runs, default 3]
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "pulse/pulse_server.h"
#include "voe/audio_device.h"

namespace {

class Echo : public voe::AudioDeviceCallback
{
  public:
    void Process10ms(const int16_t *recorded, int16_t *playout, size_t samples) override
    {
        std::memcpy(playout, recorded, samples * sizeof(int16_t));
    }
};

struct Use
{
    long long ns = 0, sleeps = 0, preempted = 0;
};

std::string Read(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long long Field(const std::string &status, const char *key)
{
    const std::size_t at = status.find(key);
    return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + std::strlen(key));
}

// Each thread of `pid` by "<label>/<name>", threads of one name summed.
void AddThreads(pid_t pid, const std::string &label, std::map<std::string, Use> &out)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = dir + "/" + e->d_name;
        std::string name = Read(task + "/comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        const std::string status = Read(task + "/status");
        for (const std::string &key : {label + "/" + name, label}) {
            Use &u = out[key];
            u.ns += std::atoll(Read(task + "/schedstat").c_str());
            u.sleeps += Field(status, "\nvoluntary_ctxt_switches:");
            u.preempted += Field(status, "nonvoluntary_ctxt_switches:");
        }
    }
    closedir(d);
}

// The daemon serving PULSE_SERVER's socket.
pid_t Daemon()
{
    const char *server = std::getenv("PULSE_SERVER");
    const std::string socket = server != nullptr ? std::string(server).substr(std::strlen("unix:")) : "";
    DIR *d = opendir("/proc");
    pid_t found = 0;
    while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid > 0 && !socket.empty() &&
            Read("/proc/" + std::to_string(pid) + "/cmdline").find(socket) != std::string::npos)
            found = pid;
    }
    if (d != nullptr)
        closedir(d);
    return found;
}

std::map<std::string, Use> Sample(pid_t daemon)
{
    std::map<std::string, Use> out;
    AddThreads(getpid(), "device", out);
    AddThreads(daemon, "sound server", out);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    pltest::PulseServer server;
    std::string why;
    if (!server.Start(&why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const pid_t daemon = Daemon();
    std::printf("load average at the start: %s", Read("/proc/loadavg").c_str());
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<voe::AudioDevice> device = voe::CreatePulseAudioDevice();
        Echo echo;
        if (device->Init() != 0 || device->Start(&echo) != 0) {
            std::fprintf(stderr, "the device did not start\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2)); // the streams settle
        const std::map<std::string, Use> before = Sample(daemon);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const std::map<std::string, Use> after = Sample(daemon);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        device->Stop();
        std::printf("run %d of %d (%.1f s):\n", run + 1, runs, wall);
        for (const auto &[key, use] : after) {
            const auto b = before.find(key);
            const Use was = b != before.end() ? b->second : Use{};
            if (use.ns == was.ns)
                continue;
            std::printf("  %-28s %7.3f %% of a core  %7.1f sleeps/s  %6.1f pre-empted/s\n", key.c_str(),
                        100.0 * double(use.ns - was.ns) / 1e9 / wall, double(use.sleeps - was.sleeps) / wall,
                        double(use.preempted - was.preempted) / wall);
        }
    }
    std::printf("load average at the end: %s", Read("/proc/loadavg").c_str());
    return 0;
}
