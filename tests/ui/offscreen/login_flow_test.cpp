// The whole log-in road of the main window against the local service on loopback: the "Login" request
// with its three-failure rule, server detection, registration (the SDK's answer given by the fake
// SDK), the logged-in window, cancel, the time bound, failures and log-out.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "client_fixture.h"
#include "data/gbk_text.h"
#include "data/local_store.h"
#include "data/md5.h"
#include "support/file_text.h"
#include "support/own_loopback.h"
#include "service/local_service_peer.h"
#include "ui/skin/ui_helpers.h"

namespace {

// The temporary stream is closed at the end of its statement, so the file is complete before the
// service is given its path.
std::string WriteTable(const std::string &folder, const std::string &server)
{
    const std::string path = folder + "/table.json";
    std::ofstream(path) << "{\"servers\": [\"" << server << "\"]}";
    return path;
}

class LoginRoad : public ClientFixture
{
  protected:
    // A local service naming `server` as the relay; `pong` answers the probe on port 40844 of it.
    void StartService(const std::string &server, bool pong)
    {
        // The service listens on a port known only once it has started, so the client's endpoints
        // are set last. When a test calls this again, the new service is up before the assignment
        // destroys the old one.
        std::vector<std::string> args = {"--accounts", WriteTable(home.Path(), server)};
        if (pong) {
            args.push_back("--pong");
            args.push_back(server + ":40844");
        }
        peer = std::make_unique<LocalServicePeer>(args);
        ASSERT_GT(peer->Port(), 0);
        SetServiceEndpoints({"127.0.0.1", peer->Port(), "127.0.0.1", peer->Port()});
    }

    // Returns as soon as the state leaves 0, or after two seconds without saying which, so a test
    // that cares checks LoginState itself.
    void TypeAndLogIn(const char *account, const char *password)
    {
        main->m_panLogin.m_cmbAccount.setEditText(QString::fromUtf8(account));
        main->m_panLogin.m_editPassword.setText(QString::fromUtf8(password));
        // The button's click reaches the pane through the window's queue.
        Click(&main->m_panLogin.m_btnLogin);
        WaitFor([] { return LoginState() != 0; }, std::chrono::seconds(2));
    }

    // SP_register is called only after the request and the detection have succeeded, so this waits
    // for both. The fake SDK sends no event by itself: the log-in then stays open until the test
    // delivers one or the time bound ends it.
    bool WaitRegister(std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        return WaitFor([&] { return Called("SP_register"); }, limit);
    }

