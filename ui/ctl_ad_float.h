// The promotion strip over the top 20 pixels of the call pane: the category "0" message's text as a
// link label and a small close button on a light blue band. A click on the label opens the promotion
// in the browser and removes the strip; the close button removes it; other clicks do nothing.
#pragma once

#include "platform/window/dialog.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zlabel.h"

class CCtlAdFloat : public Dialog
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdStrip = 10000, // the strip's own id in the pane
        kIdLabel = 10000,
        kIdClose = 10001,
    };

    explicit CCtlAdFloat(QWidget *pane);

    // Creates the strip's window over `rect` of the pane (id kIdStrip), with its label and button.
    bool CreateStrip(const QRect &rect);
    bool OnInitDialog() override;
    void OnOK() override {}
    void OnCancel() override {}
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    ZLabel m_lblText;
    ZButton m_btnClose;

  protected:
    void paintEvent(QPaintEvent *e) override;
};
