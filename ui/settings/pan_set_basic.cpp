/*
 * Ties four check boxes to flags in g_settings: OnInitDialog fills the boxes from the flags and
 * OnApply writes them back. Two choices also act at once on apply: the topmost one goes through
 * m_links to the window behind it, and the autostart one creates or removes the entry that
 * AutoStartEntryPath names. Both configurations are saved last.
 */
#include "ui/settings/pan_set_basic.h"

#include <cstdio>
#include <string_view>

#include "data/folders.h"
#include "data/logger.h"
#include "data/session_info.h"
#include "data/settings.h"
#include "data/shared_routines.h"

std::string AutoStartEntryPath()
{
    std::string folder = GetStartupPath();
    if (folder.empty())
        return {};
    return folder + g_session.productName + ".desktop";
}

CPanSetBasic::CPanSetBasic(QWidget *parent) : CPanSetPage(parent) {}

bool CPanSetBasic::OnInitDialog()
{
    CPanSetPage::OnInitDialog();
    struct
    {
        ZCheck &box;
        UINT id;
        const char *text;
        std::string_view flag;
        QRect rect;
    } boxes[] = {
        {m_chkTopmost, kIdTopmost, "窗口总在最前面", kFlagForground, DluRect(7, 7, 72, 10)},
        {m_chkMsgQuit, kIdMsgQuit, "关闭窗口时, 弹出关闭信息提示框", kFlagMsgQuit, DluRect(7, 19, 133, 10)},
        {m_chkMsgUpdate, kIdMsgUpdate, "软件有更新时提示我", kFlagMsgUpdate, DluRect(7, 32, 88, 10)},
        {m_chkAutoStart, kIdAutoStart, "随系统自动启动", kFlagAutoStart, DluRect(7, 44, 72, 10)},
    };
    for (auto &b : boxes) {
        b.box.Create(QString::fromUtf8(b.text), b.rect, this, b.id);
        b.box.SetImage(194);
        // Any nonzero flag shows as checked, and OnApply stores it back as 1.
        b.box.m_bChecked = g_settings.GetFlag(b.flag) != 0;
    }
    return true;
}

void CPanSetBasic::OnApply()
{
    g_settings.SetFlag(m_chkTopmost.m_bChecked ? 1 : 0, kFlagForground);
    if (m_links.setTopmost)
        m_links.setTopmost(m_chkTopmost.m_bChecked);
    g_settings.SetFlag(m_chkMsgQuit.m_bChecked ? 1 : 0, kFlagMsgQuit);
    g_settings.SetFlag(m_chkMsgUpdate.m_bChecked ? 1 : 0, kFlagMsgUpdate);
    g_settings.SetFlag(m_chkAutoStart.m_bChecked ? 1 : 0, kFlagAutoStart);

    std::string entry = AutoStartEntryPath();
    if (!entry.empty()) {
        if (m_chkAutoStart.m_bChecked) {
            std::string name, folder;
            SplitModulePath(name, folder);
            if (!CreateShortcut(entry, folder + name))
                g_logger.Write("autostart entry not written: %s", entry.c_str());
        } else {
            // The result is ignored because the entry may never have existed, as when the box was
            // clear all along.
            std::remove(FsName(entry).c_str());
        }
    }
    // Saving follows the four SetFlag calls, so the files get the new values together.
    g_settings.SaveSystemConfig();
    g_settings.SaveUserConfig();
}
