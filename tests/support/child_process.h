// A program started from a test, with extra environment, and waited for with a deadline.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

class ChildProcess
{
  public:
    ChildProcess(const std::vector<std::string> &argv,
                 const std::vector<std::pair<std::string, std::string>> &env,
                 const std::string &output = "/dev/null")
    {
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            // A test killed by its time-out takes the program with it (also when it died before this).
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            for (const auto &[name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            if (FILE *out = std::freopen(output.c_str(), "a", stdout))
                (void)out;
            dup2(1, 2);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    // Asks the process to end (SIGTERM), and kills it when it has not after two seconds.
    ~ChildProcess()
    {
        if (m_pid > 0 && !m_done) {
            kill(m_pid, SIGTERM);
            if (Wait(std::chrono::seconds(2)) < 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t Pid() const { return m_pid; }
    void Signal(int sig) const { kill(m_pid, sig); }
    // The exit code, 128 + the signal for a killed process, or -1 when it still runs at the deadline.
    int Wait(std::chrono::milliseconds limit)
    {
        if (m_done)
            return m_code;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_done = true;
                m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_code;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

  private:
    pid_t m_pid = -1;
    bool m_done = false;
    int m_code = -1;
};
