// A settings or update window test: its own home, documents and config folders, the local service on a free
// port with the client pointed at it, notices delivered to windows, message boxes recorded instead of
// shown, and a log-in that fills the session record as the main window's would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <QApplication>
#include <QTimer>

#include "data/folders.h"
#include "data/logger.h"
#include "data/session_info.h"
#include "data/settings.h"
#include "platform/window/dialog.h"
#include "platform/window/qt_wait.h"
#include "service/downloader.h"
#include "service/local_service_peer.h"
#include "service/notify_sink.h"
#include "service/service_endpoints.h"
#include "service/service_request.h"
#include "ui/skin/ui_helpers.h"
#include "support/temp_home.h"
#include "ui/dlg_msg_box.h"
#include "ui/qt_text.h"

// Delivers each notice as a posted window message carrying the notice.
class NoticeToWindow : public INotifySink
{
  public:
    void Post(NotifyTarget target, Notice notice) override
    {
        const UINT msg = notice.msg;
        const WPARAM w = notice.wParam;
        const LPARAM l = notice.lParam;
        ::PostMessage(target, msg, w, l, std::move(notice));
    }
};

// A window that keeps the results of the requests it started.
class ResultWindow : public Dialog
{
  public:
    ResultWindow() { CreateHandle(); }
    LRESULT OnMessage(UINT msg, WPARAM, LPARAM lParam, const MessageData &) override
    {
        if (msg == WM_REQUEST_DONE)
            results.push_back(static_cast<int>(lParam));
        return 0;
    }
    std::vector<int> results;
};

// Runs the user-interface loop until the condition holds, at most `ms` milliseconds.
inline bool PumpUntil(const std::function<bool()> &until, int ms = 15000)
{
    return WaitFor(until, std::chrono::milliseconds(ms));
}

// A press on a skinned control, and the posted click it makes delivered.
inline void Press(QWidget *control)
{
    Click(control);
    QApplication::processEvents();
    QApplication::processEvents();
}

inline QString U(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

class SettingsFixture : public ::testing::Test
{
  protected:
    explicit SettingsFixture(std::vector<std::string> peerArgs = {}) : peer(std::move(peerArgs)) {}

    void SetUp() override
    {
        ASSERT_GT(peer.Port(), 0);
        ServiceEndpoints e{"127.0.0.1", peer.Port(), "127.0.0.1", peer.Port()};
        SetServiceEndpoints(e);
        SetNotifySink(std::make_shared<NoticeToWindow>());
        SetMsgBoxHook([this](int type, const QString &text) {
            EXPECT_EQ(type, MB_OK);
            messages.push_back(text);
            return IDOK;
        });
        g_logger.Init(kLogFolder, "pl");
        g_session.ReadVersionInfo();
        g_session.ResetSession();
        {
            auto lk = g_session.Lock();
            g_session.bindMobile.clear();
            g_session.verifyCode.clear();
            g_session.bindEmail.clear();
            g_session.newPassword.clear();
        }
        g_settings.LoadSystemConfig(docs + "My Parlo/Parlo/system.cfg");
        g_settings.LoadUserConfig(docs + "My Parlo/Parlo/userinfo.cfg");
    }

    void TearDown() override
    {
        EXPECT_TRUE(
            PumpUntil([] { return RequestWorkersAlive() == 0 && DownloadThreadsAlive() == 0; }, 30000));
        SetMsgBoxHook(nullptr);
        SetNotifySink(nullptr);
        g_logger.Close();
    }

    // Logs in as the login pane and the main window would: the account into the session, then "Login".
    int LogIn(const std::string &type, const std::string &account, const std::string &password)
    {
        {
            auto lk = g_session.Lock();
            g_session.ResetSession();
            g_session.accountType = type;
            if (type == "uid")
                g_session.uid = account;
            else if (type == "mobile")
                g_session.mobile = account;
            else
                g_session.email = account;
            g_session.password = password;
        }
        ResultWindow window;
        CServiceRequest request;
        request.Start(window.GetSafeHwnd(), RequestName::Login);
        if (!PumpUntil([&] { return !window.results.empty(); }))
            return -9999;
        if (window.results[0] == 0)
            g_session.loginState = 2;
        return window.results[0];
    }

    // Waits for the next message box and returns its text (empty when none came).
    QString NextMessage(int ms = 15000)
    {
        const std::size_t seen = seenMessages;
        if (!PumpUntil([&] { return messages.size() > seen; }, ms))
            return {};
        return messages[seenMessages++];
    }
    bool NoNewMessage() const { return messages.size() == seenMessages; }

    static std::string ReadAll(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteAll(const std::string &path, const std::string &bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static bool Exists(const std::string &path) { return std::filesystem::exists(path); }

    TempHome home;
    const std::string root = home.Path();
    const std::string docs = root + "/Documents/";
    std::vector<QString> messages;
    std::size_t seenMessages = 0;
    LocalServicePeer peer;
};
