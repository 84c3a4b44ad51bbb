// The installed client on a desktop of the test's own, driven from outside as a person would: Xvfb with
// openbox and a tray host, a PulseAudio daemon with null devices, the bundled local service on a
// loopback address of the test's own, and the program installed from this build into a temporary
// prefix, run with its own HOME. Input goes by xdotool only; what happened is read from the screen, the
// log file, the data files and the service's request log. Every step leaves a numbered screenshot in
// test-output/e2e of the build, and the contact sheet of all of them is rebuilt when a run ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "peers/pulse/pulse_server.h"
#include "support/bundled_service.h"
#include "support/client_launch.h"
#include "support/file_text.h"
#include "support/login_keys.h"
#include "support/shell_text.h"
#include "support/temp_home.h"
#include "support/test_output.h"
#include "support/xvfb_session.h"

namespace e2e {

namespace fs = std::filesystem;
using std::chrono::seconds;
// The bounds of the waits for a step's result (see XvfbSession).
inline constexpr seconds kStepLimit = XvfbSession::kStepLimit;
inline constexpr seconds kSlowLimit = XvfbSession::kSlowLimit;

// The older name of ReadFile, still used by the figures program.
inline std::string ReadAll(const std::string &path)
{
    return ReadFile(path);
}

inline std::string ShotFolder()
{
    return TestOutputFolder("e2e");
}

// One PNG of every screenshot of the folder, in name order, with the names under the pictures.
inline void WriteContactSheet()
{
    const std::string folder = ShotFolder();
    std::vector<std::string> shots;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && name != "contact_sheet.png")
            shots.push_back(name);
    }
    if (shots.empty() || !ToolExists("montage"))
        return;
    std::sort(shots.begin(), shots.end());
    std::string command =
        "cd '" + folder + "' && montage -label '%t' -pointsize 14 -geometry 420x263+6+6 -tile 5x";
    for (const std::string &s : shots)
        command += " '" + s + "'";
    command += " contact_sheet.png 2>/dev/null";
    RunText(command);
}

// Installs the client component of this build (or of another build folder) into a fresh prefix; the
// prefix, or empty on failure.
inline std::string InstallClient(const std::string &prefix, const std::string &build = BinaryDir())
{
    const std::string out = RunText("cmake --install '" + build + "' --prefix '" + prefix +
                                    "' --component client 2>&1; echo rc=$?");
    return out.find("rc=0") != std::string::npos && fs::exists(prefix + "/bin/parlo") ? prefix
                                                                                      : std::string();
}

// The non-empty lines of a text.
inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        if (nl > start)
            lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

class Desktop
{
    static constexpr const char *kTrayPanel = "xdotool search --onlyvisible --classname '^panel$'";

  public:
    // Empty when every part runs; otherwise what is missing (the test skips).
    std::string Start(const std::string &serviceHost, std::vector<std::string> serviceArgs = {})
    {
        if (std::string why = MissingTool({"Xvfb", "xdotool", "openbox", "import", "pulseaudio", "pactl"});
            !why.empty())
            return why;
        if (!BundledService::Available())
            return "needs the bundled local service";
        if (const std::string why = StartDisplay(); !why.empty())
            return why;
        m_prefix = InstallClient(m_home->Path() + "/prefix");
        if (m_prefix.empty())
            return "the client could not be installed from this build (cmake --install)";
        // A tray host where one is installed, docked at the bottom right; it is up once its panel shows
        // (a trayer that never maps its panel, as one started while the desktop settles may, is started
        // again).
        if (ToolExists("trayer")) {
            const std::string trayer = Lines(RunText("command -v trayer"))[0];
            for (int attempt = 0; attempt < 3 && !TrayHost(); ++attempt) {
                m_tray.reset();
                m_tray = std::make_unique<ChildProcess>(
                    std::vector<std::string>{trayer, "--edge", "bottom", "--align", "right", "--widthtype",
                                             "pixel", "--width", "120", "--height", "24", "--SetDockType",
                                             "true"},
                    std::vector<std::pair<std::string, std::string>>{{"DISPLAY", m_x->Display()}});
                m_trayShown =
                    XvfbSession::WaitUntil([&] { return !Lines(m_x->Run(kTrayPanel)).empty(); }, seconds(5));
            }
            if (!m_trayShown)
                m_tray.reset();
        }
        m_pulse = std::make_unique<pltest::PulseServer>(); // inside the test's home: its own daemon
        if (const std::string why = m_pulse->StartUnlessOneAnswers(); !why.empty())
            return why;
        m_service = std::make_unique<BundledService>(serviceHost, m_home->Path() + "/service.log",
                                                     std::move(serviceArgs));
        if (m_service->Port() <= 0)
            return "the bundled local service did not start";
        return {};
    }
    // Only the home and the display (Xvfb with openbox), for a run that brings its own program, service
    // and sound: empty when both run, otherwise why not.
    std::string StartDisplay()
    {
        m_home = std::make_unique<TempHome>();
        if (std::string why = XvfbSession::MissingTools(); !why.empty())
            return why;
        m_x = std::make_unique<XvfbSession>();
        if (!m_x->Ready())
            return "Xvfb with openbox did not start";
        return {};
    }
    ~Desktop() { WriteContactSheet(); }

