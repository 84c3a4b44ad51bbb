// The recording page (no navigation item): automatic recording and the recording folder, saved on
// WM_SETTINGS_APPLY.
#pragma once

#include "ui/settings/pan_set_page.h"
#include "ui/skin/zbutton.h"
#include "ui/skin/zedit.h"
#include "ui/skin/zlabel.h"

class CPanSetVoice : public CPanSetPage
{
    Q_OBJECT

  public:
    // Control ids.
    enum : UINT
    {
        kIdFolder = 1016,
        kIdBrowse = 1017,
        kIdRecord = 1053,
    };

    explicit CPanSetVoice(QWidget *parent = nullptr);

    bool OnInitDialog() override;
    void OnApply() override;
    void OnLButtonDown(UINT nFlags, QPoint point) override;

    ZEdit m_edtFolder;   // read-only
    ZCheck m_chkRecord;  // kFlagAutoRecord
    ZButton m_btnBrowse; // "更改位置"
    ZLabel m_lblRecord;  // "自动录音设置"
    ZLabel m_lblFolder;  // "保存录音文件"
    // The folder picker (GBK folder, empty when cancelled); BrowseForFolder unless a test replaced it.
    std::function<std::string(QWidget *owner, const std::string &current)> m_browseForFolder;
};
