// The unbind test page (no navigation item): what the session knows of the account, and unbinding the
// login account from its uid ("Unbind").
#pragma once

#include "ui/settings/pan_set_page.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zlabel.h"

class CPanSetUnbind : public CPanSetPage
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdText = 1059,
        kIdUnbind = 1082,
    };

    explicit CPanSetUnbind(QWidget *parent = nullptr);

    bool OnInitDialog() override;
    void OnShown() override { View(); }
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    void OnRequestDone(RequestName name, int result) override;
    void View();

    ZButton m_btnUnbind; // "解除绑定"
    ZLabel m_lblText;

  protected:
    void paintEvent(QPaintEvent *e) override;
};
