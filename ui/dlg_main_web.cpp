// The main window's openers of the web dialogs: recharge, registration and the server-message bubble.
// Until those dialogs exist, the recharge and registration pages open in the browser and the bubble does
// not show.
#include <cstdio>

#include "data/action_log.h"
#include "data/session_info.h"
#include "data/version_info.h"
#include "ui/dlg_main.h"

void CDlgMain::ShowRecharge()
{
    int jump = 0;
    {
        auto lock = g_session.Lock();
        jump = g_session.rechargeJump;
    }
    if (jump == 1) {
        g_actionLog.Record(ACT_RECHARGE_WEB);
        OpenWebPage("myaccount.act");
        return;
    }
    g_actionLog.Record(ACT_RECHARGE_DIALOG);
    OpenWebPage("myaccount.act");
}

void CDlgMain::ShowRegister()
{
    char page[256] = {};
    std::snprintf(page, sizeof page,
                  "registerForMobileForClient.act?invitedby=%s&invitedflag=1&location=local",
                  GetInviterId().c_str());
    OpenWebPage(page);
}

void CDlgMain::ShowBubble() {}
