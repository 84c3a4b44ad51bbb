// The bundled local service (local_service/local_service.py) for one test, on a loopback address of its
// own (so that it never meets another copy on 127.0.0.1): the account service on a free HTTP port, its
// SIP server on UDP 19900 (the port the client's detection finds it on), and itself as the one relay
// server it names, unless the test's arguments give another account table.
#pragma once

#include <sys/prctl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class BundledService
{
  public:
    static std::string Script()
    {
        const char *src = std::getenv("PL_SOURCE_DIR");
        return std::string(src != nullptr ? src : ".") + "/local_service/local_service.py";
    }
    static bool Available()
    {
        struct stat st
        {
        };
        return ::stat(Script().c_str(), &st) == 0;
    }

    BundledService(const std::string &host, const std::string &logFile, std::vector<std::string> extra = {})
        : m_host(host), m_logFile(logFile)
    {
        const char *bin = std::getenv("PL_BINARY_DIR");
        std::vector<std::string> args = {"python3",    Script(), "--host",  host,    "--port", "0",
                                         "--sip-port", "19900",  "--quiet", "--log", logFile};
        bool ownTable = false;
        for (const std::string &a : extra)
            ownTable = ownTable || a == "--accounts";
        if (!ownTable) {
            const std::string table = logFile + ".table.json";
            std::ofstream(table) << "{\"servers\": [\"" << host << "\"]}";
            args.push_back("--accounts");
            args.push_back(table);
        }
        if (bin != nullptr) {
            args.push_back("--settings");
            args.push_back(std::string(bin) + "/generated/build_settings.json");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        int out[2];
        if (pipe(out) != 0)
            return;
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // a test killed by its time-out takes the service with it
            if (getppid() != parent)
                _exit(127);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(out[1]);
        FILE *f = fdopen(out[0], "r");
        char line[256] = {};
        if (f != nullptr && fgets(line, sizeof line, f) != nullptr &&
            std::string(line).rfind("READY ", 0) == 0)
            m_port = std::atoi(line + 6);
        if (f != nullptr)
            fclose(f);
    }
    ~BundledService()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    BundledService(const BundledService &) = delete;
    BundledService &operator=(const BundledService &) = delete;

    int Port() const { return m_port; }
    const std::string &Host() const { return m_host; }
    std::string RequestLog() const
    {
        std::ifstream in(m_logFile);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    std::string m_host;
    std::string m_logFile;
    pid_t m_pid = -1;
    int m_port = 0;
};
