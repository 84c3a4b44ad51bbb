#include "ui/contacts_links.h"

int ShowMsgBox(int, const QString &)
{
    return 2;
}
int RunNumberChoice(QWidget *, const ContactRecord &)
{
    return 2;
}
void DialContactThroughCallPane(const ContactRecord &, const char *) {}
void DialHistoryThroughCallPane(const HistoryRecord &) {}
void ShowDownloadThroughMainWindow() {}
