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
    // Control ids.
    enum : UINT
    {
        kIdAutoStart = 1007,
        kIdTopmost = 1008,
        kIdMsgQuit = 1009,
        kIdMsgUpdate = 1010,
    };

    explicit CPanSetBasic(QWidget *parent = nullptr);
    void SetLinks(BasicPageLinks links) { m_links = std::move(links); }

    bool OnInitDialog() override;
    void OnApply() override;
    // Every click drags the dialog, the check boxes' own included (they have toggled already).

    ZCheck m_chkTopmost;   // kFlagForground
    ZCheck m_chkMsgQuit;   // kFlagMsgQuit
    ZCheck m_chkMsgUpdate; // kFlagMsgUpdate
    ZCheck m_chkAutoStart; // kFlagAutoStart

  private:
    BasicPageLinks m_links;
};

// The autostart entry of the program: the startup folder + the product name + ".desktop" (GBK); empty
// when there is no startup folder.
std::string AutoStartEntryPath();
