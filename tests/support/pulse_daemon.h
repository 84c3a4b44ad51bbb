// A PulseAudio daemon with a null sink and a null source for tests that need a real clocked sound device.
// A daemon that already answers is used as it is; otherwise one is started and ended with the object.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern char **environ;

class PulseDaemon
{
  public:
    // Empty when the sound system runs; otherwise why it does not.
    std::string Start()
    {
        if (Answers())
            return {};
        const char *argv[] = {"pulseaudio",
                              "--exit-idle-time=-1",
                              "--disallow-exit",
                              "--daemonize=no",
                              "-n",
                              "--load=module-native-protocol-unix",
                              "--load=module-null-sink sink_name=nullsink rate=16000 channels=1",
                              "--load=module-null-source source_name=nullsrc rate=16000 channels=1",
                              "--log-target=stderr",
                              "--log-level=error",
                              nullptr};
        if (posix_spawnp(&m_pid, "pulseaudio", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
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
        return {};
    }
    ~PulseDaemon()
    {
        if (m_pid <= 0)
            return;
        // A daemon that does not end on SIGTERM within 3 s (one stuck on a client) is killed: a test never
        // waits for it without a bound.
        kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

  private:
    static bool Answers() { return std::system("pactl info >/dev/null 2>&1") == 0; }
    pid_t m_pid = 0;
};
