/*
 * Shows the bound e-mail address, or a small form that asks for a binding mail when the session
 * holds none. The button checks the typed address, leaves it in g_session.bindEmail and starts
 * SendBindEmail, and OnRequestDone gets the result. The widgets hold Qt text and the session GBK,
 * so text is converted on each crossing.
 */
#include "ui/settings/pan_set_bind_email.h"

#include "data/session_info.h"
#include "data/shared_routines.h"

CPanSetBindEmail::CPanSetBindEmail(QWidget *parent) : CPanSetPage(parent)
{
    EnableRequest();
}

bool CPanSetBindEmail::OnInitDialog()
{
    CPanSetPage::OnInitDialog();
    MakeLabel(m_lblNotes, kIdNotes, QString(), DluRect(7, 7, 221, 37), true);
    MakeLabel(m_lblAddress, kIdAddressLabel, QString::fromUtf8("我的邮箱地址:"), DluRect(7, 48, 52, 8));
    m_edtAddress.Create(DluRect(61, 45, 87, 14), this, kIdAddress);
    m_btnBind.Create(QString::fromUtf8("立即绑定"), DluRect(150, 44, 50, 14), this, kIdBind);
    m_btnBind.SetImage(159);
    View();
    return true;
}

void CPanSetBindEmail::View()
{
    std::string email;
    {
        // Copied under the lock, so that the widgets are updated after it is released.
        auto lk = g_session.Lock();
        email = g_session.email;
    }
    const QString notes =
        QString::fromUtf8("\n  *绑定邮箱后, 您可以免费通过邮箱找回密码\n  *绑定邮箱可获取更多话费奖励");
    const bool bound = !email.empty();
    m_lblNotes.SetWindowText((bound ? QString::fromUtf8("您已绑定到邮箱\"%1\"").arg(FromGbk(email))
                                    : QString::fromUtf8("邮箱绑定(您尚未绑定邮箱)")) +
                             notes);
    m_lblAddress.setVisible(!bound);
    m_edtAddress.setVisible(!bound);
    m_btnBind.setVisible(!bound);
}

void CPanSetBindEmail::OnLButtonDown(UINT nFlags, QPoint point)
{
    // nFlags is compared with control ids here; any id but the button's goes to the base page.
    if (nFlags != kIdBind) {
        CPanSetPage::OnLButtonDown(nFlags, point);
        return;
    }
    std::string address = ToGbk(m_edtAddress.text());
    bool isEmail = std::string_view(GetAccountType(address)) == "email";
    {
        auto lk = g_session.Lock();
        // StartRequest passes just a name, so the address must be stored first. A rejected one
        // empties the field and leaves no earlier address behind.
        g_session.bindEmail = isEmail ? address : std::string();
    }
    if (isEmail)
        StartRequest(RequestName::SendBindEmail);
    else
        Message(QString::fromUtf8("请先输入正确的邮箱地址!"));
}

void CPanSetBindEmail::OnRequestDone(RequestName name, int result)
{
    (void)name;
    if (result == 0) {
        View();
        Message(QString::fromUtf8("已向您的邮箱发送了绑定邮件\n请注意查收"));
        return;
    }
    {
        auto lk = g_session.Lock();
        g_session.bindEmail.clear();
    }
    Message(FromGbk(GetResultText(result)));
}
