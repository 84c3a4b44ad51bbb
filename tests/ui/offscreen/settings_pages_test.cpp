// The request pages of the settings dialog against the bundled local service: their checks, the requests
// they start and the texts they show.
#include <dirent.h>

#include <json/json.h>

#include <QFileDialog>

#include "data/folders.h"
#include "data/gbk_text.h"
#include "settings_fixture.h"
#include "ui/skin/ui_helpers.h"
#include "ui/settings/dlg_set_main.h"
#include "ui/ui_messages.h"

// Opens the dialog by itself, without a main window, on the page under test. Pages take their
// texts from g_session when they are shown, so a test logs in first and opens afterwards. The
// fixture owns the dialog: each Open replaces it, and page references taken from the previous one
// end there.
class SettingsPages : public SettingsFixture
{
  protected:
    void TearDown() override
    {
        // The dialog goes while the message hook and the notice sink are still in place; the base
        // then waits for running requests and removes both.
        dialog.reset();
        // The refresher may hold a reference to a local variable of the test body, which no longer
        // exists at this point.
        SetAccountLineRefresher(nullptr);
        SettingsFixture::TearDown();
    }
    CDlgSetMain &Open(int item)
    {
        // The new dialog is built before the assignment destroys the old one, so for a moment both
        // exist.
        dialog = std::make_unique<CDlgSetMain>();
        dialog->Create();
        dialog->SelectNavItem(item);
        return *dialog;
    }
    // Asks the local service for the requests it has received and returns the targets containing
    // the given text, in the order listed. The text may be part of a page name or a parameter such
    // as "operate=stop".
    std::vector<std::string> Targets(const char *page)
    {
        std::vector<std::string> out;
        Json::Value all;
        Json::CharReaderBuilder builder;
        std::string errors, text = peer.Control("requests");
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        reader->parse(text.data(), text.data() + text.size(), &all, &errors);
        for (const auto &r : all) {
            if (r["target"].asString().find(page) != std::string::npos)
                out.push_back(r["target"].asString());
        }
        return out;
    }
    std::unique_ptr<CDlgSetMain> dialog;
};

TEST_F(SettingsPages, MobileBindingWithTheSmsCode)
{
    ASSERT_EQ(LogIn("uid", "10002", "abc&def"), 0);
    int refreshed = 0;
    SetAccountLineRefresher([&] { ++refreshed; });
    CPanSetBindMobile &page = Open(10002).m_panBindMobile;
    EXPECT_EQ(page.m_edtCurrent.text(), U("无"));
    EXPECT_TRUE(page.m_lblNotes.GetWindowText().startsWith(U("手机绑定(您尚未绑定手机)\n  *绑定手机号后")));

    // The steps run in order and build on each other: a successful send sets the pending number,
    // which the later binds use. The wrong code 0000 does not clear it, so 5678 succeeds right
    // after without a new send.
    struct Step
    {
        const char *number; // typed into 1018 before the press (null: left as it is)
        const char *code;   // typed into 1019
        QWidget *button;
        const char *message;
    } steps[] = {
        // Before any "获取验证码" the pending number is empty, whatever the edit holds.
        {"13700000000", "5678", &page.m_btnBind, "请先填写手机号, 获取验证码!"},
        {"075512345678", "", &page.m_btnSend, "请填写正确的手机号!"},
        {"", "", &page.m_btnSend, "请填写正确的手机号!"},
        {"13800000000", "", &page.m_btnSend, "此手机号已绑定其他账号"},
        {"13700000000", "", &page.m_btnSend, "短信已发送, 请耐心等待..."},
        {"13711111111", "", &page.m_btnBind, "请填入验证码!"},
        {nullptr, "0000", &page.m_btnBind, "验证失败"},
        {nullptr, "5678", &page.m_btnBind, "绑定手机成功!"},
    };
    for (const Step &s : steps) {
        // A null number leaves the edit alone, whereas the code is set at each step, and an empty
        // one clears what the step before had typed.
        if (s.number)
            page.m_edtNumber.setText(U(s.number));
        page.m_edtCode.setText(U(s.code));
        Press(s.button);
        // Waiting for the message also waits for the reply behind it, so no step starts while the
        // previous request is running.
        EXPECT_EQ(NextMessage(), U(s.message)) << s.message;
    }
    EXPECT_TRUE(NoNewMessage());
    // The number bound is the one of the last "获取验证码", not the edit's.
    EXPECT_EQ(g_session.mobile, "13700000000");
    EXPECT_EQ(page.m_edtCurrent.text(), U("13700000000"));
    EXPECT_TRUE(page.m_lblNotes.GetWindowText().startsWith(
        U("您当前绑定的手机号是13700000000, 改绑请输入新的手机号:\n")));
    // Of the eight steps only the successful bind refreshes the account line.
    EXPECT_EQ(refreshed, 1);
    // The two are 13800000000, which the service turns down, and 13700000000. The landline number
    // and the empty edit are stopped by the page itself.
    EXPECT_EQ(Targets("sendYmzMobile").size(), 2u) << "refused numbers start nothing";
}

