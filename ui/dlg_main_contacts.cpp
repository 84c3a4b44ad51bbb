// The main window's openers of the contact dialogs.
#include <cstring>

#include "ui/dlg_contactor.h"
#include "ui/dlg_download.h"
#include "ui/dlg_main.h"

void CDlgMain::ShowDownload()
{
    OpenPopup<CDlgDownload>(m_pDlgDownload, [this](CDlgDownload &download) {
        DownloadLinks links;
        links.contactsChanged = [this] { RefreshContacts(); };
        download.SetLinks(std::move(links));
    });
}

void CDlgMain::AddContact()
{
    ContactRecord empty;
    std::memset(&empty, 0, sizeof empty);
    CDlgContactor dlg(this, CDlgContactor::kModeAdd, empty);
    dlg.SetLinks({[this] { RefreshContacts(); }});
    dlg.DoModal(); // the dialog saves and has the contacts pane rebuilt through its link
}
