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
    // Control ids.
    enum : UINT
    {
        kIdSend = 1017,
        kIdNumber = 1018,
        kIdCode = 1019,
        kIdBind = 1020,
        kIdCurrent = 1021,
        kIdNotes = 1059,
        kIdNumberLabel = 1077,
        kIdCodeLabel = 1078,
        kIdCurrentLabel = 1079,
    };

    explicit CPanSetBindMobile(QWidget *parent = nullptr);

    bool OnInitDialog() override;
    void OnShown() override { View(); }
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    void OnRequestDone(RequestName name, int result) override;
    void View();

    ZLabel m_lblNotes;
    ZLabel m_lblCurrent; // "当前手机号:"
    ZLabel m_lblNumber;  // "输入手机号:"
    ZLabel m_lblCode;    // "输入验证码:"
    ZEdit m_edtCurrent;  // disabled
    ZEdit m_edtNumber;
    ZEdit m_edtCode;
    ZButton m_btnSend; // "获取验证码"
    ZButton m_btnBind; // "立即绑定"
};

// Tells the main pane that the account line changed (a new bound number): CPanMain::ShowAccountInfo,
// unless a test replaced it.
void RefreshAccountLine();
void SetAccountLineRefresher(std::function<void()> refresher);