    // Null in the tests that do not call StartService and drive the window directly.
    std::unique_ptr<LocalServicePeer> peer;
};

TEST_F(LoginRoad, LogInThenLogOut)
{
    StartService(OwnLoopback(77), true);
    OpenMain();
    TypeAndLogIn("10001", "123456");
    EXPECT_EQ(LoginState(), 1);
    EXPECT_EQ(main->m_panLogin.View(), LOGIN_VIEW_BUSY);
    EXPECT_TRUE(main->m_panLogin.m_picBusy.IsPlaying());
    EXPECT_EQ(main->TrayTip(), QString::fromUtf8("帕洛网络电话 登录中"));

    ASSERT_TRUE(WaitRegister());
    // Registration goes to the relay at the probed port, with the MD5 of the password in place of
    // the password, an empty display name and the register flag 1.
    const FakeSdkCall reg = fake_sdk::Calls().back();
    EXPECT_EQ(reg.args,
              (std::vector<std::string>{OwnLoopback(77) + ":40844", "10001", Md5Hex("123456"), "", "1"}));
    // The event comes from another thread and takes effect only when the window's queue runs,
    // hence the wait after it.
    fake_sdk::DeliverOnThread(SP_EV_REGISTER, 1, "Registration successful", 200);
    ASSERT_TRUE(WaitFor([] { return LoginState() == 2; }));

    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(main->m_panLogin.isHidden());
    EXPECT_EQ(main->m_panLogin.View(), LOGIN_VIEW_INPUT);
    EXPECT_FALSE(main->MainPane()->isHidden());
    EXPECT_FALSE(main->m_btnMenu.isHidden());
    EXPECT_EQ(main->TrayIconId(), 132);
    EXPECT_EQ(main->TrayTip(), QString::fromUtf8("10001"));
    const std::string user = home.DataFolder() + "10001/";
    for (const char *file : {"userinfo.cfg", "contact.dat", "history.dat"})
        EXPECT_TRUE(IsDirectory(user) && std::ifstream(user + file).good()) << file;
    std::vector<SavedAccount> saved;
    g_settings.GetAccounts(saved);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(FieldText(saved[0].account), "10001");
    // "ReportInfoAfter" then "GetUserInfo" reach the service.
    EXPECT_TRUE(WaitFor([&] { return peer->Control("requests").find("sysmsg") != std::string::npos; },
                        std::chrono::seconds(10)));

    Log();
    // From here on a recorded SP_unregister can only belong to the log-out.
    fake_sdk::ClearCalls();
    main->Logout();
    EXPECT_EQ(LoginState(), 0);
    EXPECT_TRUE(Called("SP_unregister"));
    EXPECT_FALSE(main->m_panLogin.isHidden());
    EXPECT_TRUE(main->MainPane()->isHidden());
    EXPECT_TRUE(main->m_btnMenu.isHidden());
    EXPECT_EQ(main->TrayIconId(), 131);
    // After a log-out the list is refilled with the most recent account.
    EXPECT_EQ(main->m_panLogin.m_cmbAccount.currentText(), QString::fromUtf8("10001"));
    const std::string log = Log();
    EXPECT_NE(log.find("taskname=Login, result=0, num=0"), std::string::npos);
    EXPECT_NE(log.find("QVPhone==>SP_unregister, ret=0"), std::string::npos);
    EXPECT_NE(log.find("Logout!"), std::string::npos);
    // The typed password must not reach the log in clear at any point of the session.
    EXPECT_EQ(log.find("123456"), std::string::npos);
}

TEST_F(LoginRoad, WrongPasswordEndsOnTheThirdFailureAndTheCountCarriesOver)
{
    StartService(OwnLoopback(78), true);
    OpenMain();
    // One click leads to three requests: the first two failures are retried with no message, and
    // the third cancels the log-in and shows the text for result 2.
    TypeAndLogIn("10001", "wrong");
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(boxes, std::vector<QString>{FromGbk(GetResultText(2))});
    EXPECT_EQ(LoginState(), 0);
    EXPECT_EQ(main->m_panLogin.View(), LOGIN_VIEW_INPUT);
    const std::string log = Log();
    // The number in the log is the count of failures before this one, so three failures give 0, 1
    // and 2.
    for (int n = 0; n < 3; ++n)
        EXPECT_NE(log.find("taskname=Login, result=2, num=" + std::to_string(n)), std::string::npos) << log;
    EXPECT_NE(log.find("LoginCancel!"), std::string::npos);
    EXPECT_FALSE(Called("SP_register"));
    // The typed fields stay after a failed log-in.
    EXPECT_EQ(main->m_panLogin.m_editPassword.text(), QString::fromUtf8("wrong"));

    // The next log-in's first failure ends it at once.
    boxes.clear();
    // A failed log-in leaves the count at 3 and only a success clears it. The next failure is
    // therefore logged with num=3 and is already past the limit; the absence of num=4 shows that
    // no retry followed.
    TypeAndLogIn("10001", "wrong again");
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }, std::chrono::seconds(15)));
    EXPECT_NE(Log().find("taskname=Login, result=2, num=3"), std::string::npos);
    EXPECT_EQ(Log().find("num=4"), std::string::npos);
}

// Two failed answers are retried silently; the third, successful, goes on to detection.
TEST_F(LoginRoad, TwoFailuresThenSuccessGoesOn)
{
    // There is no service here: the results are handed to OnRequestDone directly, which fixes
    // their order.
    OpenMain();
    main->m_panLogin.m_cmbAccount.setEditText("10001");
    main->m_panLogin.m_editPassword.setText("123456");
    main->m_panLogin.StartLogin();
    main->OnRequestDone(RequestName::Login, 100);
    main->OnRequestDone(RequestName::Login, 100);
    EXPECT_TRUE(boxes.empty());
    // The count is still below three, so no message has been shown. The success that follows is
    // logged with num=2 and then sets the count back to 0.
    EXPECT_EQ(main->m_nLoginFails, 2);
    main->OnRequestDone(RequestName::Login, 0);
    EXPECT_EQ(main->m_nLoginFails, 0);
    // The detection started: its thread still runs, or it already ended, and it writes its outcome
    // before it ends (with no server to try it ends at once).
    EXPECT_TRUE(g_detector.Running() || Log().find("DetectProc ") != std::string::npos);
    EXPECT_TRUE(boxes.empty());
    const std::string log = Log();
    EXPECT_NE(log.find("taskname=Login, result=100, num=0"), std::string::npos);
    EXPECT_NE(log.find("taskname=Login, result=100, num=1"), std::string::npos);
    EXPECT_NE(log.find("taskname=Login, result=0, num=2"), std::string::npos);
    main->CancelLogin();
}

