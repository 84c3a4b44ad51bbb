// The main window's opener of the settings dialog (a placeholder until that dialog exists).
#include "ui/dlg_main.h"

void CDlgMain::ShowSettings() {}
