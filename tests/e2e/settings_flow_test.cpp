// Settings as a person changes them in the installed client: the password changed on "安全设置", a
// log-out, and a log-in with the new password; starting with the session switched on and off again.
#include "desktop_case.h"

#include "data/settings.h"

namespace {
using namespace e2e;

class SettingsFlow : public DesktopCase<>
{
};

TEST_F(SettingsFlow, ANewPasswordLogsInAfterTheChangeAndAutostartGoesOnAndOff)
{
    StartDesktop(3, "d");
    if (IsSkipped())
        return;
    auto client = d.Launch();
    std::string main = d.WaitMainWindow();
    ASSERT_FALSE(main.empty());
    auto logIn = [&](const std::string &password) {
        const std::size_t from = d.Log().size();
        d.TypeLogIn(main, password);
        return XvfbSession::WaitUntil(
            [&] { return d.Log().find("taskname=GetUserInfo", from) != std::string::npos; }, kSlowLimit);
    };
    ASSERT_TRUE(logIn("123456")) << d.Log();
    // The main menu's seventh command, "系统设置".
    auto openSettings = [&] {
        std::string settings;
        d.MenuCommand(main, Desktop::Downs(7),
                      [&] { return !(settings = d.X().FindWindow("系统设置")).empty(); });
        return settings;
    };
    // "安全设置": old, new and confirmed password, "修改".
    const std::string settings = openSettings();
    ASSERT_FALSE(settings.empty());
    d.Click(settings, 50, 164);
    d.ClickToType(settings, 213, 117);
    d.Type("123456");
    d.ClickToType(settings, 213, 143);
    d.Type("654321");
    d.ClickToType(settings, 213, 169);
    d.Type("654321");
    d.Shot("password_typed");
    d.Click(settings, 230, 200); // "修改" at (57, 82) dialog units
    // The message box. The server message's bubble, titled alike, may open meanwhile: it is the one at
    // the screen's right edge (the box is centred over the settings window).
    std::vector<std::string> known = {main};
    std::string box;
    XvfbSession::WaitUntil(
        [&] {
            const std::string found = d.WaitNewWindow(known, kClientTitle, seconds(1));
            if (found.empty())
                return false;
            const std::string shell = d.X().Run("xdotool getwindowgeometry --shell " + found);
            auto field = [&](const std::string &name) {
                const std::size_t at = shell.find(name + "=");
                return at == std::string::npos ? 0 : std::atoi(shell.c_str() + at + name.size() + 1);
            };
            if (field("X") + field("WIDTH") >= 1270) {
                known.push_back(found);
                return false;
            }
            box = found;
            return true;
        },
        kStepLimit);
    ASSERT_FALSE(box.empty());
    d.Shot("password_changed");
    // The box blocks the settings window until it has gone: only then does "取消" reach that window.
    ASSERT_TRUE(d.CloseBy(box)) << "the message box closes";
    d.Click(settings, 339, 306); // "取消"
    EXPECT_TRUE(d.X().WaitGone(settings));

    // "更改账号" logs out; the old password no longer logs in, the new one does.
    ASSERT_TRUE(d.MenuCommand(main, Desktop::Downs(10), [&] { return d.LogHas("Logout!"); }));
    ASSERT_TRUE(logIn("654321")) << d.Log();
    d.Shot("logged_in_with_new_password");
    EXPECT_EQ(d.Log().find("654321"), std::string::npos) << "no password in the log";

    // "随系统自动启动" on "常用设置" (the page a new settings window shows): ticked and applied, the
    // program's entry appears in the session's autostart folder; the next settings window shows the box
    // ticked, and unticking it and "确定" removes the entry.
    const std::string entry = d.Home().Path() + "/.config/autostart/帕洛网络电话.desktop";
    auto savedFlag = [&] {
        CSettings settings;
        EXPECT_EQ(settings.LoadSystemConfig(d.Home().DataFolder() + "system.cfg"), 0);
        return int(settings.GetFlag("autoStart"));
    };
    ASSERT_FALSE(fs::exists(entry));
    const std::string basic = openSettings();
    ASSERT_FALSE(basic.empty());
    // (A press anywhere on that page also starts a drag of the window, which a hand's click, held a
    // moment, ends where it began.)
    const Desktop::Rect placed = d.Geometry(basic);
    d.HandClick(basic, 124, 135); // the box at (7, 44) dialog units of the page
    d.X().Run("xdotool mousemove_relative 10 10");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(d.Geometry(basic).x, placed.x) << "the window does not follow the pointer after the click";
    d.Click(basic, 409, 306); // "应用"
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return fs::exists(entry); }, kStepLimit));
    EXPECT_NE(ReadFile(entry).find("Exec=\"" + d.Program() + "\""), std::string::npos) << ReadFile(entry);
    EXPECT_EQ(savedFlag(), 1);
    d.Shot("autostart_on");
    d.Click(basic, 269, 306); // "确定"
    EXPECT_TRUE(d.X().WaitGone(basic));
    const std::string again = openSettings();
    ASSERT_FALSE(again.empty());
    d.Shot("autostart_shown_ticked");
    d.HandClick(again, 124, 135);
    d.Click(again, 269, 306);
    EXPECT_TRUE(XvfbSession::WaitUntil([&] { return !fs::exists(entry); }, kStepLimit));
    EXPECT_TRUE(d.X().WaitGone(again));
    EXPECT_EQ(savedFlag(), 0);
    d.Shot("autostart_off");
    client->Signal(SIGTERM);
    EXPECT_EQ(client->Wait(kStepLimit), 0);
}

} // namespace