TEST_F(LoginRoad, FailuresShowTheirTextAfterTheCancel)
{
    // One way for a log-in to fail, with the message it must show.
    struct Case
    {
        const char *name;
        bool pong;
        int registerCode; // 0: the SDK never answers
        int timeoutMs;
        const char *text;
    };
    // With no pong the detection finds no relay; with a pong the registration is reached and is
    // either refused with 403 or left unanswered. The 30000 ms bound is longer than the 15 second
    // wait below, so in the first two cases the time-out cannot be what produced the message.
    const Case cases[] = {
        {"detection", false, 0, 30000, "登录失败!(det0)"},
        {"registration", true, 403, 30000, "登陆失败(sip)"},
        {"time-out", true, 0, 1500, "登录超时!"},
    };
    // Rises with each case, so the three services name relays 80, 81 and 82.
    int address = 80;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        fake_sdk::ClearCalls();
        StartService(OwnLoopback(address++), c.pong);
        OpenMain();
        // The bound belongs to the window, so it is set again for each new one, before the log-in
        // starts.
        main->m_nLoginTimeoutMs = c.timeoutMs;
        // The pane's state when the message shows.
        int viewAtMessage = -1;
        // The view is read while the message is up, because afterwards it would not show which
        // came first: the input view here proves that the cancel had already run. This hook has to
        // fill boxes itself, since the wait below depends on it.
        SetMsgBoxHook([&](int, const QString &text) {
            boxes.push_back(text);
            viewAtMessage = main->m_panLogin.View();
            return IDOK;
        });
        TypeAndLogIn("10001", "123456");
        if (c.registerCode != 0) {
            ASSERT_TRUE(WaitRegister());
            fake_sdk::DeliverOnThread(SP_EV_REGISTER, 0, "Registration failed", c.registerCode);
        }
        ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }, std::chrono::seconds(15)));
        EXPECT_EQ(boxes, std::vector<QString>{QString::fromUtf8(c.text)});
        EXPECT_EQ(viewAtMessage, LOGIN_VIEW_INPUT);
        EXPECT_EQ(LoginState(), 0);
        // The calls were cleared at the start of the case, so this comes from the cancel. It is
        // expected even after a failed detection, where no registration was under way.
        EXPECT_TRUE(Called("SP_unregister"));
        EXPECT_EQ(main->TrayIconId(), 131);
        // Each case gets a window of its own, so no log-in state or failure count carries over in
        // it.
        main.reset();
    }
}

TEST_F(LoginRoad, CancelDropsTheLateResultsOfTheAbandonedLogIn)
{
    StartService(OwnLoopback(90), true);
    OpenMain();
    TypeAndLogIn("10001", "123456");
    // Cancelled while the request runs: its answer and anything after it are dropped.
    Click(&main->m_panLogin.m_btnCancel);
    EXPECT_TRUE(WaitFor([] { return LoginState() == 0; }));
    EXPECT_EQ(main->m_panLogin.View(), LOGIN_VIEW_INPUT);
    EXPECT_NE(Log().find("LoginCancel!"), std::string::npos);
    // Once the worker has ended, its answer can at most be waiting in the queue; the pump then
    // gives the window time to take it. Checked earlier, the absences below would prove nothing.
    EXPECT_TRUE(WaitFor([] { return RequestWorkersAlive() == 0; }, std::chrono::seconds(10)));
    Pump(std::chrono::milliseconds(300));
    EXPECT_FALSE(g_detector.Running());
    EXPECT_FALSE(Called("SP_register"));
    EXPECT_TRUE(boxes.empty());

    // A registration that arrives outside a log-in logs nothing in and is undone.
    fake_sdk::ClearCalls();
    // No log-in was completed in this test, so the window that receives the phone events is set by
    // hand.
    g_hPhoneWnd = main->GetSafeHwnd();
    fake_sdk::DeliverOnThread(SP_EV_REGISTER, 1, "Registration successful", 200);
    // The calls were cleared after the cancel, so this SP_unregister is the answer to the
    // unexpected registration.
    ASSERT_TRUE(WaitFor([&] { return Called("SP_unregister"); }));
    EXPECT_EQ(LoginState(), 0);
    EXPECT_FALSE(main->m_panLogin.isHidden());
}

