// The mobile binding page ("手机绑定"): the bound number, and binding a new one with an SMS code
// ("SendBindMobile", then "BindMobile").
#pragma once

#include <functional>

#include "ui/settings/pan_set_page.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zedit.h"
#include "ui/skin/zlabel.h"

class CPanSetBindMobile : public CPanSetPage
{
    Q_OBJECT

  public:
    explicit CPanSetBindMobile(QWidget *parent = nullptr);

    bool OnInitDialog() override;
    void OnShown() override { View(); }
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    void OnRequestDone(const std::string &name, int result) override;
    void View();

    ZLabel m_lblNotes;   // 1059
    ZLabel m_lblCurrent; // 1079 "当前手机号:"
    ZLabel m_lblNumber;  // 1077 "输入手机号:"
    ZLabel m_lblCode;    // 1078 "输入验证码:"
    ZEdit m_edtCurrent;  // 1021, disabled
    ZEdit m_edtNumber;   // 1018
    ZEdit m_edtCode;     // 1019
    ZButton m_btnSend;   // 1017 "获取验证码"
    ZButton m_btnBind;   // 1020 "立即绑定"
};

// Tells the main pane that the account line changed (a new bound number): CPanMain::ShowAccountInfo,
// unless a test replaced it.
void RefreshAccountLine();
void SetAccountLineRefresher(std::function<void()> refresher);
