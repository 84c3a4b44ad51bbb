// The general options page ("常用设置"): main window on top, the close question, the update notice and
// the start with the desktop session. Saved on WM_SETTINGS_APPLY.
#pragma once

#include <functional>

#include "ui/settings/pan_set_page.h"
#include "ui/skin/zbutton.h"

// What the page asks of other windows, filled by the window that opens the settings; may be empty.
struct BasicPageLinks
{
    std::function<void(bool topmost)> setTopmost; // CDlgMain::SetTopmost
};

class CPanSetBasic : public CPanSetPage
{
    Q_OBJECT

  public:
    explicit CPanSetBasic(QWidget *parent = nullptr);
    void SetLinks(BasicPageLinks links) { m_links = std::move(links); }

    bool OnInitDialog() override;
    void OnApply() override;
    // Every click drags the dialog, the check boxes' own included (they have toggled already).

    ZCheck m_chkTopmost;   // 1008 "forground"
    ZCheck m_chkMsgQuit;   // 1009 "msgQuit"
    ZCheck m_chkMsgUpdate; // 1010 "msgUpdate"
    ZCheck m_chkAutoStart; // 1007 "autoStart"

  private:
    BasicPageLinks m_links;
};

// The autostart entry of the program: the startup folder + the product name + ".desktop" (GBK); empty
// when there is no startup folder.
std::string AutoStartEntryPath();
