// A call pane (or a main pane) on fake links: what it asks of the bridge and the main window, and the
// sounds it plays, are recorded; the phone state, the tick count and the local time are the test's.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QWidget>

#include "data/action_log.h"
#include "data/folders.h"
#include "data/gbk_text.h"
#include "data/local_store.h"
#include "data/logger.h"
#include "data/settings.h"
#include "data/temp_home.h"
#include "platform/window/qt_wait.h"
#include "ui/pan_call.h"
#include "ui/sounds/sound_player.h"

struct RecordedSound : ISoundOut
{
    std::vector<int> events; // the wave id of a play, 0 for a stop
    void Play(UINT id) override { events.push_back(static_cast<int>(id)); }
    void Stop() override { events.push_back(0); }
    // The last wave played, 0 when none.
    int LastPlayed() const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (*it != 0)
                return *it;
        return 0;
    }
};

struct FakePhone
{
    int state = 2; // PHONE_IDLE
    uint32_t tick = 1000;
    std::time_t now = 1368000000;
    std::vector<std::string> calls; // "call <number>", "hangup", "record <folder>", "stop", "dtmf <c>",
                                    // "balance", "recharge", "save <number>", "open <folder>"

    CallPaneLinks Links()
    {
        CallPaneLinks l;
        l.callState = [this] { return state; };
        l.call = [this](const std::string &n) { calls.push_back("call " + n); };
        l.hangup = [this] { calls.push_back("hangup"); };
        l.recordStart = [this](const std::string &f) { calls.push_back("record " + f); };
        l.recordStop = [this] { calls.push_back("stop"); };
        l.sendDtmf = [this](char c) {
            calls.push_back(std::string("dtmf ") + c);
            return 0;
        };
        l.queryBalance = [this] { calls.push_back("balance"); };
        l.showRecharge = [this] { calls.push_back("recharge"); };
        l.saveNumber = [this](const HistoryRecord &r) { calls.push_back("save " + std::string(r.number)); };
        l.openFolder = [this](const std::string &f) { calls.push_back("open " + f); };
        l.tick = [this] { return tick; };
        l.now = [this] { return now; };
        return l;
    }
    int Count(const std::string &call) const
    {
        int n = 0;
        for (const std::string &c : calls)
            n += c == call;
        return n;
    }
};

// Adds a contact to the store (ids 10, 11, ... with the initials of the name).
inline void AddTestContact(const std::string &nameUtf8, const std::string &mobile, const std::string &phone)
{
    ContactRecord c{};
    SetTextField(c.name, Utf8ToGbk(nameUtf8));
    SetTextField(c.mobile, mobile);
    SetTextField(c.phone, phone);
    g_localStore.AddContact(c);
}

class PaneTest : public TempHome
{
  protected:
    void SetUp() override
    {
        TempHome::SetUp();
        g_logger.Init(kLogFolder, "pl");
        g_settings.user = DefaultUserConfig();
        SetTextField(g_settings.user.pathRecord, m_docs + "rec/");
        auto lock = g_localStore.Lock();
        g_localStore.contacts.clear();
        g_localStore.history.clear();
        AddTestContact("张三", "13812345678", "");        // id 10, initials ZS
        AddTestContact("Li Si", "", "075513800001");      // id 11, initials LI SI
        AddTestContact("王五", "13900000000", "0755138"); // id 12, initials WW
    }
    void TearDown() override
    {
        {
            auto lock = g_localStore.Lock();
            g_localStore.contacts.clear();
            g_localStore.history.clear();
        }
        TempHome::TearDown();
    }
    int Actions(int32_t act) const
    {
        int n = 0;
        for (const ActionRecord &r : g_actionLog.Records())
            n += r.act == act;
        return n;
    }
    static void Pump()
    {
        WaitFor([] { return false; }, std::chrono::milliseconds(20));
    }

    FakePhone phone;
    RecordedSound sound;
};
