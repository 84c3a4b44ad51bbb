/*
 * Builds the pane's web view, starts its page loading, then adds the pane's handle to the view's
 * notify list.
 */
#include "ui/pan_advert.h"

#include "service/web_url.h"

CPanAdvert::CPanAdvert(QWidget *parent) : ZPane(parent) {}

bool CPanAdvert::OnInitDialog()
{
    ZPane::OnInitDialog();
    m_web.Create(rect(), this, kIdWeb);
    m_web.Navigate2(QString::fromStdString(MakeWebUrl("yhhd.htm")));
    m_web.m_hwndNotify.push_back(GetSafeHwnd());
    m_web.m_bBlockKeys = true;
    return true;
}