    bool TrayHost() const { return m_tray != nullptr && m_trayShown; }
    XvfbSession &X() { return *m_x; }
    TempHome &Home() { return *m_home; }
    BundledService &Service() { return *m_service; }
    std::string Program() const { return m_prefix + "/bin/parlo"; }
    std::string Prefix() const { return m_prefix; }
    std::string LogPath() const { return m_home->DataFolder() + "log/pl.log"; }
    std::string Log() const { return ReadFile(LogPath()); }
    bool LogHas(const std::string &text) const { return Log().find(text) != std::string::npos; }
    bool WaitLog(const std::string &text, seconds limit = kStepLimit) const
    {
        return XvfbSession::WaitUntil([&] { return LogHas(text); }, limit);
    }
    // The same for a line written after the log had `from` bytes.
    bool WaitLogAfter(std::size_t from, const std::string &text, seconds limit) const
    {
        return XvfbSession::WaitUntil([&] { return Log().find(text, from) != std::string::npos; }, limit);
    }
    bool WaitService(const std::string &text, seconds limit = kStepLimit) const
    {
        return XvfbSession::WaitUntil([&] { return m_service->RequestLog().find(text) != std::string::npos; },
                                      limit);
    }

    EnvList Env() const
    {
        return ClientEnv(m_x->Display(), m_service->Host(), std::to_string(m_service->Port()), kNoWebSandbox);
    }
    // Starts the installed program (a second call starts a second copy), with `extra` added to Env().
    std::unique_ptr<ChildProcess> Launch(const EnvList &extra = {}) const
    {
        EnvList env = Env();
        env.insert(env.end(), extra.begin(), extra.end());
        return StartClient(env, m_home->Path() + "/parlo.out", Program());
    }