TEST_F(SettingsPages, NumberDisplayOnAndOff)
{
    ASSERT_EQ(LogIn("uid", "10002", "abc&def"), 0);
    {
        // The page reference lives in its own block, because the second Open below destroys the
        // dialog it belongs to.
        CPanSetShowNumber &page = Open(10004).m_panShowNumber;
        EXPECT_EQ(page.m_lblNotes.GetWindowText(), U("还没有绑定手机号!"));
        EXPECT_FALSE(page.m_btnSwitch.isVisible()) << "no bound mobile: no button";
        Press(&dialog->m_btnClose);
    }
    // This log-in replaces the uid account in the session with one that has a mobile number, which
    // the page needs to offer its button.
    ASSERT_EQ(LogIn("mobile", "13800000000", "123456"), 0);
    ASSERT_EQ(g_session.showNumber, 1);
    CPanSetShowNumber &page = Open(10004).m_panShowNumber;
    EXPECT_TRUE(
        page.m_lblNotes.GetWindowText().startsWith(U("显号设置(您已用\"13800000000\")开启了显号功能\n")));
    EXPECT_EQ(page.m_btnSwitch.text(), U("关闭显号"));
    EXPECT_EQ(page.m_btnSwitch.pos(), QPoint(10, 110));
    // One button serves both directions and follows g_session.showNumber. The two presses take it
    // from 1 to 0 and back to 1, sending one stop and one open request.
    Press(&page.m_btnSwitch);
    EXPECT_EQ(NextMessage(), U("关闭显号成功!"));
    EXPECT_EQ(g_session.showNumber, 0);
    EXPECT_TRUE(page.m_lblNotes.GetWindowText().startsWith(U("显号设置(您尚未开启显号功能)\n")));
    EXPECT_EQ(page.m_btnSwitch.text(), U("开启显号"));
    Press(&page.m_btnSwitch);
    EXPECT_EQ(NextMessage(), U("开启显号成功!"));
    EXPECT_EQ(g_session.showNumber, 1);
    EXPECT_EQ(Targets("operate=stop").size(), 1u);
    EXPECT_EQ(Targets("operate=open").size(), 1u);
}

