// The main window's opener of the settings dialog: one instance, centred over the main window. A number
// bound on the settings' mobile page refreshes the main pane's account line.
#include <QPointer>

#include "ui/dlg_main.h"
#include "ui/settings/dlg_set_main.h"
#include "ui/settings/pan_set_bind_mobile.h"

void CDlgMain::ShowSettings()
{
    // Through a guarded pointer: a late result after this window went reaches nothing.
    SetAccountLineRefresher([main = QPointer<CDlgMain>(this)] {
        if (main != nullptr && main->m_pPanMain)
            main->m_pPanMain->ShowAccountInfo();
    });
    OpenPopup<CDlgSetMain>(m_pDlgSetMain, [this](CDlgSetMain &settings) {
        BasicPageLinks basic;
        basic.setTopmost = [this](bool topmost) { SetTopmost(topmost); };
        settings.m_panBasic.SetLinks(std::move(basic));
    });
}