    // Visible windows named like the program, in stacking order.
    std::vector<std::string> Windows(const std::string &title = kClientTitle) const
    {
        return Lines(m_x->Run("xdotool search --onlyvisible --name '^" + title + "$'"));
    }
    // Whether a window takes the keyboard (the server message's bubble, titled like the program's
    // windows, never does).
    bool TakesInput(const std::string &window) const
    {
        return m_x->Run("xprop -id " + window + " WM_HINTS").find("input or input focus: False") ==
               std::string::npos;
    }
    // Waits for a visible window of that title, other than those listed, that takes the keyboard (a
    // dialog, not the bubble); its id or empty.
    std::string WaitNewWindow(const std::vector<std::string> &known, const std::string &title = kClientTitle,
                              seconds limit = kStepLimit) const
    {
        std::string found;
        XvfbSession::WaitUntil(
            [&] {
                for (const std::string &id : Windows(title)) {
                    if (std::find(known.begin(), known.end(), id) == known.end() && TakesInput(id)) {
                        found = id;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    // Whether a menu of the program is open.
    bool MenuOpen() const { return m_x->MenuOpen("parlo"); }
    // Opens the main window's main menu by its button (left of minimise and close) and returns once the
    // menu is on the screen, ready for its keys (a menu still open from before is closed first: the
    // button would close it rather than open it); false when it was not seen on the screen (a window the
    // client shows meanwhile, the server's bubble, closes it).
    bool OpenMainMenu(const std::string &window) const
    {
        if (MenuOpen()) {
            Key("Escape");
            EXPECT_TRUE(XvfbSession::WaitUntil([&] { return !MenuOpen(); }, kStepLimit)) << "the menu closes";
        }
        m_x->Run("xdotool windowactivate --sync " + window);
        Click(window, 201, 9);
        return XvfbSession::WaitUntil([&] { return MenuOpen(); }, kStepLimit);
    }
    // A command of the main menu by its keys (each pressed on its own), taken as done once `done` holds.
    // The server message's bubble, which shows a few seconds after a log-in, closes a menu that is open
    // when it comes: as a person would, the menu is opened again when the command did not happen.
    // `shot` names a screenshot of the open menu.
    bool MenuCommand(const std::string &window, const std::vector<std::string> &keys,
                     const std::function<bool()> &done, seconds limit = kStepLimit,
                     const std::string &shot = {})
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!OpenMainMenu(window))
                continue;
            if (attempt == 0 && !shot.empty())
                Shot(shot);
            for (const std::string &key : keys)
                Key(key);
            if (XvfbSession::WaitUntil(done, limit))
                return true;
        }
        return false;
    }
    static std::vector<std::string> Downs(int n, const std::string &last = "Return")
    {
        std::vector<std::string> keys(n, "Down");
        keys.push_back(last);
        return keys;
    }
    // A window's place on the screen.
    struct Rect
    {
        int x = 0, y = 0, width = 0, height = 0;
        bool Holds(const Rect &r) const
        {
            return r.width > 0 && r.x >= x && r.y >= y && r.x + r.width <= x + width &&
                   r.y + r.height <= y + height;
        }
    };
    Rect Geometry(const std::string &window) const
    {
        const std::string shell = m_x->Run("xdotool getwindowgeometry --shell " + window);
        auto value = [&](const std::string &key) {
            const std::size_t at = shell.find("\n" + key + "=");
            return at == std::string::npos ? 0 : std::atoi(shell.c_str() + at + key.size() + 2);
        };
        return {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
    }
    // The program's icon docked in the tray host's panel, in screen pixels; empty (width 0) when it is not
    // there.
    Rect TrayIcon() const
    {
        const std::vector<std::string> panels = Lines(m_x->Run(kTrayPanel));
        if (panels.empty())
            return {};
        const Rect panel = Geometry(panels[0]);
        for (const std::string &id : Lines(m_x->Run("xdotool search --onlyvisible --class '^parlo$'"))) {
            const Rect icon = Geometry(id);
            if (panel.Holds(icon))
                return icon;
        }
        return {};
    }
    // Points at the program's tray icon until none of the program's windows covers it (the server
    // message's bubble shows over that corner for a while); false when that never came.
    bool PointAtTrayIcon(seconds limit) const
    {
        return XvfbSession::WaitUntil(
            [&] {
                const Rect icon = TrayIcon();
                if (icon.width == 0)
                    return false;
                m_x->Run("xdotool mousemove " + std::to_string(icon.x + icon.width / 2) + " " +
                         std::to_string(icon.y + icon.height / 2));
                const std::string under = m_x->Run("xdotool getmouselocation --shell");
                const std::size_t at = under.find("\nWINDOW=");
                if (at == std::string::npos)
                    return false;
                const std::string top = Lines(under.substr(at + 8))[0];
                const std::vector<std::string> ours = Windows();
                return std::find(ours.begin(), ours.end(), top) == ours.end() && Geometry(top).Holds(icon);
            },
            limit);
    }
    // The colour of one pixel of a window, as "#RRGGBB" (empty when it cannot be read).
    std::string Pixel(const std::string &window, int x, int y) const
    {
        const std::string text = m_x->Run("import -window " + window + " -crop 1x1+" + std::to_string(x) +
                                          "+" + std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
        // A header line ("# ImageMagick pixel enumeration: ..."), then "0,0: (r,g,b)  #RRGGBB  ...".
        const std::size_t line = text.find('\n');
        const std::size_t at = line == std::string::npos ? line : text.find('#', line);
        return at == std::string::npos ? std::string() : text.substr(at, 7);
    }
    // Whether the floating strip's light blue band lies over the top of the call pane.
    bool FloatingStripShown(const std::string &window) const
    {
        return Pixel(window, 1 + 1, 28 + 109 + 1) == "#AAAAFF";
    }
    void Click(const std::string &window, int x, int y, int button = 1) const
    {
        m_x->Run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                 " click " + std::to_string(button));
    }
    // A click on a place where text is typed next: the keys wait until the click has reached the program
    // (a press the window manager still holds would be overtaken by them).
    void ClickToType(const std::string &window, int x, int y) const
    {
        Click(window, x, y);
        m_x->Settle();
    }
    // As a hand does it: the pointer rests on the place until the list under it has lit the row up (lists
    // follow the pointer as they repaint, and know the row under it from their last paint), then the
    // button goes down. False when the screen never answered the pointer.
    bool PointAndClick(const std::string &window, int x, int y) const
    {
        const std::string shot = m_home->Path() + "/point_check.png";
        auto screen = [&] {
            m_x->Snap(shot);
            return RunText("md5sum '" + shot + "' 2>/dev/null");
        };
        const std::string before = screen();
        m_x->Run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
        const bool lit = XvfbSession::WaitUntil([&] { return screen() != before; }, kStepLimit);
        m_x->Run("xdotool mousemove_relative 1 0");
        m_x->Screenshot(shot); // until the repaint after the move has settled
        m_x->Run("xdotool click 1");
        return lit;
    }
    // A click held as long as a hand holds it, for places whose click also drags the window: the window
    // manager's move then ends with the button's release, where it began.
    void HandClick(const std::string &window, int x, int y) const
    {
        m_x->Run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                 " mousedown 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        m_x->Run("xdotool mouseup 1");
    }
    void Type(const std::string &text) const { m_x->Run("xdotool type --delay 40 '" + text + "'"); }
    // Text typed into a window that has just opened: once the window has the keyboard.
    void TypeIn(const std::string &window, const std::string &text) const
    {
        m_x->Run("xdotool windowactivate --sync " + window);
        Type(text);
    }
    // Keys pressed in a window once it has the keyboard (a box, a dialog, or the main window after another
    // window came and went).
    void KeyIn(const std::string &window, const std::string &keys) const { m_x->KeyIn(window, keys); }
    // A message box or dialog closed by keys (Return by default): true once it is gone.
    bool CloseBy(const std::string &window, const std::string &keys = "Return") const
    {
        KeyIn(window, keys);
        return m_x->WaitGone(window);
    }
    void Key(const std::string &keys) const { m_x->Run("xdotool key --clearmodifiers " + keys); }
    // Places of the main window, in its client coordinates: the panes sit at (1, 28), the main pane's
    // tabs at its (0, 74) in steps of 71, the call pane at its (0, 109).
    struct Point
    {
        int x, y;
    };
    static constexpr int kPaneX = 1, kPaneY = 28;
    static constexpr int kCallX = kPaneX, kCallY = kPaneY + 109;
    static constexpr Point kNumberBox{kCallX + 135, kCallY + 134}; // number box (45, 120), 180 x 28
    static Point Tab(int index) { return {kPaneX + 71 * index + 35, kPaneY + 74 + 17}; }
    void ClickTab(const std::string &window, int index) const
    {
        const Point tab = Tab(index);
        Click(window, tab.x, tab.y);
    }
    // Whether clicking a tab changes the screen: the window answers.
    bool TabChangesScreen(const std::string &window, int index) const
    {
        const std::string shot = m_home->Path() + "/tab_check.png";
        auto screen = [&] {
            m_x->Snap(shot);
            return RunText("md5sum '" + shot + "'");
        };
        const std::string before = screen();
        ClickTab(window, index);
        return XvfbSession::WaitUntil([&] { return screen() != before; }, kStepLimit);
    }
    // Types a number into the pad's box (on the first tab) and presses Enter.
    void Dial(const std::string &window, const std::string &number) const
    {
        ClickTab(window, 0);
        ClickToType(window, kNumberBox.x, kNumberBox.y);
        Key("ctrl+a BackSpace");
        Type(number);
        Key("Return");
    }
    // The program's main window once it shows (empty when it did not within `limit`).
    std::string WaitMainWindow(seconds limit = kSlowLimit) const { return ::WaitMainWindow(*m_x, limit); }
    // The demo account's log-in through the login pane, done once the account's data has come.
    bool LogIn(const std::string &window) const
    {
        TypeLogIn(window, "123456");
        return WaitLog("taskname=GetUserInfo", kSlowLimit);
    }
    // Logs the demo account in through the login pane of `window` with that password.
    void TypeLogIn(const std::string &window, const std::string &password) const
    {
        ::TypeLogIn(*m_x, window, "13800000000", password, 40);
    }

    // A numbered screenshot of the whole screen once painting has settled, or at once for a screen that
    // keeps changing (a call's clock).
    void Shot(const std::string &name, bool settle = true)
    {
        char number[16];
        std::snprintf(number, sizeof number, "%02d", ++m_shots);
        const std::string path = ShotFolder() + m_prefixName + number + "_" + name + ".png";
        EXPECT_TRUE(settle ? m_x->Screenshot(path) : m_x->Snap(path)) << path;
    }
    // Names this flow's screenshots; those of its earlier runs go, so the contact sheet shows this run.
    void NameShots(const std::string &flow)
    {
        m_prefixName = flow + "-";
        std::error_code ignored;
        for (const auto &entry : fs::directory_iterator(ShotFolder(), ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(m_prefixName, 0) == 0 && entry.path().extension() == ".png")
                fs::remove(entry.path(), ignored);
        }
    }

  private:
    std::unique_ptr<TempHome> m_home;
    std::string m_prefix;
    std::unique_ptr<XvfbSession> m_x;
    std::unique_ptr<ChildProcess> m_tray;
    bool m_trayShown = false;
    std::unique_ptr<pltest::PulseServer> m_pulse;
    std::unique_ptr<BundledService> m_service;
    std::string m_prefixName;
    int m_shots = 0;
};

// A loopback address of this test process's own (the service's SIP port is the fixed 19900).
inline std::string OwnLoopback(int salt)
{
    return "127.0." + std::to_string(60 + salt) + "." + std::to_string(2 + getpid() % 250);
}

} // namespace e2e
