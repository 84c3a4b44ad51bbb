/*
 * Opens the account page in the shared web dialog and asks for no navigation message.
 */
#include "ui/dlg_recharge.h"

#include "service/web_url.h"

CDlgRecharge::CDlgRecharge(QWidget *parent) : CDlgWebPage(parent, 500, 320, kIdClose, kIdWeb) {}

bool CDlgRecharge::OnInitDialog()
{
    SetUpFrame(QString::fromUtf8("个人中心"));
    OpenPage(QString::fromStdString(RechargePageUrl()), 0);
    return true;
}
