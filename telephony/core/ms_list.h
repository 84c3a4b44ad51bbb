// MsList: the doubly linked list of the telephony engine. A list is a pointer to its first node; the empty
// list is null. Every function that can change the first node returns the (new) first node, which the
// caller stores back. The list owns its nodes, never the data (except ms_list_free_data).
#pragma once

#include "telephony_internal.h" // telephony only: elsewhere include telephony/sdk/phone_sdk.h

#include "ms_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MsList
{
    struct MsList *next;
    struct MsList *prev;
    void *data;
} MsList;

typedef int (*MsCompareFunc)(const void *a, const void *b);
typedef void (*MsIterateFunc)(void *data);
typedef void (*MsIterate2Func)(void *data, void *user_data);

MS_EXPORT MsList *ms_list_append(MsList *list, void *data);
MS_EXPORT MsList *ms_list_prepend(MsList *list, void *data);
// A new node before `node`; appends with a null list or a null node.
MS_EXPORT MsList *ms_list_insert(MsList *list, MsList *node, void *data);
// Before the first node for which compare(data, node data) <= 0, so before equal elements.
MS_EXPORT MsList *ms_list_insert_sorted(MsList *list, void *data, MsCompareFunc compare);
MS_EXPORT MsList *ms_list_concat(MsList *first, MsList *second);
// Unlinks and frees the first node holding `data` (compared by pointer).
MS_EXPORT MsList *ms_list_remove(MsList *list, void *data);
// Unlinks and frees `node`, which must belong to the list.
MS_EXPORT MsList *ms_list_remove_link(MsList *list, MsList *node);
// Frees every node, not the data; gives null.
MS_EXPORT MsList *ms_list_free(MsList *list);
// Frees (free()) every non-null data, not the nodes; gives 0.
MS_EXPORT int ms_list_free_data(MsList *list);
MS_EXPORT int ms_list_size(const MsList *list);
MS_EXPORT void ms_list_for_each(const MsList *list, MsIterateFunc func);
MS_EXPORT void ms_list_for_each2(const MsList *list, MsIterate2Func func, void *user_data);
MS_EXPORT MsList *ms_list_find(MsList *list, void *data);
// The first node for which compare(node data, user_data) is 0.
MS_EXPORT MsList *ms_list_find_custom(MsList *list, MsCompareFunc compare, const void *user_data);
MS_EXPORT void *ms_list_nth_data(const MsList *list, int index);
MS_EXPORT int ms_list_position(const MsList *list, MsList *node);
MS_EXPORT int ms_list_index(const MsList *list, void *data);
// A new list with the same data in the same order (the data are shared).
MS_EXPORT MsList *ms_list_copy(const MsList *list);

#ifdef __cplusplus
}
#endif
