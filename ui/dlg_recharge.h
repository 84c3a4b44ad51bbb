// The personal-centre page ("个人中心", content 500 × 320): the account's page of the web host, where
// the subscriber sees the balance and recharges.
#pragma once

#include "ui/dlg_web_page.h"

class CDlgRecharge : public CDlgWebPage
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdClose = 10000,
        kIdWeb = 10001,
    };

    explicit CDlgRecharge(QWidget *parent);
    bool OnInitDialog() override;
};
