/*
 * Both entry points run one modal CDlgUpdate and report its result.
 */
#include "ui/forced_update.h"

#include "ui/dlg_update.h"

int RunUpdateDialog(QWidget *parent)
{
    CDlgUpdate dlg(parent);
    return static_cast<int>(dlg.DoModal());
}

bool RunForcedUpdate()
{
    return RunUpdateDialog(nullptr) == IDOK;
}
