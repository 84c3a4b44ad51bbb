// The promotions tab: the web host's promotions page ("yhhd.htm", with the account data when logged in)
// over the whole pane, loaded once when the pane is made. Key presses in the page are dropped.
#pragma once

#include "ui/skin/zdialog.h"
#include "ui/skin/zweb.h"

class CPanAdvert : public ZPane
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdWeb = 10000,
    };

    explicit CPanAdvert(QWidget *parent);
    bool OnInitDialog() override;

    ZWeb m_web;
};
