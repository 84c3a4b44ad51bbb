// A private X display for a test: Xvfb with a window manager (openbox), commands run on it, and
// screenshots of it.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "child_process.h"

inline std::string RunText(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

inline bool ToolExists(const char *name)
{
    return RunText(std::string("command -v ") + name + " 2>/dev/null").size() > 0;
}

class XvfbSession
{
  public:
    XvfbSession()
    {
        for (int n = 90; n < 140; ++n) {
            struct stat st
            {
            };
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (::stat(lock.c_str(), &st) == 0 || ::stat(socket.c_str(), &st) == 0)
                continue;
            m_display = ":" + std::to_string(n);
            m_server = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/Xvfb", m_display,
                                                                               "-screen", "0", "1280x800x24",
                                                                               "-nolisten", "tcp"},
                                                      std::vector<std::pair<std::string, std::string>>{});
            // Two tests may pick the same free number at once: the display is ours only when the lock
            // file names our server (the other one gives up with "Server is already active").
            const long pid = m_server->Pid();
            if (WaitUntil(
                    [&] {
                        return ::stat(socket.c_str(), &st) == 0 &&
                               std::strtol(RunText("cat " + lock + " 2>/dev/null").c_str(), nullptr, 10) ==
                                   pid;
                    },
                    std::chrono::seconds(10)))
                break;
            m_server.reset();
            m_display.clear();
        }
        if (m_display.empty())
            return;
        m_wm = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
            std::vector<std::pair<std::string, std::string>>{{"DISPLAY", m_display}});
        // The window manager is up once it names itself on the root window.
        m_ready = WaitUntil(
            [&] {
                return Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
            },
            std::chrono::seconds(10));
    }
    ~XvfbSession()
    {
        m_wm.reset();
        m_server.reset();
    }

    bool Ready() const { return m_ready; }
    const std::string &Display() const { return m_display; }

    // A shell command with DISPLAY set; its standard output.
    std::string Run(const std::string &command) const
    {
        return RunText("DISPLAY=" + m_display + " " + command + " 2>/dev/null");
    }
    // The first window whose name is exactly `name`, or empty.
    std::string FindWindow(const std::string &name) const
    {
        std::string ids = Run("xdotool search --onlyvisible --name '^" + name + "$'");
        const std::size_t nl = ids.find('\n');
        return nl == std::string::npos ? ids : ids.substr(0, nl);
    }
    // Saves the screen as it is now.
    bool Snap(const std::string &path) const
    {
        Run("import -window root '" + path + "'");
        struct stat st
        {
        };
        return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
    }
    // Saves the screen once two shots in a row are the same (painting has settled).
    bool Screenshot(const std::string &path) const
    {
        std::string last;
        for (int i = 0; i < 30; ++i) {
            Run("import -window root '" + path + "'");
            const std::string now = RunText("md5sum '" + path + "'");
            if (!now.empty() && now.substr(0, 32) == last)
                return true;
            last = now.substr(0, 32);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return !last.empty();
    }

    template <class F> static bool WaitUntil(F done, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

  private:
    std::string m_display;
    std::unique_ptr<ChildProcess> m_server;
    std::unique_ptr<ChildProcess> m_wm;
    bool m_ready = false;
};
