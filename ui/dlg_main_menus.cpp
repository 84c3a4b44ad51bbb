// The main window's two menus, each one table: a command's row holds its number, its text, the usage
// record it writes and what it does. The menu is built from the table, and a chosen number is run from it.
#include <cstddef>
#include <span>

#include <QCursor>
#include <QMenu>

#include "data/action_log.h"
#include "ui/dlg_main.h"

namespace {

// A row of a menu: a command, a separator, or the start or the end of a submenu.
struct MenuRow
{
    enum Kind
    {
        Command,
        Separator,
        Submenu,
        SubmenuEnd,
    };
    Kind kind = Command;
    int id = 0;                        // the command's number
    const char *text = nullptr;        // the command's or the submenu's text (UTF-8)
    int action = 0;                    // the usage record the command writes; 0 writes none
    void (*run)(CDlgMain &) = nullptr; // what the command does
};

constexpr int kNoAction = 0;

constexpr MenuRow Cmd(int id, const char *text, int action, void (*run)(CDlgMain &))
{
    return {MenuRow::Command, id, text, action, run};
}
constexpr MenuRow kSeparator{MenuRow::Separator};
constexpr MenuRow Submenu(const char *text)
{
    return {MenuRow::Submenu, 0, text};
}
constexpr MenuRow kSubmenuEnd{MenuRow::SubmenuEnd};

using W = CDlgMain;

constexpr MenuRow kTrayMenu[] = {
    Cmd(W::kTrayWebsite, "帕洛官网", kNoAction, [](W &w) { w.OpenWebPage("index.htm"); }),
    Cmd(W::kTrayAbout, "关于帕洛", kNoAction, [](W &w) { w.ShowAbout(); }),
    Cmd(W::kTrayUpdate, "在线升级", kNoAction, [](W &w) { w.RunUpdate(); }),
    kSeparator,
    Cmd(W::kTrayRestore, "打开主面板", kNoAction, [](W &w) { w.RestoreWindow(); }),
    kSeparator,
    Cmd(W::kTrayQuit, "退出软件", kNoAction, [](W &w) { w.QuitApp(); }),
};

constexpr MenuRow kMainMenu[] = {
    Cmd(W::kMenuAddContact, "添加联系人", ACT_MENU_ADD_CONTACT, [](W &w) { w.AddContact(); }),
    Cmd(W::kMenuDownload, "下载通讯录", ACT_MENU_DOWNLOAD_CONTACTS, [](W &w) { w.ShowDownload(); }),
    kSeparator,
    Cmd(W::kMenuInvite, "邀请好友", ACT_MENU_INVITE, [](W &w) { w.OpenWebPage("yaoqing.htm"); }),
    Cmd(W::kMenuRecharge, "账户充值", ACT_MENU_RECHARGE, [](W &w) { w.ShowRecharge(); }),
    Cmd(W::kMenuCallDetails, "话单详情", ACT_MENU_CALL_DETAILS,
        [](W &w) { w.OpenWebPage("callrecords.act"); }),
    Cmd(W::kMenuRechargeRecords, "充值记录", ACT_MENU_RECHARGE_RECORDS,
        [](W &w) { w.OpenWebPage("orderinfo.act"); }),
    kSeparator,
    Cmd(W::kMenuSettings, "系统设置", ACT_MENU_SETTINGS, [](W &w) { w.ShowSettings(); }),
    Cmd(W::kMenuUpdate, "在线升级", ACT_MENU_UPDATE, [](W &w) { w.RunUpdate(); }),
    Submenu("帮助中心"),
    Cmd(W::kMenuWebsite, "帕洛官网", ACT_MENU_WEBSITE, [](W &w) { w.OpenWebPage("index.htm"); }),
    Cmd(W::kMenuHelp, "帮助中心", ACT_MENU_HELP, [](W &w) { w.OpenWebPage("about/help.htm"); }),
    Cmd(W::kMenuAbout, "关于帕洛", ACT_MENU_ABOUT, [](W &w) { w.ShowAbout(); }),
    kSubmenuEnd,
    kSeparator,
    Cmd(W::kMenuChangeAccount, "更改账号", ACT_MENU_CHANGE_ACCOUNT, [](W &w) { w.Logout(); }),
    Cmd(W::kMenuExit, "退出程序", ACT_MENU_EXIT, [](W &w) { w.QuitApp(); }),
};

// A command's number stands once in its menu.
constexpr bool UniqueIds(std::span<const MenuRow> rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            if (rows[i].kind == MenuRow::Command && rows[j].kind == MenuRow::Command &&
                rows[i].id == rows[j].id)
                return false;
        }
    }
    return true;
}
static_assert(UniqueIds(kTrayMenu) && UniqueIds(kMainMenu), "a command number stands once in its menu");

void FillMenu(QMenu &menu, std::span<const MenuRow> rows)
{
    QMenu *into = &menu;
    for (const MenuRow &row : rows) {
        switch (row.kind) {
        case MenuRow::Command:
            into->addAction(QString::fromUtf8(row.text))->setData(row.id);
            break;
        case MenuRow::Separator:
            into->addSeparator();
            break;
        case MenuRow::Submenu:
            into = menu.addMenu(QString::fromUtf8(row.text));
            break;
        case MenuRow::SubmenuEnd:
            into = &menu;
            break;
        }
    }
}

// The command's usage record, then the command; nothing for a number the menu does not hold.
void RunCommand(CDlgMain &window, std::span<const MenuRow> rows, int id)
{
    for (const MenuRow &row : rows) {
        if (row.kind != MenuRow::Command || row.id != id)
            continue;
        if (row.action != kNoAction)
            g_actionLog.Record(row.action);
        row.run(window);
        return;
    }
}

} // namespace

void CDlgMain::ShowTrayMenu()
{
    QMenu menu(this);
    FillMenu(menu, kTrayMenu);
    QAction *chosen = menu.exec(QCursor::pos());
    if (chosen != nullptr)
        RunTrayCommand(chosen->data().toInt());
}

void CDlgMain::RunTrayCommand(int id)
{
    RunCommand(*this, kTrayMenu, id);
}

void CDlgMain::ShowMainMenu()
{
    QMenu menu(this);
    FillMenu(menu, kMainMenu);
    const QPoint at = m_btnMenu.mapToGlobal(QPoint(0, m_btnMenu.height()));
    QAction *chosen = menu.exec(at);
    if (chosen != nullptr)
        RunMainMenuCommand(chosen->data().toInt());
}

void CDlgMain::RunMainMenuCommand(int id)
{
    RunCommand(*this, kMainMenu, id);
}
