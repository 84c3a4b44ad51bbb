// What the main window asks of the main pane and of the call pane inside it. Until those panes exist
// the main pane is an empty pane and these do nothing.
#include "ui/dlg_main.h"

void CDlgMain::CreateMainPane(const RECT &rc)
{
    m_pPanMain = std::make_unique<ZPane>(this);
    m_pPanMain->m_rcPane = rc;
    m_pPanMain->Create(this);
    m_pPanMain->hide();
}

void CDlgMain::PaneShowAccountInfo() {}

void CDlgMain::PaneLoadPromotionPage() {}

void CDlgMain::PaneSelectTab(int tab)
{
    (void)tab;
}

void CDlgMain::PaneShowCallState(int reason)
{
    (void)reason;
}

void CDlgMain::PaneResetCall() {}

void CDlgMain::PaneShowAdFloat() {}

void CDlgMain::PaneHideAdFloat() {}
