// Stand-ins for the call pane's dialling until it is merged in (removed then: the panes call
// CPanCall::DialContact and CPanCall::DialHistory through g_pPanCall).
#pragma once

#include "data/local_store.h"

void DialContactThroughCallPane(const ContactRecord &contact, const char *kind);
void DialHistoryThroughCallPane(const HistoryRecord &record);
