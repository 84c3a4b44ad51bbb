// A PulseAudio sound server for tests and measured runs, the one way the tests start one. Three kinds:
// - Start: a private server with a 16 kHz null sink and null source, on a socket in a folder of its own,
//   named to this process by PULSE_SERVER (which libpulse and ALSA's pulse plugin follow) and
//   PULSE_RUNTIME_PATH (or by only one of them, see Reach). Tests that run side by side never share one,
//   so one test's end cannot take the server from under another.
// - StartWithToneMicrophone: a private server in a given folder with a null sink as the speaker and a
//   pipe source as the microphone, fed in real time with bursts of a tone; PULSE_SERVER points this
//   process (and the programs it starts) at it, so the sound devices of the client under test are these
//   two and nobody else's.
// - StartUnlessOneAnswers: the server that already answers this process, or else one on the default
//   socket of this process's runtime folder with a null sink and a null source.
// Start's server can be killed and started again on the same socket (a crash, an update).
// The daemon is waited for with a bound (15 s to answer), and the destructor (or Stop) ends it: a daemon
// that has not ended 3 s after SIGTERM (one stuck on a client) is killed. Without PulseAudio the start
// says why.
#pragma once
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "temp_folder.h"

extern char **environ;

namespace pltest {

inline bool PulseAnswers()
{
    return std::system("pactl info >/dev/null 2>&1") == 0;
}

class PulseServer
{
  public:
    // The tone microphone: 16 kHz, bursts of this tone, 300 ms on and 200 ms off (a steady tone is what
    // noise suppression takes away).
    static constexpr int kRate = 16000;
    static constexpr double kToneHz = 700;

    PulseServer() = default;
    ~PulseServer() { Stop(); }
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // How this process is pointed at the server: both variables, or only one of them (the other then
    // leads nowhere).
    enum class Reach
    {
        kBoth,
        kServerOnly,      // PULSE_SERVER
        kRuntimePathOnly, // PULSE_RUNTIME_PATH, the folder of the server's socket
    };

    // True when the server answers; else false with the reason in *why.
    bool Start(std::string *why, Reach reach = Reach::kBoth)
    {
        folder_.emplace("pl_pulse_");
        if (folder_->Path().empty()) {
            folder_.reset();
            *why = "no folder for the PulseAudio daemon";
            return false;
        }
        const std::string &dir = folder_->Path();
        Remember("PULSE_SERVER");
        Remember("PULSE_RUNTIME_PATH");
        Remember("PULSE_STATE_PATH");
        setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
        setenv("PULSE_STATE_PATH", (dir + "/state").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);
        if (reach == Reach::kServerOnly) {
            const std::string elsewhere = dir + "/elsewhere";
            mkdir(elsewhere.c_str(), 0700);
            setenv("PULSE_RUNTIME_PATH", elsewhere.c_str(), 1);
        } else if (reach == Reach::kRuntimePathOnly) {
            unsetenv("PULSE_SERVER");
        }
        args_ = {"pulseaudio",
                 "--exit-idle-time=-1",
                 "--disallow-exit",
                 "--daemonize=no",
                 "--use-pid-file=no",
                 "-n",
                 "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir + "/native",
                 "--load=module-null-sink " + std::string(kSinkArguments),
                 "--load=module-null-source " + std::string(kSourceArguments),
                 "--log-target=stderr",
                 "--log-level=error"};
        *why = Spawn(args_, environ, "");
        return why->empty();
    }

    // The arguments of Start's null sink and source (for loading them again after an unload).
    static constexpr const char *kSinkArguments = "sink_name=nullsink rate=16000 channels=1";
    static constexpr const char *kSourceArguments = "source_name=nullsrc rate=16000 channels=1";

    // The server of Start ends at once, as in a crash (SIGKILL); its socket file stays.
    void Kill()
    {
        if (daemon_ <= 0)
            return;
        kill(daemon_, SIGKILL);
        waitpid(daemon_, nullptr, 0);
        daemon_ = 0;
    }

    // After Kill: the same server again, on the same socket and folder; empty, or why it did not come.
    std::string StartAgain()
    {
        if (args_.empty() || daemon_ > 0)
            return "no server of Start to start again";
        return Spawn(args_, environ, "");
    }

