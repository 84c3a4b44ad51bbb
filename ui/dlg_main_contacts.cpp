// The main window's openers of the contact dialogs (placeholders until those dialogs exist).
#include "ui/dlg_main.h"

void CDlgMain::ShowDownload() {}

void CDlgMain::AddContact() {}