TEST_F(SettingsPages, PasswordChangeChecksAndTheNextLogIn)
{
    ASSERT_EQ(LogIn("uid", "10001", "123456"), 0);
    CPanSetSafe &page = Open(20001).m_panSafe;
    EXPECT_EQ(page.m_edtAccount.text(), U("10001"));
    EXPECT_EQ(page.m_edtOld.echoMode(), QLineEdit::Password);

    // The checks run in a fixed order: old password, length of the new one, then the confirmation.
    // The last case shows it, as an empty new password also differs from "x" but the length is
    // reported. Length is counted in GBK bytes: "密码a" is 2 + 2 + 1 = 5 and too short, though its
    // UTF-8 form has 7.
    struct Case
    {
        const char *old, *fresh, *confirm;
        const char *message; // null: nothing happens
    } refused[] = {
        {"", "", "", nullptr},
        {"654321", "abcdef", "abcdef", "旧密码错误!"},
        {"12345", "abcdef", "abcdef", "旧密码错误!"},
        {"123456", "abcde", "abcde", "新密码长度需要6~16位!"},
        {"123456", "abcdefghijklmnopq", "abcdefghijklmnopq", "新密码长度需要6~16位!"},
        {"123456", "密码a", "密码a", "新密码长度需要6~16位!"}, // 5 bytes
        {"123456", "abcdef", "abcdeF", "两次输入的密码不一致!"},
        {"123456", "", "x", "新密码长度需要6~16位!"},
    };
    for (const Case &c : refused) {
        page.m_edtOld.setText(U(c.old));
        page.m_edtNew.setText(U(c.fresh));
        page.m_edtConfirm.setText(U(c.confirm));
        Press(&page.m_btnChange);
        // That nothing happens cannot be waited for, so the null case gives a message 300
        // milliseconds to appear and expects none.
        if (c.message)
            EXPECT_EQ(NextMessage(), U(c.message)) << c.fresh;
        else
            EXPECT_FALSE(PumpUntil([&] { return !NoNewMessage(); }, 300));
        EXPECT_EQ(page.m_edtNew.text(), U(c.fresh)) << "the edits keep their content";
    }
    // Every refusal was decided in the page; the service has seen no change request so far.
    EXPECT_TRUE(Targets("changepassword").empty());

    // 6 bytes with a Chinese character (two bytes), then 16 bytes: both accepted.
    for (const char *fresh : {"密码ab", "abcdefgh12345678"}) {
        // A copy, since a successful change replaces the session's password. The session keeps GBK
        // bytes, so they are converted back for the edit; in the second round this is "密码ab".
        const std::string before = g_session.password;
        page.m_edtOld.setText(FromGbk(before));
        page.m_edtNew.setText(U(fresh));
        page.m_edtConfirm.setText(U(fresh));
        Press(&page.m_btnChange);
        EXPECT_EQ(NextMessage(), U("修改密码成功!")) << fresh;
        EXPECT_EQ(g_session.password, ToGbk(U(fresh)));
    }
    Press(&dialog->m_btnCancel);
    // The page can still be read after the dialog has closed, because the fixture keeps the object
    // until TearDown or the next Open.
    EXPECT_TRUE(page.m_edtOld.text().isEmpty() && page.m_edtNew.text().isEmpty() &&
                page.m_edtConfirm.text().isEmpty())
        << "the password edits are emptied when the dialog closes";

    // The next log-in takes the new password, the old one no more.
    EXPECT_EQ(LogIn("uid", "10001", "abcdefgh12345678"), 0);
    // The service itself must have taken the change, so the old password is tried against it and
    // not only against the session.
    EXPECT_NE(LogIn("uid", "10001", "123456"), 0);

    // No password reached any log file.
    std::string logs;
    const std::string folder = docs + "My Parlo/Parlo/log/";
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            // Skips the entries "." and "..", along with hidden files.
            if (e->d_name[0] != '.')
                logs += ReadAll(folder + e->d_name);
        }
        closedir(d);
    }
    // Without this check the search below would also succeed if no log had been written or the
    // folder were wrong.
    EXPECT_FALSE(logs.empty());
    // The ampersand limits the match to the old password followed by another request parameter, so
    // the same digits inside other text do not count.
    for (const char *secret : {"abcdefgh12345678", "123456&", "654321"})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

