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
    explicit CPanSetBindEmail(QWidget *parent = nullptr);

    bool OnInitDialog() override;
    void OnShown() override { View(); }
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    void OnRequestDone(const std::string &name, int result) override;
    void View();

    ZLabel m_lblNotes;   // 1059
    ZLabel m_lblAddress; // 1078 "我的邮箱地址:"
    ZEdit m_edtAddress;  // 1021
    ZButton m_btnBind;   // 1079 "立即绑定"
};
