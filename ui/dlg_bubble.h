// The server-message bubble: the category "1" message's page in the bottom-right corner of the desktop
// work area, sized to the message (content width × height). It does not drag.
#pragma once

#include <QRect>

#include "ui/dlg_web_page.h"

class CDlgBubble : public CDlgWebPage
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdClose = 10000,
        kIdWeb = 10001,
    };

    explicit CDlgBubble(QWidget *parent);
    bool OnInitDialog() override;

    // The window's rectangle for a message of width w and height h in this work area: its bottom-right
    // corner is the work area's (the frame's minimum width of 202 may reach past the right edge).
    static QRect Placement(const QRect &workArea, int w, int h);
};
