// The log-in road with the real phone SDK against the bundled local service on loopback: the "Login"
// request, detection of the SIP server on UDP 19900, registration with digest credentials, the
// logged-in window, log-out with its unregistration; and a relay that never answers SIP, bounded by the
// log-in's time limit.
#include <QApplication>

#include "support/bundled_service.h"
#include "client_fixture.h"
#include "support/own_loopback.h"
#include "ui/skin/ui_helpers.h"

namespace {

class LoginRoadSdk : public ClientFixture
{
  protected:
    void SetUp() override
    {
        if (!BundledService::Available())
            GTEST_SKIP() << "needs the bundled local service";
        ClientFixture::SetUp();
    }
    void TearDown() override
    {
        if (!BundledService::Available())
            return;
        ClientFixture::TearDown();
        PhoneDestroy();
        service.reset();
    }

    void Start(const std::string &host, std::vector<std::string> extra = {})
    {
        service = std::make_unique<BundledService>(host, home.Path() + "/service.log", std::move(extra));
        ASSERT_GT(service->Port(), 0);
        SetServiceEndpoints({host, service->Port(), host, service->Port()});
        OpenMain();
    }

    void LogIn(const char *account, const char *password)
    {
        main->m_panLogin.m_cmbAccount.setEditText(QString::fromUtf8(account));
        main->m_panLogin.m_editPassword.setText(QString::fromUtf8(password));
        main->m_panLogin.StartLogin();
    }

    std::unique_ptr<BundledService> service;
};

TEST_F(LoginRoadSdk, RegistersLogsInAndOut)
{
    ASSERT_NO_FATAL_FAILURE(Start(OwnLoopback(61)));
    LogIn("demo@example.com", "123456");
    ASSERT_TRUE(WaitFor([] { return LoginState() != 1; }, std::chrono::seconds(30))) << Log();
    EXPECT_EQ(LoginState(), 2) << Log();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(g_nCallState.load(), PHONE_IDLE);
    EXPECT_EQ(main->TrayTip(), QString::fromUtf8("demo@example.com"));
    EXPECT_NE(Log().find("QVPhone==>SP_register, ret=0"), std::string::npos);
    const std::string requests = service->RequestLog();
    EXPECT_NE(requests.find("REGISTER"), std::string::npos) << requests;
    EXPECT_EQ(Log().find("123456"), std::string::npos);

    main->Logout();
    EXPECT_EQ(LoginState(), 0);
    // The SDK's unregistration comes back as its event: the bridge returns to PHONE_READY.
    EXPECT_TRUE(WaitFor([] { return g_nCallState.load() == PHONE_READY; }, std::chrono::seconds(15)))
        << Log();
    EXPECT_NE(Log().find("QVPhone==>SP_unregister, ret=0"), std::string::npos);
}

TEST_F(LoginRoadSdk, RelayWithoutSipEndsAtTheTimeLimit)
{
    // The relay named at log-in is a plain "pong" responder: it is detected, but never answers REGISTER.
    const std::string table = home.Path() + "/table.json";
    const std::string relay = OwnLoopback(95);
    std::ofstream(table) << "{\"servers\": [\"" << relay << "\"]}";
    ASSERT_NO_FATAL_FAILURE(Start(OwnLoopback(62), {"--accounts", table, "--pong", relay + ":40844"}));
    main->m_nLoginTimeoutMs = 6000;
    LogIn("10001", "123456");
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }, std::chrono::seconds(20))) << Log();
    EXPECT_EQ(boxes, std::vector<QString>{QString::fromUtf8("登录超时!")});
    EXPECT_NE(Log().find("QVPhone==>SP_register, ret=0"), std::string::npos);
    EXPECT_EQ(LoginState(), 0);
    EXPECT_EQ(main->m_panLogin.View(), LOGIN_VIEW_INPUT);
}

TEST_F(LoginRoadSdk, NoRelayAnswersTheProbe)
{
    const std::string table = home.Path() + "/table.json";
    std::ofstream(table) << "{\"servers\": [\"" << OwnLoopback(96) << "\"]}";
    ASSERT_NO_FATAL_FAILURE(Start(OwnLoopback(63), {"--accounts", table}));
    LogIn("10001", "123456");
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }, std::chrono::seconds(20))) << Log();
    EXPECT_EQ(boxes, std::vector<QString>{QString::fromUtf8("登录失败!(det0)")});
    EXPECT_EQ(Log().find("SP_register"), std::string::npos);
    EXPECT_EQ(LoginState(), 0);
}

} // namespace
