// Stand-ins for the windows that other parts of the client provide (message box, number choice, call
// pane, main window), until they are merged in. Removed then: the panes call the real windows.
#pragma once

#include <QString>

#include "data/local_store.h"

class QWidget;

int ShowMsgBox(int type, const QString &text);
// CDlgSelect run modally: 100 mobile, 101 fixed number, anything else nothing.
int RunNumberChoice(QWidget *parent, const ContactRecord &contact);
// CPanCall::DialContact and CPanCall::DialHistory through g_pPanCall.
void DialContactThroughCallPane(const ContactRecord &contact, const char *kind);
void DialHistoryThroughCallPane(const HistoryRecord &record);
// CDlgMain::ShowDownload through g_pDlgMain.
void ShowDownloadThroughMainWindow();
