// The number display page ("去电显示"): shows whether called parties see the bound number, and switches
// it on or off ("ShowNumber").
#pragma once

#include "ui/settings/pan_set_page.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zlabel.h"

class CPanSetShowNumber : public CPanSetPage
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdNotes = 10000,
        kIdSwitch = 10001,
    };

    explicit CPanSetShowNumber(QWidget *parent = nullptr);

    bool OnInitDialog() override;
    void OnShown() override { View(); }
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    void OnRequestDone(RequestName name, int result) override;
    void View();

    ZLabel m_lblNotes;
    ZButton m_btnSwitch; // "开启显号" / "关闭显号"
};
