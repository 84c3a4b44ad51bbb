// A PulseAudio sound server with a 16 kHz null sink and null source for tests and measured runs. Each
// one is private: started on a socket in a folder of its own, named to this process by PULSE_SERVER
// (which libpulse and ALSA's pulse plugin follow) and PULSE_RUNTIME_PATH (or by only one of them, see
// Reach), and ended again by the destructor. Tests that run side by side never share one, so one test's
// end cannot take the server from under another.
// Without PulseAudio, Start() says why.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
        const std::string protocol =
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir + "/native";
        const char *argv[] = {"pulseaudio",
                              "--exit-idle-time=-1",
                              "--disallow-exit",
                              "--daemonize=no",
                              "--use-pid-file=no",
                              "-n",
                              protocol.c_str(),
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
    void Remember(const std::string &name)
    {
        const char *value = std::getenv(name.c_str());
        saved_.push_back({name, {value != nullptr, value != nullptr ? value : ""}});
    }

    pid_t daemon_ = 0;
    std::optional<TempFolder> folder_; // the socket and the state, removed by Stop
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

} // namespace pltest
