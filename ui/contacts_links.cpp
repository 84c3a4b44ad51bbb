#include "ui/contacts_links.h"

#include "ui/pan_call.h"

// The contacts and history panes dial through the one call pane (none before the main pane exists).
void DialContactThroughCallPane(const ContactRecord &contact, const char *kind)
{
    if (g_pPanCall != nullptr)
        g_pPanCall->DialContact(contact, kind != nullptr ? kind : "mobile");
}

void DialHistoryThroughCallPane(const HistoryRecord &record)
{
    if (g_pPanCall != nullptr)
        g_pPanCall->DialHistory(record);
}
