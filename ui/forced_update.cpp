#include "ui/forced_update.h"

#include <QString>

#include "platform/window/window_types.h"
#include "ui/dlg_msg_box.h"

int RunUpdateDialog(QWidget *parent)
{
    (void)parent;
    return IDCANCEL;
}

bool RunForcedUpdate()
{
    return ShowMsgBox(MB_OKCANCEL, QString::fromUtf8("发现新版本, 需要升级后才能继续使用。\n请稍后重试。")) ==
           IDOK;
}
