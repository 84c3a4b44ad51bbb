// A main window in this process, as the application object makes it: its own home, the log, the
// settings, the window sink and the phone engine (the fake one unless PL_REAL_SDK is defined); message
// boxes answered and recorded.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/action_log.h"
#include "data/folders.h"
#include "data/logger.h"
#include "data/session_info.h"
#include "data/settings.h"
#ifndef PL_REAL_SDK
#include "fake_sdk.h"
#endif
#include "platform/window/qt_wait.h"
#include "service/http_client.h"
#include "service/server_detector.h"
#include "service/service_endpoints.h"
#include "service/service_request.h"
#include "service/service_threads.h"
#include "support/temp_home.h"
#include "ui/dlg_main.h"
#include "ui/dlg_msg_box.h"
#include "ui/phone_bridge.h"
#include "ui/qt_text.h"
#include "ui/window_sink.h"

// SetUp prepares the process-wide state but opens no window, so a test can first save accounts or
// change endpoints and then call OpenMain. TearDown undoes the parts that would reach into the
// next test.
class ClientFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
#ifndef PL_REAL_SDK
        fake_sdk::Reset();
#endif
        // The bridge is cleared before PhoneInit, so the engine starts without what an earlier
        // test left there.
        ResetPhoneBridge();
        // The total of 4 s per request stays well below the 15 s that TearDown allows the service
        // threads to finish.
        HttpLimits limits;
        limits.connectMs = 2000;
        limits.ioMs = 2000;
        limits.totalMs = 4000;
        SetDefaultHttpLimits(limits);
        // Until a test points them at a local service, requests fail at once.
        SetServiceEndpoints({"127.0.0.1", 9, "127.0.0.1", 9});
        InstallWindowSink();
        g_logger.Init(kLogFolder, "pl");
        g_session.ReadVersionInfo();
        g_session.ResetSession();
        PhoneInit();
        g_settings.LoadSystemConfig(GetDataPath(std::string(kDataFolder) + "system.cfg"));
        g_actionLog.Load(GetDataPath(std::string(kDataFolder) + "action.dat"));
        DetectTiming timing;
        timing.pingTimeoutMs = 300;
        timing.pingIntervalMs = 20;
        timing.probeWaitMs = 500;
        g_detector.SetTiming(timing);
        // The hook reads `answer` when a box comes up, so a test may change the reply between
        // boxes.
        SetMsgBoxHook([this](int type, const QString &text) {
            boxes.push_back(text);
            boxTypes.push_back(type);
            return answer;
        });
    }

    void TearDown() override
    {
        // The hook holds a pointer to this fixture and must go before the fixture does; boxes
        // raised from here on are not recorded.
        SetMsgBoxHook({});
        main.reset();
        g_detector.Clear();
        // Threads are waited for after the window is gone and before limits and bridge are reset,
        // so that none still runs during those resets. A timeout fails the test, but the cleanup
        // goes on.
        EXPECT_TRUE(WaitServiceThreads(15000));
        SetDefaultHttpLimits(HttpLimits{});
        ResetPhoneBridge();
    }

    void OpenMain()
    {
        main = std::make_unique<CDlgMain>();
        ASSERT_TRUE(main->Create());
    }

    // Replaces the whole system configuration, in memory and on disk, with the defaults plus these
    // accounts. Slots fill from 0, and accounts after the tenth are dropped.
    void SaveAccounts(const std::vector<SavedAccount> &accounts)
    {
        g_settings.system = DefaultSystemConfig();
        for (std::size_t i = 0; i < accounts.size() && i < 10; ++i)
            g_settings.system.accounts[i] = accounts[i];
        g_settings.SaveSystemConfig();
    }

    static SavedAccount Account(const char *account, const char *password, bool remember, bool autoLogin)
    {
        SavedAccount a{};
        SetTextField(a.account, account);
        SetTextField(a.password, password);
        a.remember = remember ? 1 : 0;
        a.autoLogin = autoLogin ? 1 : 0;
        return a;
    }

    // A snapshot taken under the session's lock; to wait for a state, call it again inside
    // WaitFor.
    static int LoginState()
    {
        auto lock = g_session.Lock();
        return g_session.loginState;
    }

    // Reads the file afresh on each call and gives an empty string when it can't be opened.
    std::string Log() const
    {
        std::ifstream in(g_logger.MainLogPath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

#ifndef PL_REAL_SDK
    // Matches the whole name and tells nothing about how often or in what order calls came.
    bool Called(const std::string &name) const
    {
        for (const std::string &n : fake_sdk::CallNames()) {
            if (n == name)
                return true;
        }
        return false;
    }
#endif

    TempHome home;
    std::unique_ptr<CDlgMain> main;
    std::vector<QString> boxes;
    std::vector<int> boxTypes;
    int answer = IDOK;
};
