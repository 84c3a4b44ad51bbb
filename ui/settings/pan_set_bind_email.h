// The e-mail binding page (no navigation item): the bound address, or sending the binding e-mail
// ("SendBindEmail").
#pragma once

#include "ui/settings/pan_set_page.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zedit.h"
#include "ui/skin/zlabel.h"

class CPanSetBindEmail : public CPanSetPage
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdAddress = 1021,
        kIdNotes = 1059,
        kIdAddressLabel = 1078,
        kIdBind = 1079,
    };

    explicit CPanSetBindEmail(QWidget *parent = nullptr);

    bool OnInitDialog() override;
    void OnShown() override { View(); }
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    void OnRequestDone(RequestName name, int result) override;
    void View();

    ZLabel m_lblNotes;
    ZLabel m_lblAddress; // "我的邮箱地址:"
    ZEdit m_edtAddress;
    ZButton m_btnBind; // "立即绑定"
};
