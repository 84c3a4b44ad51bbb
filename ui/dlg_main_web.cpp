// The main window's openers of the web dialogs: recharge, registration and the server-message bubble.
#include "data/action_log.h"
#include "data/session_info.h"
#include "ui/dlg_bubble.h"
#include "ui/dlg_main.h"
#include "ui/dlg_recharge.h"
#include "ui/dlg_register.h"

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
    OpenPopup<CDlgRecharge>(m_pDlgRecharge);
}

void CDlgMain::ShowRegister()
{
    OpenPopup<CDlgRegister>(m_pDlgRegister, [this](CDlgRegister &registration) {
        RegisterLinks links;
        links.handBack = [this](const QString &account) {
            m_panLogin.FillLoginFields(account, QString(), true, true, false);
        };
        registration.SetLinks(std::move(links));
    });
}

void CDlgMain::ShowBubble()
{
    if (m_pDlgBubble == nullptr || !m_pDlgBubble->IsWindow()) {
        DeletePopup(m_pDlgBubble);
        m_pDlgBubble = new CDlgBubble(this);
        m_pDlgBubble->Create(this);
    }
    // The bubble places itself: restored and raised only. It is never activated: it takes no keyboard
    // focus (see the bubble), and Qt refuses, with a warning, to activate a window that takes none.
    m_pDlgBubble->showNormal();
    m_pDlgBubble->raise();
}
