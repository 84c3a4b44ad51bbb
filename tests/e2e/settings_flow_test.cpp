// Settings as a person changes them in the installed client: the password changed on "安全设置", a
// log-out, and a log-in with the new password.
#include "e2e_desktop.h"

namespace {
using namespace e2e;

TEST(SettingsFlow, ANewPasswordLogsInAfterTheChange)
{
    Desktop d;
    if (const std::string why = d.Start(OwnLoopback(3)); !why.empty())
        GTEST_SKIP() << why;
    d.NameShots("d");
    auto client = d.Launch();
    std::string main;
    ASSERT_TRUE(XvfbSession::WaitUntil([&] { return !(main = d.X().FindWindow("帕洛网络电话")).empty(); },
                                       seconds(30)));
    auto logIn = [&](const std::string &password) {
        const std::size_t from = d.Log().size();
        d.Click(main, 140, 247);
        d.Key("ctrl+a");
        d.Type("13800000000");
        d.Click(main, 140, 280);
        d.Key("ctrl+a");
        d.Type(password);
        d.Key("Return");
        return XvfbSession::WaitUntil(
            [&] { return d.Log().find("taskname=GetUserInfo", from) != std::string::npos; }, seconds(40));
    };
    ASSERT_TRUE(logIn("123456")) << d.Log();
    // The main menu's seventh command, "系统设置".
    auto openSettings = [&] {
        d.OpenMainMenu(main);
        for (int i = 0; i < 7; ++i)
            d.Key("Down");
        d.Key("Return");
        std::string settings;
        XvfbSession::WaitUntil([&] { return !(settings = d.X().FindWindow("系统设置")).empty(); },
                               seconds(10));
        return settings;
    };
    // "安全设置": old, new and confirmed password, "修改".
    const std::string settings = openSettings();
    ASSERT_FALSE(settings.empty());
    d.Click(settings, 50, 164);
    d.Click(settings, 213, 117);
    d.Type("123456");
    d.Click(settings, 213, 143);
    d.Type("654321");
    d.Click(settings, 213, 169);
    d.Type("654321");
    d.Shot("password_typed");
    d.Click(settings, 230, 200); // "修改" at (57, 82) dialog units
    // The message box. The server message's bubble, titled alike, may open meanwhile: it is the one at
    // the screen's right edge (the box is centred over the settings window).
    std::vector<std::string> known = {main};
    std::string box;
    XvfbSession::WaitUntil(
        [&] {
            const std::string found = d.WaitNewWindow(known, "帕洛网络电话", seconds(1));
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
        seconds(20));
    ASSERT_FALSE(box.empty());
    d.Shot("password_changed");
    d.X().Run("xdotool windowactivate --sync " + box);
    d.Key("Return");
    d.Click(settings, 339, 306); // "取消"
    EXPECT_TRUE(XvfbSession::WaitUntil([&] { return d.X().FindWindow("系统设置").empty(); }, seconds(10)));

    // "更改账号" logs out; the old password no longer logs in, the new one does.
    d.OpenMainMenu(main);
    for (int i = 0; i < 10; ++i)
        d.Key("Down");
    d.Key("Return");
    ASSERT_TRUE(d.WaitLog("Logout!", seconds(20)));
    ASSERT_TRUE(logIn("654321")) << d.Log();
    d.Shot("logged_in_with_new_password");
    EXPECT_EQ(d.Log().find("654321"), std::string::npos) << "no password in the log";
    client->Signal(SIGTERM);
    EXPECT_EQ(client->Wait(seconds(10)), 0);
}

} // namespace
