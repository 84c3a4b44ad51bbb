/*
 * Binds a mobile number in two requests that share the session. The send button stores the checked
 * number in g_session.bindMobile and starts SendBindMobile; the bind button adds the typed code as
 * g_session.verifyCode and starts BindMobile. OnRequestDone tells the two apart by name, and a
 * successful bind redraws the page and calls the account line hook kept at the top.
 */
#include "ui/settings/pan_set_bind_mobile.h"

#include "data/session_info.h"
#include "data/shared_routines.h"

namespace {
std::function<void()> &Refresher()
{
    // A function-local static is built on first use, so the hook can be set whatever the order in
    // which other globals are initialised.
    static std::function<void()> refresher;
    return refresher;
}

const char *const kNotes = "  *绑定手机号后, 您可以免费开通来显\n  *可以通过手机号轻松找回密码\n"
                           "  *绑定服务不会收取您任何费用, 也不会泄露您的联系方式";
} // namespace

void SetAccountLineRefresher(std::function<void()> refresher)
{
    Refresher() = std::move(refresher);
}

void RefreshAccountLine()
{
    // Calling an empty std::function throws, so without a hook this does nothing.
    if (Refresher())
        Refresher()();
}

CPanSetBindMobile::CPanSetBindMobile(QWidget *parent) : CPanSetPage(parent)
{
    EnableRequest();
}

bool CPanSetBindMobile::OnInitDialog()
{
    CPanSetPage::OnInitDialog();
    MakeLabel(m_lblNotes, kIdNotes, QString(), DluRect(7, 7, 244, 37), true);
    m_lblNotes.m_crBack = RGB(240, 243, 243);
    MakeLabel(m_lblCurrent, kIdCurrentLabel, QString::fromUtf8("当前手机号:"), DluRect(8, 55, 44, 8));
    m_edtCurrent.Create(DluRect(54, 52, 87, 14), this, kIdCurrent);
    m_edtCurrent.setEnabled(false);
    MakeLabel(m_lblNumber, kIdNumberLabel, QString::fromUtf8("输入手机号:"), DluRect(7, 71, 44, 8));
    m_edtNumber.Create(DluRect(54, 68, 87, 14), this, kIdNumber);
    m_btnSend.Create(QString::fromUtf8("获取验证码"), DluRect(143, 68, 50, 14), this, kIdSend);
    m_btnSend.SetImage(158);
    MakeLabel(m_lblCode, kIdCodeLabel, QString::fromUtf8("输入验证码:"), DluRect(7, 86, 44, 8));
    m_edtCode.Create(DluRect(54, 84, 87, 14), this, kIdCode);
    m_btnBind.Create(QString::fromUtf8("立即绑定"), DluRect(143, 84, 50, 14), this, kIdBind);
    m_btnBind.SetImage(158);
    View();
    return true;
}

void CPanSetBindMobile::View()
{
    std::string mobile;
    {
        auto lk = g_session.Lock();
        mobile = g_session.mobile;
    }
    const QString notes = QString::fromUtf8(kNotes);
    if (!mobile.empty()) {
        m_edtCurrent.setText(FromGbk(mobile));
        // The two-argument arg() fills %1 and %2 in one pass, so a percent sign in the number is
        // not taken for a placeholder.
        m_lblNotes.SetWindowText(QString::fromUtf8("您当前绑定的手机号是%1, 改绑请输入新的手机号:\n%2")
                                     .arg(FromGbk(mobile), notes));
    } else {
        m_edtCurrent.setText(QString::fromUtf8("无"));
        m_lblNotes.SetWindowText(QString::fromUtf8("手机绑定(您尚未绑定手机)\n%1").arg(notes));
    }
}

void CPanSetBindMobile::OnLButtonDown(UINT nFlags, QPoint point)
{
    if (nFlags == kIdSend) {
        std::string number = ToGbk(m_edtNumber.text());
        bool isMobile = std::string_view(GetNumberType(number)) == "mobile";
        {
            auto lk = g_session.Lock();
            // A number that fails the check empties the field, which makes the bind button refuse
            // until a valid one has been sent.
            g_session.bindMobile = isMobile ? number : std::string();
        }
        if (isMobile)
            StartRequest(RequestName::SendBindMobile);
        else
            Message(QString::fromUtf8("请填写正确的手机号!"));
        return;
    }
    if (nFlags == kIdBind) {
        bool haveNumber = false;
        std::string code = ToGbk(m_edtCode.text());
        {
            auto lk = g_session.Lock();
            // The number bound is the one stored by the send button, not what the edit shows now:
            // changing the edit after asking for a code has no effect on it. An empty code is
            // stored too, but the check below then starts no request.
            haveNumber = !g_session.bindMobile.empty();
            if (haveNumber)
                g_session.verifyCode = code;
        }
        if (!haveNumber)
            Message(QString::fromUtf8("请先填写手机号, 获取验证码!"));
        else if (code.empty())
            Message(QString::fromUtf8("请填入验证码!"));
        else
            StartRequest(RequestName::BindMobile);
        return;
    }
    CPanSetPage::OnLButtonDown(nFlags, point);
}

void CPanSetBindMobile::OnRequestDone(RequestName name, int result)
{
    if (name == RequestName::SendBindMobile) {
        if (result == 0) {
            Message(QString::fromUtf8("短信已发送, 请耐心等待..."));
        } else {
            {
                auto lk = g_session.Lock();
                // Without a pending number the user has to ask for a code again before binding.
                g_session.bindMobile.clear();
            }
            Message(FromGbk(GetResultText(result)));
        }
    } else if (name == RequestName::BindMobile) {
        if (result == 0) {
            // View() reads g_session.mobile, so the new number must be in the session before this
            // call. Page and account line are refreshed before the message is shown.
            View();
            RefreshAccountLine();
            Message(QString::fromUtf8("绑定手机成功!"));
        } else {
            {
                auto lk = g_session.Lock();
                // Just the code is dropped. The pending number stays, so another code can be tried
                // without a new send.
                g_session.verifyCode.clear();
            }
            Message(FromGbk(GetResultText(result)));
        }
    }
}
