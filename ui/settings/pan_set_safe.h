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
    explicit CPanSetSafe(QWidget *parent = nullptr);

    bool OnInitDialog() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    void OnRequestDone(const std::string &name, int result) override;
    // The settings dialog closes: the password edits are emptied.
    void ClearPasswords();

    ZEdit m_edtAccount;  // 1019, read-only
    ZEdit m_edtOld;      // 1016
    ZEdit m_edtNew;      // 1017
    ZEdit m_edtConfirm;  // 1018
    ZLabel m_lblAccount; // 1002 "我的账号:"
    ZLabel m_lblOld;     // 1074 "输入旧密码:"
    ZLabel m_lblNew;     // 1075 "输入新密码:"
    ZLabel m_lblConfirm; // 1076 "确认新密码:"
    ZButton m_btnChange; // 1081 "修改"
};
