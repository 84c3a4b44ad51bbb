// The registration page ("用户注册", content 600 × 400). When the page ends on the hand-back address
// ("?param1=<account>&param2=<uid>&param3=..."), the new account goes into the login pane through
// RegisterLinks, which the main window fills, and the dialog closes.
#pragma once

#include <functional>
#include <string>

#include <QString>

#include "ui/dlg_web_page.h"

// The account and the second value of a hand-back address ("%40" already read as "@"); found is false
// when one of the three markers is missing.
struct RegisterHandBack
{
    bool found = false;
    std::string param1;
    std::string param2;
};
RegisterHandBack ParseRegisterHandBack(const std::string &address);

// What the dialog asks of other windows; a member may be empty.
struct RegisterLinks
{
    // The new account into the login pane (CPanLogin::FillLoginFields, remembered, automatic, not started).
    std::function<void(const QString &account)> handBack;
};

class CDlgRegister : public CDlgWebPage
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdClose = 100000,
        kIdWeb = 100001,
    };

    explicit CDlgRegister(QWidget *parent);
    // Before Create.
    void SetLinks(RegisterLinks links) { m_links = std::move(links); }
    bool OnInitDialog() override;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, const MessageData &data) override;

    // The navigation notice: fills the login pane and closes on a hand-back address.
    void OnWebNavigate(const std::string &address);

  private:
    RegisterLinks m_links;
};
