// A PulseAudio daemon of the test's own, on a socket in a temporary folder, with a null sink as the
// speaker and a pipe source as the microphone that the test feeds in real time. PULSE_SERVER points this
// process at it, so the sound devices of the client under test are these two and nobody else's.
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
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

class PrivatePulse
{
  public:
    static constexpr int kRate = 16000;

    // Empty when the daemon runs; otherwise why it does not.
    std::string Start(const std::string &folder)
    {
        m_folder = folder;
        mkdir(folder.c_str(), 0700);
        const std::string fifo = folder + "/mic"; // the daemon makes the pipe
        m_server = "unix:" + folder + "/native";
        const std::string run = "PULSE_RUNTIME_PATH=" + folder + "/run";
        const std::string state = "PULSE_STATE_PATH=" + folder + "/state";
        std::vector<std::string> env = {run, state};
        for (char **e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("PULSE_", 0) != 0)
                env.push_back(v);
        }
        const std::vector<std::string> args = {
            "pulseaudio",
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--disallow-exit",
            "--use-pid-file=no",
            "--disable-shm=yes",
            "--log-target=stderr",
            "--log-level=error",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + folder + "/native",
            "--load=module-null-sink sink_name=speaker rate=16000 channels=1",
            "--load=module-pipe-source source_name=mic file=" + fifo + " format=s16le rate=16000 channels=1",
        };
        std::vector<char *> argv, envp;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string &e : env)
            envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawnp(&m_pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
            m_pid = 0;
            return "no PulseAudio daemon could be started";
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!Answers()) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                return "the PulseAudio daemon did not start";
            }
            if (std::chrono::steady_clock::now() > deadline)
                return "the PulseAudio daemon did not answer";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Pactl("set-default-sink speaker");
        Pactl("set-default-source mic");
        setenv("PULSE_SERVER", m_server.c_str(), 1);
        m_feeder = std::thread([this, fifo] { Feed(fifo); });
        return {};
    }

    ~PrivatePulse()
    {
        m_stop = true;
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_feeder.joinable())
            m_feeder.join();
        unsetenv("PULSE_SERVER");
    }

    // The microphone: bursts of this tone, 300 ms on and 200 ms off (a steady tone is what noise
    // suppression takes away).
    static constexpr double kToneHz = 700;

  private:
    bool Answers() const { return Pactl("info") == 0; }
    int Pactl(const std::string &what) const
    {
        return std::system(("pactl -s " + m_server + " " + what + " >/dev/null 2>&1").c_str());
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
        while (!m_stop) {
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

    std::string m_folder;
    std::string m_server;
    pid_t m_pid = 0;
    std::thread m_feeder;
    std::atomic<bool> m_stop{false};
};
