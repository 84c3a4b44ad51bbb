/*
 * Shows the login name and changes the password. The typed passwords are checked locally first,
 * and the new one goes into g_session.newPassword before ChangePassword is started. OnRequestDone
 * just reports the outcome, while ClearPasswords is a separate call for the owner of the page.
 */
#include "ui/settings/pan_set_safe.h"

#include "data/session_info.h"

CPanSetSafe::CPanSetSafe(QWidget *parent) : CPanSetPage(parent)
{
    EnableRequest();
}

bool CPanSetSafe::OnInitDialog()
{
    CPanSetPage::OnInitDialog();
    MakeLabel(m_lblAccount, kIdAccountLabel, QString::fromUtf8("我的账号:"), DluRect(7, 17, 36, 8));
    m_edtAccount.Create(DluRect(57, 14, 92, 14), this, kIdAccount);
    m_edtAccount.setReadOnly(true);
    m_edtAccount.setText(FromGbk(g_session.GetLoginName()));
    const char *captions[] = {"输入旧密码:", "输入新密码:", "确认新密码:"};
    ZLabel *labels[] = {&m_lblOld, &m_lblNew, &m_lblConfirm};
    const UINT labelIds[] = {kIdOldLabel, kIdNewLabel, kIdConfirmLabel};
    ZEdit *edits[] = {&m_edtOld, &m_edtNew, &m_edtConfirm};
    const UINT editIds[] = {kIdOld, kIdNew, kIdConfirm};
    // The arrays run in parallel, so their order must match. Rows are 16 units apart: the edits
    // start at 31, 47 and 63, the labels three units lower at 34, 50 and 66.
    for (int i = 0; i < 3; ++i) {
        MakeLabel(*labels[i], labelIds[i], QString::fromUtf8(captions[i]), DluRect(7, 34 + 16 * i, 44, 8));
        edits[i]->Create(DluRect(57, 31 + 16 * i, 92, 14), this, editIds[i]);
        edits[i]->setEchoMode(QLineEdit::Password);
    }
    m_btnChange.Create(QString::fromUtf8("修改"), DluRect(57, 82, 50, 14), this, kIdChange);
    m_btnChange.SetImage(159);
    return true;
}

void CPanSetSafe::OnLButtonDown(UINT nFlags, QPoint point)
{
    if (nFlags != kIdChange) {
        CPanSetPage::OnLButtonDown(nFlags, point);
        return;
    }
    const std::string oldText = ToGbk(m_edtOld.text());
    const std::string newText = ToGbk(m_edtNew.text());
    const std::string confirm = ToGbk(m_edtConfirm.text());
    // A click with all three edits empty is ignored without a message.
    if (oldText.empty() && newText.empty() && confirm.empty())
        return;
    bool oldMatches = false;
    {
        auto lk = g_session.Lock();
        oldMatches = oldText == g_session.password;
    }
    // The first failed check decides the message, so a wrong old password hides any fault in the
    // new one.
    if (!oldMatches) {
        // The limits on the new password count GBK bytes, not characters: eight two-byte
        // characters make 16 and pass, nine make 18 and are refused.
        Message(QString::fromUtf8("旧密码错误!"));
    } else if (newText.size() < 6 || newText.size() > 16) {
        Message(QString::fromUtf8("新密码长度需要6~16位!"));
    } else if (confirm != newText) {
        Message(QString::fromUtf8("两次输入的密码不一致!"));
    } else {
        {
            auto lk = g_session.Lock();
            // Stored only after all checks have passed, and before the start, since the request
            // gets no password as an argument.
            g_session.newPassword = newText;
        }
        StartRequest(RequestName::ChangePassword);
    }
}

void CPanSetSafe::OnRequestDone(RequestName name, int result)
{
    (void)name;
    Message(result == 0 ? QString::fromUtf8("修改密码成功!") : FromGbk(GetResultText(result)));
}

void CPanSetSafe::ClearPasswords()
{
    m_edtOld.clear();
    m_edtNew.clear();
    m_edtConfirm.clear();
}
