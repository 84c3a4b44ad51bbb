// A PulseAudio sound server with a 16 kHz null sink and null source for tests and measured runs: a
// server that already answers is used as it is; otherwise one is started (and ended again by the
// destructor). Without PulseAudio, Start() says why.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

extern char **environ;

namespace pltest {

inline bool PulseAnswers()
{
    return std::system("pactl info >/dev/null 2>&1") == 0;
}

class PulseServer
{
  public:
    PulseServer() = default;
    ~PulseServer() { Stop(); }
    PulseServer(const PulseServer &) = delete;
    PulseServer &operator=(const PulseServer &) = delete;

    // True when a server answers; else false with the reason in *why.
    bool Start(std::string *why)
    {
        if (PulseAnswers())
            return true;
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
        if (posix_spawnp(&daemon_, "pulseaudio", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
            daemon_ = 0;
            *why = "no PulseAudio daemon could be started";
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!PulseAnswers()) {
            int status = 0;
            if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
                daemon_ = 0;
                *why = "the PulseAudio daemon did not start";
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                *why = "the PulseAudio daemon did not answer";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    void Stop()
    {
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        daemon_ = 0;
    }

  private:
    pid_t daemon_ = 0;
};

} // namespace pltest
