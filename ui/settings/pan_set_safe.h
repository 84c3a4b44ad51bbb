// The password page ("修改密码"): the login name and the change of the password ("ChangePassword").
// No password is ever logged or shown: the edits hide what is typed and are emptied when the settings
// dialog closes.
#pragma once

#include "ui/settings/pan_set_page.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zedit.h"
#include "ui/skin/zlabel.h"

class CPanSetSafe : public CPanSetPage
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdAccountLabel = 1002,
        kIdOld = 1016,
        kIdNew = 1017,
        kIdConfirm = 1018,
        kIdAccount = 1019,
        kIdOldLabel = 1074,
        kIdNewLabel = 1075,
        kIdConfirmLabel = 1076,
        kIdChange = 1081,
    };

    explicit CPanSetSafe(QWidget *parent = nullptr);

    bool OnInitDialog() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    void OnRequestDone(RequestName name, int result) override;
    // The settings dialog closes: the password edits are emptied.
    void ClearPasswords();

    ZEdit m_edtAccount; // read-only
    ZEdit m_edtOld;
    ZEdit m_edtNew;
    ZEdit m_edtConfirm;
    ZLabel m_lblAccount; // "我的账号:"
    ZLabel m_lblOld;     // "输入旧密码:"
    ZLabel m_lblNew;     // "输入新密码:"
    ZLabel m_lblConfirm; // "确认新密码:"
    ZButton m_btnChange; // "修改"
};
