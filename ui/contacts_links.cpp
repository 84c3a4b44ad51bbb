#include "ui/contacts_links.h"

void DialContactThroughCallPane(const ContactRecord &, const char *) {}
void DialHistoryThroughCallPane(const HistoryRecord &) {}