TEST_F(SettingsPages, EmailBindingUnbindAndRecordingPages)
{
    ASSERT_EQ(LogIn("mobile", "13800000000", "123456"), 0);
    CDlgSetMain &dlg = Open(10001);

    // The e-mail page (no navigation item), driven directly.
    CPanSetBindEmail &email = dlg.m_panBindEmail;
    {
        // The address is cleared so that the page starts unbound whatever the log-in filled in.
        // The block releases the lock before the page is shown and reads the session.
        auto lk = g_session.Lock();
        g_session.email.clear();
    }
    email.show();
    EXPECT_TRUE(email.m_lblNotes.GetWindowText().startsWith(U("邮箱绑定(您尚未绑定邮箱)\n  *绑定邮箱后")));
    email.m_edtAddress.setText("12345");
    Press(&email.m_btnBind);
    EXPECT_EQ(NextMessage(), U("请先输入正确的邮箱地址!"));
    email.m_edtAddress.setText("new@example.com");
    Press(&email.m_btnBind);
    EXPECT_EQ(NextMessage(), U("已向您的邮箱发送了绑定邮件\n请注意查收"));
    email.hide();
    {
        // The service has only announced a mail, so the finished binding is written into the
        // session by hand. The page picks it up because it was hidden and is shown again.
        auto lk = g_session.Lock();
        g_session.email = "new@example.com";
    }
    email.show();
    EXPECT_TRUE(email.m_lblNotes.GetWindowText().startsWith(U("您已绑定到邮箱\"new@example.com\"\n")));
    EXPECT_FALSE(email.m_edtAddress.isVisible());

    // The unbind test page: the mobile log-in loses its binding; a uid log-in cannot unbind.
    CPanSetUnbind &unbind = dlg.m_panUnbind;
    unbind.show();
    EXPECT_NE(unbind.m_lblText.GetWindowText().indexOf(U("[ Login-Type ]:mobile")), -1);
    // Success turns the log-in type into uid and empties the mobile number, so the second press
    // below is already the case that must fail, without another log-in.
    Press(&unbind.m_btnUnbind);
    EXPECT_EQ(NextMessage(), U("解绑成功!"));
    EXPECT_NE(unbind.m_lblText.GetWindowText().indexOf(U("[ Login-Type ]:uid")), -1);
    EXPECT_NE(unbind.m_lblText.GetWindowText().indexOf(U("[   Mobile   ]:\n")), -1);
    Press(&unbind.m_btnUnbind);
    EXPECT_EQ(NextMessage(), U("解绑失败!"));

    // The recording page: a picked folder gets its separator; a cancelled pick keeps the old one.
    CPanSetVoice &voice = dlg.m_panVoice;
    const std::string picked = root + "/录音";
    std::string answer = picked;
    // The replacement picker returns answer by reference to the local variable, so changing it
    // between presses changes what is picked. An empty answer stands for a cancelled pick.
    voice.m_browseForFolder = [&](QWidget *, const std::string &) { return answer; };
    Press(&voice.m_btnBrowse);
    EXPECT_EQ(voice.m_edtFolder.text(), FromGbk(picked + "/"));
    answer.clear();
    Press(&voice.m_btnBrowse);
    EXPECT_EQ(voice.m_edtFolder.text(), FromGbk(picked + "/"));
    // A slash and 300 letters make a path of 301 bytes, too long for the record. The refusal must
    // leave the earlier folder in the edit.
    answer = "/" + std::string(300, 'a');
    Press(&voice.m_btnBrowse);
    EXPECT_FALSE(NextMessage().isEmpty()) << "a folder the record cannot hold is refused";
    EXPECT_EQ(voice.m_edtFolder.text(), FromGbk(picked + "/"));
    voice.m_chkRecord.m_bChecked = true;
    // The apply message goes straight to this page, which has no navigation item, and saves the
    // box and the folder together.
    voice.SendMessage(WM_SETTINGS_APPLY);
    // A second record loaded from the file shows what was really saved.
    CSettings fresh;
    fresh.LoadUserConfig(g_settings.userPath);
    EXPECT_EQ(fresh.GetFlag("autoRecord"), 1);
    EXPECT_EQ(std::string(fresh.user.pathRecord), picked + "/");
}

// "更改位置" without a test's picker runs the shared folder picker, which refuses a folder whose name GBK
// cannot hold (its GBK name would name another folder).
TEST_F(SettingsPages, TheRecordingFolderIsPickedWithTheCheckedPicker)
{
    CPanSetVoice &voice = Open(10001).m_panVoice;
    const struct
    {
        const char *name;
        bool taken;
    } cases[] = {{"录音", true}, {"录音😀", false}};
    for (const auto &c : cases) {
        const std::string folder = root + "/" + c.name;
        ASSERT_TRUE(std::filesystem::create_directory(folder)) << folder;
        QString title;
        bool closed = false;
        // The press on the browse button does not return while the modal picker is open, so the
        // answer has to come from a timer running inside the picker's own event loop.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            // Until the picker is up there is no active modal widget, the cast gives null, and the
            // timer tries again 5 milliseconds later.
            auto *picker = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (picker == nullptr)
                return;
            // Stopped before anything else, so that events handled during the accept cannot run
            // this handler a second time.
            answer.stop();
            title = picker->windowTitle();
            picker->setDirectory(QString::fromStdString(folder));
            // QFileDialog makes accept protected, but it is public in QDialog. The call is
            // virtual, so the picker's own version still runs.
            static_cast<QDialog *>(picker)->accept(); // the picker's own accept, as its button calls it
            closed = !picker->isVisible();
            // A picker that stayed open is dismissed here, or the press would never return; the
            // check on closed then reports it.
            if (!closed)
                picker->reject();
        });
        answer.start(5);
        // Read before the press, so the second case expects the folder taken in the first one to
        // be still there.
        const QString shown = voice.m_edtFolder.text();
        Press(&voice.m_btnBrowse);
        EXPECT_EQ(title, U("请选择文件夹")) << c.name;
        ASSERT_TRUE(closed) << c.name;
        EXPECT_EQ(voice.m_edtFolder.text(), c.taken ? QString::fromStdString(folder + "/") : shown) << c.name;
    }
}