    // Empty when the server runs; otherwise why it does not. `folder` holds its socket, its state and
    // the microphone's pipe.
    std::string StartWithToneMicrophone(const std::string &folder)
    {
        mkdir(folder.c_str(), 0700);
        const std::string fifo = folder + "/mic"; // the daemon makes the pipe
        const std::string server = "unix:" + folder + "/native";
        // The daemon's own environment: its folders in `folder`, and no other server's variables.
        std::vector<std::string> env = {"PULSE_RUNTIME_PATH=" + folder + "/run",
                                        "PULSE_STATE_PATH=" + folder + "/state"};
        for (char **e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("PULSE_", 0) != 0)
                env.push_back(v);
        }
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string why =
            Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                   "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "--log-level=error",
                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + folder + "/native",
                   "--load=module-null-sink sink_name=speaker rate=16000 channels=1",
                   "--load=module-pipe-source source_name=mic file=" + fifo +
                       " format=s16le rate=16000 channels=1"},
                  envp.data(), "-s " + server + " ");
        if (!why.empty())
            return why;
        Pactl("-s " + server + " set-default-sink speaker");
        Pactl("-s " + server + " set-default-source mic");
        Remember("PULSE_SERVER");
        setenv("PULSE_SERVER", server.c_str(), 1);
        stop_ = false;
        feeder_ = std::thread([this, fifo] { Feed(fifo); });
        return {};
    }

    // Empty when the sound system runs; otherwise why it does not.
    std::string StartUnlessOneAnswers()
    {
        if (PulseAnswers())
            return {};
        return Spawn({"pulseaudio", "--exit-idle-time=-1", "--disallow-exit", "--daemonize=no", "-n",
                      "--load=module-native-protocol-unix",
                      "--load=module-null-sink sink_name=nullsink rate=16000 channels=1",
                      "--load=module-null-source source_name=nullsrc rate=16000 channels=1",
                      "--log-target=stderr", "--log-level=error"},
                     environ, "");
    }

    void Stop()
    {
        stop_ = true;
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (waitpid(daemon_, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(daemon_, SIGKILL);
                    waitpid(daemon_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        daemon_ = 0;
        if (feeder_.joinable())
            feeder_.join();
        for (const auto &[name, value] : saved_) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        saved_.clear();
        folder_.reset();
    }

  private:
    static int Pactl(const std::string &what)
    {
        return std::system(("pactl " + what + " >/dev/null 2>&1").c_str());
    }

    // Starts the daemon and waits until `pactl <server>info` answers; empty, or why it did not come up.
    std::string Spawn(std::vector<std::string> args, char **envp, const std::string &server)
    {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&daemon_, "pulseaudio", nullptr, nullptr, argv.data(), envp) != 0) {
            daemon_ = 0;
            return "no PulseAudio daemon could be started";
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (Pactl(server + "info") != 0) {
            if (waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
                daemon_ = 0;
                return "the PulseAudio daemon did not start";
            }
            if (std::chrono::steady_clock::now() > deadline)
                return "the PulseAudio daemon did not answer";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    void Remember(const std::string &name)
    {
        const char *value = std::getenv(name.c_str());
        saved_.push_back({name, {value != nullptr, value != nullptr ? value : ""}});
    }

    void Feed(const std::string &fifo)
    {
        // Once the daemon has gone, a write fails with EPIPE and ends the feeder; the signal it raises
        // stays blocked on this thread (a program without a handler would end by it).
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return;
        fcntl(fd, F_SETFL, 0);
        constexpr int kChunk = kRate / 100; // 10 ms
        int16_t chunk[kChunk];
        long sample = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            for (int i = 0; i < kChunk; ++i, ++sample) {
                const long inPeriod = sample % (kRate / 2);
                const bool on = inPeriod < kRate * 3 / 10;
                chunk[i] =
                    on ? static_cast<int16_t>(9000 * std::sin(2 * M_PI * kToneHz * sample / kRate)) : 0;
            }
            if (write(fd, chunk, sizeof chunk) < 0)
                break;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        close(fd);
    }

    pid_t daemon_ = 0;
    std::vector<std::string> args_;    // of Start, for StartAgain
    std::optional<TempFolder> folder_; // the socket and the state of Start, removed by Stop
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
    std::thread feeder_;
    std::atomic<bool> stop_{false};
};

} // namespace pltest
