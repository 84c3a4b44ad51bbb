// Starts the bundled local service (local_service/) on a free port for one test and stops it
// afterwards; talks to its test controls.
#pragma once

#include <sys/prctl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "service/http_client.h"

// Owns the child process from construction to destruction. The constructor returns once the
// service has printed its READY line or has ended; on failure it does not throw but leaves the
// port at 0, so a test must check Port() before using the peer.
class LocalServicePeer
{
  public:
    // extraArgs: e.g. {"--accounts", path} or {"--pong", "127.0.0.5:0"}
    explicit LocalServicePeer(std::vector<std::string> extraArgs = {})
    {
        const char *src = std::getenv("PL_SOURCE_DIR"); // the test environment, as for every test
        const char *bin = std::getenv("PL_BINARY_DIR");
        std::string script = std::string(src ? src : ".") + "/local_service/local_service.py";
        // Port 0 lets the system pick a free port, which the service reports on its READY line.
        std::vector<std::string> args = {"python3", script, "--host", "127.0.0.1", "--port", "0"};
        if (bin) {
            args.push_back("--settings");
            args.push_back(std::string(bin) + "/generated/build_settings.json");
        }
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());

        int out[2];
        if (pipe(out) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // a test killed by its time-out takes the service with it
            // The child's standard output becomes the pipe on which the parent waits for that
            // line.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            // Leaves without running the exit handlers or flushing the buffers copied from the
            // test process.
            _exit(127);
        }
        // Without this the parent would hold a write end itself, and fgets would wait forever for
        // a child that died silently.
        close(out[1]);
        FILE *f = fdopen(out[0], "r");
        char line[256] = {};
        if (f && fgets(line, sizeof line, f)) {
            std::string l(line);
            if (l.rfind("READY ", 0) == 0) {
                std::vector<int> nums;
                std::size_t pos = 6;
                // "READY 40001 40002 40003" gives the HTTP port 40001 and the UDP ports 40002 and
                // 40003. At the line's end strtol finds no digits and the loop stops.
                while (pos < l.size()) {
                    char *end = nullptr;
                    long v = std::strtol(l.c_str() + pos, &end, 10);
                    if (end == l.c_str() + pos)
                        break;
                    nums.push_back(static_cast<int>(v));
                    pos = static_cast<std::size_t>(end - l.c_str());
                    while (pos < l.size() && l[pos] == ' ')
                        ++pos;
                }
                if (!nums.empty()) {
                    m_port = nums[0];
                    m_udpPorts.assign(nums.begin() + 1, nums.end());
                }
            }
        }
        if (f)
            fclose(f);
    }

    ~LocalServicePeer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Waits until the process is really gone, so that its ports are free again and no
            // zombie is left.
            waitpid(m_pid, nullptr, 0);
        }
    }

    int Port() const { return m_port; }
    const std::vector<int> &UdpPorts() const { return m_udpPorts; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // GET of a test control; the answer body.
    std::string Control(const std::string &pathAndQuery) const
    {
        CHttpClient c;
        std::string answer;
        // The result code is dropped: a control that fails gives an empty answer.
        c.Request(false, Base() + "/__control/" + pathAndQuery, {}, answer);
        return answer;
    }
    void SetMode(const std::string &mode, int delayMs = 300, const std::string &only = "") const
    {
        // The values go into the query unescaped, so they must not contain blanks or control
        // bytes, which the client refuses.
        std::string q = "mode?set=" + mode + "&delay=" + std::to_string(delayMs);
        if (!only.empty())
            q += "&only=" + only;
        Control(q);
    }

  private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::vector<int> m_udpPorts;
};
