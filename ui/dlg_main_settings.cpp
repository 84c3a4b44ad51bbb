// The main window's opener of the settings dialog: one instance, centred over the main window.
#include "ui/dlg_main.h"
#include "ui/dlg_set_main.h"

void CDlgMain::ShowSettings()
{
    OpenPopup<CDlgSetMain>(m_pDlgSetMain);
}
