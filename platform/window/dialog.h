// Dialogs: windows with a modal loop of their own or a modeless life, OK/Cancel on Enter/Esc, the close
// request as WM_CLOSE and real mouse presses as WM_LBUTTONDOWN with the mouse-key flags.
#pragma once

#include <QWidget>

#include "platform/window/window.h"

class QEventLoop;

class Dialog : public QWidget, public Window
{
    Q_OBJECT

  public:
    explicit Dialog(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~Dialog() override;

    // Modeless: gives the window a handle, runs OnInitDialog and shows it. A destroyed dialog may be
    // created again (it gets a new handle).
    bool Create(QWidget *parent = nullptr);
    // Modal: handle, OnInitDialog, show, then a loop of its own that only EndDialog leaves (hiding the
    // window, or a quit of the application, does not). The window is destroyed before it returns.
    INT_PTR DoModal();
    // Ends the modal loop with this result; a modeless dialog is only hidden.
    void EndDialog(int result);
    bool IsModalRunning() const { return m_modal; }

    // Runs once the window has its handle, before OnInitDialog (the window's creation: frames size
    // themselves here).
    virtual void OnCreate() {}
    virtual bool OnInitDialog() { return true; }
    // Enter and Esc reach the nearest dialog around the focus: these two. The defaults end the dialog.
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // WM_CLOSE (the window manager's close, or a message) runs OnCancel.
    void OnClose() override { OnCancel(); }

  protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

  private:
    QEventLoop *m_loop = nullptr;
    bool m_modal = false;
    bool m_ended = false;
    int m_result = IDCANCEL;
};

// Control ids of child controls (the click convention reports them).
void SetDlgCtrlID(QWidget *control, UINT id);
UINT GetDlgCtrlID(const QWidget *control);
// The control with this id among the descendants of `parent`; null when there is none.
QWidget *GetDlgItem(const QWidget *parent, UINT id);
// The click convention: posts WM_LBUTTONDOWN with the control's id (lParam 0) to the nearest window that
// holds the control. False when there is none.
bool PostClickToParent(QWidget *control);
