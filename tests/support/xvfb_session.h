// A private X display for a test: Xvfb with a window manager (openbox), commands run on it, and
// screenshots of it.
#pragma once

#include <dlfcn.h>
#include <xcb/xcb.h>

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
#include "wait_until.h"

class XvfbSession
{
  public:
    // Bounds of the waits for what a step shows. A wait ends as soon as the result is there, so a bound
    // only says how long a step that never shows it is given; both hold with every core of the machine
    // busy and on two cores. kStepLimit: a window or pane opened or closed by a click or a key, a request
    // of the service's answered. kSlowLimit: a step that starts something heavy: the program's first
    // window, the web engine's first page, a log-in.
    static constexpr std::chrono::seconds kStepLimit{30};
    static constexpr std::chrono::seconds kSlowLimit{90};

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
    // Whether the window is mapped and viewable (false for one closed, hidden or gone).
    bool Viewable(const std::string &window) const
    {
        return Run("xwininfo -id " + window).find("Map State: IsViewable") != std::string::npos;
    }
    // Waits until the window is closed or hidden.
    bool WaitGone(const std::string &window, std::chrono::milliseconds limit = kStepLimit) const
    {
        return WaitUntil([&] { return !Viewable(window); }, limit);
    }
    // Whether a menu of a program (by its window class) is open: a window the window manager does not
    // manage (override-redirect), viewable, taller than a tooltip.
    bool MenuOpen(const std::string &windowClass) const
    {
        const std::string ids = Run("xdotool search --onlyvisible --class '^" + windowClass + "$'");
        for (std::size_t at = 0; at < ids.size();) {
            std::size_t nl = ids.find('\n', at);
            if (nl == std::string::npos)
                nl = ids.size();
            const std::string info = Run("xwininfo -id " + ids.substr(at, nl - at));
            const std::size_t height = info.find("Height:");
            if (info.find("Override Redirect State: yes") != std::string::npos &&
                info.find("Map State: IsViewable") != std::string::npos && height != std::string::npos &&
                std::atoi(info.c_str() + height + 7) > 40)
                return true;
            at = nl + 1;
        }
        return false;
    }
    // Gives the window the keyboard (once the window manager says it has it), then the keys.
    void KeyIn(const std::string &window, const std::string &keys) const
    {
        Run("xdotool windowactivate --sync " + window + " key --clearmodifiers " + keys);
    }
    // Waits until the input sent so far has reached the program. The window manager holds a press on a
    // program's window (its click to focus) until it has focused and raised the window, while keys sent
    // meanwhile go on: text typed right after a click into a box would overtake the click on a busy
    // machine. A pointer grab of the test's own succeeds only once no press is held (it is let go at
    // once). False when the pointer stayed held for `limit`, as by a menu of the program that is open.
    bool Settle(std::chrono::milliseconds limit = kStepLimit) const
    {
        PointerProbe probe(m_display);
        return probe.Works() && WaitUntil([&] { return probe.Free(); }, limit);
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
        return pltest::WaitUntil(done, limit, std::chrono::milliseconds(20));
    }

  private:
    // A connection of the test's own to the display, through the X library the program's platform uses
    // (loaded here, so that the test programs need no link to it), that tells whether the pointer is free.
    class PointerProbe
    {
      public:
        explicit PointerProbe(const std::string &display)
        {
            m_lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
            if (m_lib == nullptr || !Load(m_connect, "xcb_connect") ||
                !Load(m_error, "xcb_connection_has_error") || !Load(m_setup, "xcb_get_setup") ||
                !Load(m_roots, "xcb_setup_roots_iterator") || !Load(m_grab, "xcb_grab_pointer") ||
                !Load(m_grabReply, "xcb_grab_pointer_reply") || !Load(m_ungrab, "xcb_ungrab_pointer") ||
                !Load(m_focus, "xcb_get_input_focus") || !Load(m_focusReply, "xcb_get_input_focus_reply") ||
                !Load(m_disconnect, "xcb_disconnect"))
                return;
            m_conn = m_connect(display.c_str(), nullptr);
            if (m_error(m_conn) != 0)
                return;
            m_root = m_roots(m_setup(m_conn)).data->root;
        }
        ~PointerProbe()
        {
            if (m_conn != nullptr)
                m_disconnect(m_conn);
            if (m_lib != nullptr)
                ::dlclose(m_lib);
        }
        PointerProbe(const PointerProbe &) = delete;
        PointerProbe &operator=(const PointerProbe &) = delete;

        bool Works() const { return m_root != XCB_NONE; }
        // Whether a grab of the pointer succeeds now (no press held, no grab of another client).
        bool Free()
        {
            xcb_grab_pointer_reply_t *reply =
                m_grabReply(m_conn,
                            m_grab(m_conn, 0, m_root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                   XCB_NONE, XCB_CURRENT_TIME),
                            nullptr);
            const bool free = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
            std::free(reply);
            if (free) {
                m_ungrab(m_conn, XCB_CURRENT_TIME);
                std::free(m_focusReply(m_conn, m_focus(m_conn), nullptr)); // the ungrab is done
            }
            return free;
        }

      private:
        template <class F> bool Load(F &f, const char *name)
        {
            f = reinterpret_cast<F>(::dlsym(m_lib, name));
            return f != nullptr;
        }
        void *m_lib = nullptr;
        xcb_connection_t *m_conn = nullptr;
        xcb_window_t m_root = XCB_NONE;
        decltype(&xcb_connect) m_connect = nullptr;
        decltype(&xcb_connection_has_error) m_error = nullptr;
        decltype(&xcb_get_setup) m_setup = nullptr;
        decltype(&xcb_setup_roots_iterator) m_roots = nullptr;
        decltype(&xcb_grab_pointer) m_grab = nullptr;
        decltype(&xcb_grab_pointer_reply) m_grabReply = nullptr;
        decltype(&xcb_ungrab_pointer) m_ungrab = nullptr;
        decltype(&xcb_get_input_focus) m_focus = nullptr;
        decltype(&xcb_get_input_focus_reply) m_focusReply = nullptr;
        decltype(&xcb_disconnect) m_disconnect = nullptr;
    };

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