// The subscriber's record files removed or replaced while the client is logged in (a folder cleaned, a
// sync tool, a backup restored): the log-out writes the client's records back.
TEST_F(LoginRoad, TheLogOutPutsBackRecordFilesChangedWhileLoggedIn)
{
    StartService(OwnLoopback(91), true);
    OpenMain();
    TypeAndLogIn("10001", "123456");
    ASSERT_TRUE(WaitRegister());
    fake_sdk::DeliverOnThread(SP_EV_REGISTER, 1, "Registration successful", 200);
    ASSERT_TRUE(WaitFor([] { return LoginState() == 2; }));
    ContactRecord contact;
    // Zeroed first so that the fields not set below have defined contents; the whole record ends
    // up in the file, which is later compared byte by byte.
    std::memset(&contact, 0, sizeof contact);
    SetTextField(contact.name, "kept");
    SetTextField(contact.mobile, "13900000001");
    ASSERT_EQ(g_localStore.AddContact(contact), 0);
    HistoryRecord call;
    std::memset(&call, 0, sizeof call);
    SetTextField(call.number, "8801");
    ASSERT_EQ(g_localStore.AddHistory(call), 0);
    // Saving goes on in the background; without this wait the files could be read before the
    // records are in them.
    g_localStore.WaitForSaves();
    const std::string user = home.DataFolder() + "10001/";
    const std::string contacts = ReadFile(user + "contact.dat"), history = ReadFile(user + "history.dat");
    // Exactly one record and nothing else, so the text read here is a full reference for the
    // comparison at the end.
    ASSERT_EQ(contacts.size(), sizeof(ContactRecord));
    ASSERT_EQ(history.size(), sizeof(HistoryRecord));

    ASSERT_EQ(std::remove((user + "contact.dat").c_str()), 0);
    // The replacement has the same length as the original, so the size alone does not give it
    // away. It is written under another name and then renamed, which puts a different file at the
    // path in one step.
    std::ofstream(user + "history.dat.restored", std::ios::binary) << std::string(history.size(), 'x');
    ASSERT_EQ(std::rename((user + "history.dat.restored").c_str(), (user + "history.dat").c_str()), 0);
    // Nothing waits for saves after this, so the log-out must have the records on disk by the time
    // it returns.
    main->Logout();
    ASSERT_EQ(LoginState(), 0);
    EXPECT_TRUE(ReadFile(user + "contact.dat") == contacts);
    EXPECT_TRUE(ReadFile(user + "history.dat") == history);
}

TEST_F(LoginRoad, LogOutDuringACallAsksFirst)
{
    OpenMain();
    {
        // The session is made logged in by hand; the registration event delivered below then finds
        // state 2 and the call can start.
        auto lock = g_session.Lock();
        g_session.loginState = 2;
        g_session.uid = "10001";
    }
    g_settings.LoadUserConfig(home.DataFolder() + "10001/userinfo.cfg");
    g_hPhoneWnd = main->GetSafeHwnd();
    fake_sdk::Deliver(SP_EV_REGISTER, 1, "Registration successful", 200);
    PhoneCall("8801");
    // With IDNO the log-out stops at the question and neither the session nor the call is touched.
    answer = IDNO;
    main->Logout();
    EXPECT_EQ(boxes, std::vector<QString>{QString::fromUtf8("正在通话中...\n是否退出?")});
    EXPECT_EQ(boxTypes, std::vector<int>{MB_YESNO});
    EXPECT_EQ(LoginState(), 2);
    EXPECT_EQ(g_nCallState.load(), PHONE_CALLING);

    answer = IDYES;
    // Cleared so that the first two recorded calls are the log-out's own.
    fake_sdk::ClearCalls();
    main->Logout();
    EXPECT_EQ(LoginState(), 0);
    EXPECT_EQ(g_nCallState.load(), PHONE_IDLE);
    const std::vector<std::string> calls = fake_sdk::CallNames();
    // The call must be hung up before the account is unregistered; the size is asserted first
    // because both entries are then indexed.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "SP_hangup_call");
    EXPECT_EQ(calls[1], "SP_unregister");
}

} // namespace
