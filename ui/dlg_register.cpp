/*
 * Shows the registration page and watches the addresses reported to it. OnMessage passes an
 * address to OnWebNavigate, which has ParseRegisterHandBack look for the three markers; a match
 * hands on the account and closes the dialog.
 */
#include "ui/dlg_register.h"

#include "service/web_url.h"
#include "ui/qt_text.h"

RegisterHandBack ParseRegisterHandBack(const std::string &address)
{
    std::string text;
    text.reserve(address.size());
    for (std::size_t i = 0; i < address.size(); ++i) {
        // compare stops at the end of the text, so a cut-off "%4" is copied as it is.
        if (address.compare(i, 3, "%40") == 0) {
            text += '@';
            i += 2;
        } else {
            text += address[i];
        }
    }
    RegisterHandBack r;
    const std::string m1 = "?param1=", m2 = "&param2=", m3 = "&param3=";
    const std::size_t p1 = text.find(m1);
    const std::size_t p2 = text.find(m2);
    const std::size_t p3 = text.find(m3);
    if (p1 == std::string::npos || p2 == std::string::npos || p3 == std::string::npos)
        return r;
    // "?param1=a%40b&param2=77&param3=" gives "a@b" and "77".
    r.found = true;
    const std::size_t v1 = p1 + m1.size();
    const std::size_t v2 = p2 + m2.size();
    // The markers are searched for separately and may stand out of order; the value then stays
    // empty although found is true.
    if (p2 >= v1)
        r.param1 = text.substr(v1, p2 - v1);
    if (p3 >= v2)
        r.param2 = text.substr(v2, p3 - v2);
    return r;
}

CDlgRegister::CDlgRegister(QWidget *parent) : CDlgWebPage(parent, 600, 400, kIdClose, kIdWeb) {}

bool CDlgRegister::OnInitDialog()
{
    SetUpFrame(QString::fromUtf8("用户注册"));
    OpenPage(QString::fromStdString(RegisterPageUrl()), WM_WEB_NAVIGATE);
    return true;
}

LRESULT CDlgRegister::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data)
{
    if (msg == WM_WEB_NAVIGATE) {
        if (const auto *address = std::any_cast<std::string>(&data))
            OnWebNavigate(*address);
        return 0;
    }
    return CDlgWebPage::OnMessage(msg, wParam, lParam, data);
}

void CDlgRegister::OnWebNavigate(const std::string &address)
{
    const RegisterHandBack hand = ParseRegisterHandBack(address);
    if (!hand.found)
        return;
    // Both values need at least six bytes; shorter ones are not handed on, but the dialog still
    // closes.
    if (hand.param1.size() > 5 && hand.param2.size() > 5 && m_links.handBack)
        m_links.handBack(QString::fromStdString(hand.param1));
    // Posted, not sent: the notice comes from inside the view's navigation, which must finish first.
    PostMessage(WM_CLOSE);
}
