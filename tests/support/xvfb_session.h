// A private X display for a test: Xvfb with a window manager (openbox), commands run on it, and
// screenshots of it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "shell_text.h"
#include "temp_folder.h"

class XvfbSession
{
  public:
    // Up to three tries: a display whose window manager does not come up is given up (why is printed)
    // and another one started.
    XvfbSession()
    {
        for (int attempt = 0; attempt < 3 && !m_ready; ++attempt)
            m_ready = Start();
    }
    ~XvfbSession()
    {
        m_wm.reset();
        m_server.reset();
    }

    // Empty when the tools of a test display are installed (the server, the window manager, xdotool and
    // ImageMagick's import); otherwise which one is missing, as a test's reason to skip.
    static std::string MissingTools() { return MissingTool({"Xvfb", "xdotool", "openbox", "import"}); }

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
    // A server on the next free display number, then the window manager on it.
    bool Start()
    {
        for (; m_nextNumber < 140 && m_display.empty(); ++m_nextNumber)
            TakeDisplay(m_nextNumber);
        if (m_display.empty())
            return false;
        const TempFolder logs("pl_openbox."); // openbox writes on into its unlinked log
        const std::string wmLog = logs.File("openbox.log");
        m_wm = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
            std::vector<std::pair<std::string, std::string>>{{"DISPLAY", m_display}}, wmLog);
        // The window manager is up once it names itself on the root window.
        const bool up = WaitUntil(
            [&] {
                return Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
            },
            std::chrono::seconds(10));
        if (!up) {
            const int server = m_server->Wait(std::chrono::milliseconds(0));
            const int wm = m_wm->Wait(std::chrono::milliseconds(0));
            std::fprintf(
                stderr, "test display %s: no window manager after 10 s (X server %s, openbox %s): %s\n",
                m_display.c_str(), server < 0 ? "running" : ("ended " + std::to_string(server)).c_str(),
                wm < 0 ? "running" : ("ended " + std::to_string(wm)).c_str(),
                RunText("tail -c 600 " + wmLog).c_str());
            m_wm.reset();
            m_server.reset();
            m_display.clear();
        }
        return up;
    }

    // Starts a server on display `n` unless it is taken; m_display is set when the display is ours.
    void TakeDisplay(int n)
    {
        struct stat st
        {
        };
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (::stat(lock.c_str(), &st) == 0 || ::stat(socket.c_str(), &st) == 0)
            return;
        m_server = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp"},
            std::vector<std::pair<std::string, std::string>>{});
        // Two tests may pick the same free number at once: the display is ours only when the lock file
        // names our server. The other one gives up at once ("Server is already active").
        const long pid = m_server->Pid();
        bool ended = false;
        const bool ours = WaitUntil(
            [&] {
                ended = m_server->Wait(std::chrono::milliseconds(0)) >= 0;
                return ended ||
                       (::stat(socket.c_str(), &st) == 0 &&
                        std::strtol(RunText("cat " + lock + " 2>/dev/null").c_str(), nullptr, 10) == pid);
            },
            std::chrono::seconds(10));
        if (ours && !ended)
            m_display = ":" + std::to_string(n);
        else
            m_server.reset();
    }

    int m_nextNumber = 90; // a display given up is not tried again
    std::string m_display;
    std::unique_ptr<ChildProcess> m_server;
    std::unique_ptr<ChildProcess> m_wm;
    bool m_ready = false;
};
