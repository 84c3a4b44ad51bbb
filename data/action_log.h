// The usage action log: what the user does (buttons, menu commands, tabs, calls), kept in memory and in
// action.dat (24-byte records, each enciphered alone), and uploaded to the service in batches. Every
// operation takes the log's lock for its whole run, so any thread may call it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Action ids, grouped by where the user acts.
enum ActionId : int32_t
{
    ACT_RECORD_START = 10000,           // a call recording starts
    ACT_LOGIN_FORGET = 11000,           // login pane: "删除我的信息"
    ACT_LOGIN_REGISTER = 11001,         // login pane: "注册新账号"
    ACT_LOGIN_SUCCESS = 11002,          // a log-in succeeds; seconds = its duration
    ACT_LOGIN_FIND_PASSWORD = 11003,    // login pane: "找回密码"
    ACT_MAIN_SETTINGS = 12000,          // main pane: settings button
    ACT_MAIN_BALANCE = 12001,           // main pane: the balance
    ACT_MAIN_TAB_DIAL = 12003,          // main pane: dial tab
    ACT_MAIN_TAB_HISTORY = 12004,       // main pane: history tab
    ACT_MAIN_TAB_CONTACTS = 12005,      // main pane: contacts tab
    ACT_MAIN_TAB_PROMOTIONS = 12006,    // main pane: promotions tab
    ACT_MAIN_MENU = 12008,              // main window: the main menu button
    ACT_MENU_HELP = 12010,              // main menu: "帮助中心"
    ACT_MENU_ABOUT = 12011,             // main menu: "关于帕洛"
    ACT_MENU_INVITE = 12012,            // main menu: "邀请好友"
    ACT_MENU_DOWNLOAD_CONTACTS = 12013, // main menu: "下载通讯录"
    ACT_MENU_SETTINGS = 12015,          // main menu: "系统设置"
    ACT_MENU_UPDATE = 12017,            // main menu: "在线升级"
    ACT_MENU_CHANGE_ACCOUNT = 12018,    // main menu: "更改账号"
    ACT_MENU_EXIT = 12019,              // main menu: "退出程序"
    ACT_MAIN_PAGE_LINK = 12020,         // main pane: one of the three page links
    ACT_MENU_WEBSITE = 12024,           // main menu: "帕洛官网"
    ACT_MENU_ADD_CONTACT = 12025,       // main menu: "添加联系人"
    ACT_MENU_RECHARGE = 12026,          // main menu: "账户充值"
    ACT_MENU_CALL_DETAILS = 12027,      // main menu: "话单详情"
    ACT_MENU_RECHARGE_RECORDS = 12028,  // main menu: "充值记录"
    ACT_RECHARGE_WEB = 12030,           // recharge opens the account web page
    ACT_RECHARGE_DIALOG = 12031,        // recharge opens the recharge dialog
    ACT_CALL_VIEW_RECORDINGS = 13000,   // call pane: "查看录音"
    ACT_CALL_DIAL = 13001,              // a call is dialled
    ACT_CALL_HANGUP = 13002,            // the user hangs up
    ACT_CALL_RECHARGE = 13003,          // call pane: "立即充值"
    ACT_CALL_SAVE_NUMBER = 13005,       // call pane: "保存号码"
    ACT_CONTACT_LETTER = 14000,         // contacts pane: a letter button
    ACT_CONTACT_ADD = 14001,            // contacts pane: add
    ACT_CONTACT_EDIT = 14002,           // contacts pane: edit
    ACT_CONTACT_DELETE = 14003,         // contacts pane: delete
    ACT_CONTACT_DOWNLOAD = 14004,       // contacts pane: download
    ACT_CONTACT_ROW_CALL = 14006,       // contacts pane: the call icon of a row
    ACT_CONTACT_ROW_EDIT = 14007,       // contacts pane: the edit icon of a row
    ACT_HISTORY_DOUBLE_CLICK = 15000,   // history pane: double click on a record
    ACT_HISTORY_CLICK = 15001,          // history pane: click on a record
    ACT_HISTORY_RIGHT_CLICK = 15002,    // history pane: right click on a record
    ACT_HISTORY_CALL = 15003,           // history pane: the call icon of a record
    ACT_HISTORY_CONTACT = 15004,        // history pane: the contact icon of a record
};

struct ActionRecord
{
    int32_t act;
    char happenTime[16]; // local time "%04d%02d%02d%02d%02d%02d", zero-terminated
    int32_t seconds;     // duration for 11002, otherwise 0
};
static_assert(sizeof(ActionRecord) == 24, "the record layout is fixed by the file");

struct ActionStart
{
    int32_t act;
    int64_t start; // seconds since 1970-01-01 UTC
};

class CActionLog
{
  public:
    // The most records one upload takes.
    static constexpr std::size_t kUploadBatch = 100;

    // Remembers the path and loads the file; a missing file is created at once by Save, whose result is
    // returned. A file with bytes after its last whole record loads its whole records, one holding a
    // record the client never writes loads none; either is moved aside (damaged_file.h) and what loaded is
    // saved at once, whose result is returned. 0 otherwise.
    int Load(std::string_view path);
    // Writes every record, oldest first; 0, or -1 when the file cannot be written.
    int Save();
    // Notes now as the start of the log-in being timed (action 11002).
    void StartTimer();
    // Appends one record with the current time. 11002 is recorded only after StartTimer, once per start,
    // with the seconds since it.
    void Record(int32_t act);
    // Empties `list`, then moves up to 100 of the oldest records into it, in order.
    void TakeForUpload(std::vector<ActionRecord> &list);
    // Puts records taken for an upload that failed back at the front of the log, in their order.
    void ReturnUnsent(const std::vector<ActionRecord> &list);

    // A copy of the records, oldest first.
    std::vector<ActionRecord> Records() const;
    // The clock (seconds since 1970-01-01 UTC); tests set their own. An empty function restores time().
    void SetClock(std::function<int64_t()> clock);

  private:
    int SaveLocked();
    int64_t Now() const;

    mutable std::mutex m_lock;
    std::vector<ActionRecord> m_records;
    std::vector<ActionStart> m_starts;
    std::string m_path;
    std::function<int64_t()> m_clock;
};

extern CActionLog g_actionLog;
