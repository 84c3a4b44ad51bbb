// What the three web dialogs (personal centre, registration, server-message bubble) share: a modeless
// popup of the main window with the standard close button and one web view over its content area.
// Enter does nothing; Esc, WM_CLOSE and the close button destroy the window (the main window deletes the
// object the next time it needs one); the page goes with the window, so its memory comes back at once.
#pragma once

#include "ui/skin/zbutton.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zweb.h"

class CDlgWebPage : public ZDialog
{
    Q_OBJECT

  public:
    // closeId and webId: the control ids of the close button and the web view.
    CDlgWebPage(QWidget *parent, int clientWidth, int clientHeight, UINT closeId, UINT webId);

    void OnOK() override {}
    void OnCancel() override { DestroyCancel(); }
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    // The address the view was sent to.
    QString Address() const { return m_strAddress; }

    ZButton m_btnClose;
    ZWeb m_web;

  protected:
    // Title font, title and close button (set-up steps 1 and 2).
    void SetUpFrame(const QString &title);
    // The web view over the content rectangle, this window on its notice list, the notice message
    // (0: none), then the navigation (set-up step 5).
    void OpenPage(const QString &address, UINT notifyMsg);
    // Whether a press on a free point drags the window (the bubble stays where it placed itself).
    bool m_bDrags = true;

    void hideEvent(QHideEvent *e) override;

  private:
    UINT m_nCloseId;
    UINT m_nWebId;
    QString m_strAddress;
};
