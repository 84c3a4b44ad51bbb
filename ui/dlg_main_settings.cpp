// The main window's opener of the settings dialog: one instance, centred over the main window. A number
// bound on the settings' mobile page refreshes the main pane's account line.
#include "ui/dlg_main.h"
#include "ui/settings/dlg_set_main.h"
#include "ui/settings/pan_set_bind_mobile.h"

void CDlgMain::ShowSettings()
{
    // Through g_pDlgMain, not this: a late result after this window went reaches nothing.
    SetAccountLineRefresher([] {
        if (g_pDlgMain != nullptr)
            g_pDlgMain->PaneShowAccountInfo();
    });
    OpenPopup<CDlgSetMain>(m_pDlgSetMain);
}
