/*
 * Turns window messages and visibility changes into the virtual calls that the settings pages
 * override. A page that talks to the service calls EnableRequest() once, then StartRequest(), and
 * gets the outcome in OnRequestDone() by way of OnMessage().
 */
#include "ui/settings/pan_set_page.h"

#include "service/notify_sink.h"
#include "ui/dlg_msg_box.h"
#include "ui/skin/zlabel.h"
#include "ui/ui_messages.h"
#include "ui/window_sink.h"

void CPanSetPage::Message(const QString &text)
{
    ShowMsgBox(MB_OK, text);
}

CPanSetPage::CPanSetPage(QWidget *parent) : ZPane(parent) {}

void CPanSetPage::setVisible(bool visible)
{
    // Read before the base call changes it. isHidden() is the widget's own state, so hiding or
    // showing a parent does not count.
    const bool wasHidden = isHidden();
    ZPane::setVisible(visible);
    if (visible && wasHidden)
        OnShown();
}

LRESULT CPanSetPage::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data)
{
    if (msg == WM_SETTINGS_APPLY) {
        OnApply();
        return 0;
    }
    if (msg == WM_REQUEST_DONE && m_request) {
        const Notice *notice = NoticeOf(data);
        // A result without a notice, or from a run that is no longer current, is swallowed here
        // and not passed to ZPane.
        if (notice == nullptr || !m_request->IsCurrent(notice->run))
            return 0;
        OnRequestDone(notice->name, static_cast<int>(notice->lParam));
        return 0;
    }
    return ZPane::OnMessage(msg, wParam, lParam, data);
}

void CPanSetPage::MakeLabel(ZLabel &label, UINT id, const QString &text, const QRect &rect, bool multiLine)
{
    label.Create(text, rect, this, id);
    label.SetFont(
        400, 16, QString::fromUtf8("宋体"),
        multiLine ? static_cast<int>(DT_LEFT | DT_TOP) : static_cast<int>(DT_VCENTER | DT_SINGLELINE), 12);
    label.m_crDisabled = RGB(0, 0, 0);
    label.setEnabled(false);
}

void CPanSetPage::EnableRequest()
{
    m_request = std::make_unique<CServiceRequest>();
}

void CPanSetPage::StartRequest(RequestName name)
{
    // m_request is used unchecked: EnableRequest() must have run before.
    m_request->Start(GetSafeHwnd(), name);
}
