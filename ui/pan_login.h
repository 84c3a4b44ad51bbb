// The login pane of the main window, shown while nobody is logged in: saved accounts in a drop-down,
// account and password, "记住密码" and "自动登录", three links, and the busy view with an animated
// picture while a log-in runs. What it asks of the main window goes through LoginPaneLinks, which the
// main window fills.
#pragma once

#include <functional>
#include <string>

#include <QString>

#include "ui/skin/zbutton.h"
#include "ui/skin/zcombo.h"
#include "ui/skin/zdialog.h"
#include "ui/skin/zedit.h"
#include "ui/skin/zlabel.h"
#include "ui/skin/zpicture.h"

enum : int
{
    LOGIN_VIEW_INPUT = 1,
    LOGIN_VIEW_BUSY = 2,
};

// What the pane asks of the main window; a member may be empty.
struct LoginPaneLinks
{
    std::function<void()> startLogin;   // CDlgMain::StartLogin
    std::function<void()> cancelLogin;  // CDlgMain::CancelLogin
    std::function<void()> showRegister; // CDlgMain::ShowRegister
};

class CPanLogin : public ZPane
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdPassword = 1001,
        kIdAccountLabel = 1002,
        kIdPasswordLabel = 1003,
        kIdAccount = 1004,
        kIdRemember = 1005,
        kIdAuto = 1006,
        kIdFindPassword = 1007,
        kIdLogin = 1008,
        kIdCancel = 1010,
        kIdRegister = 1055,
        kIdForget = 1084,
        kIdBusy = 1100,
    };

    explicit CPanLogin(QWidget *parent = nullptr);
    ~CPanLogin() override;

    bool OnInitDialog() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data) override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;
    // Enter starts a log-in while logged out; Esc cancels a running one.
    void OnOK() override;
    void OnCancel() override;

    void SetLinks(LoginPaneLinks links) { m_links = std::move(links); }
    void SetView(int view);
    int View() const { return m_nView; }
    void FillAccountList(int index);
    void StartLogin();
    void SaveAccount();
    void FillLoginFields(const QString &account, const QString &password, bool remember, bool autoLogin,
                         bool startNow);

    // Shown again after being hidden (a log-out): the list is refilled with the most recent entry.
    void setVisible(bool visible) override;

    ZButton m_btnLogin;
    ZButton m_btnCancel;
    ZLabel m_lblAccount;
    ZLabel m_lblPassword;
    ZLabel m_lblFindPassword;
    ZLabel m_lblForget;
    ZLabel m_lblRegister;
    ZCheck m_chkRemember;
    ZCheck m_chkAuto;
    ZEdit m_editPassword;
    ZCombo m_cmbAccount;
    ZPicture m_picBusy;

  protected:
    void paintEvent(QPaintEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void SetCheck(ZCheck &check, bool checked);
    LoginPaneLinks m_links;
    int m_nView = 0;
};
